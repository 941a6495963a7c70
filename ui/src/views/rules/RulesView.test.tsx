import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import type { ProjectView } from '../../state/types';
import { installTracking, trackingStatus, type FakeTracking } from '../../test/fakeTracking';
import { RulesView } from './RulesView';

const projects: ProjectView[] = [
  { projectId: 'p1', name: 'Acme', contact: '', colour: 1, tasks: [{ taskId: 't1', name: 'Design', charge: 'Hourly' }] },
];

let shell: FakeShell;
let tracking: FakeTracking;
beforeEach(() => {
  shell = installFakeShell();
  tracking = installTracking(shell);
});
afterEach(() => {
  cleanup();
  delete window.__TT_INVOKE__;
});

const pattern = () => screen.getByRole('textbox', { name: 'Pattern' }) as HTMLInputElement;
const add = () => screen.getByRole('button', { name: 'Add' });

function renderRules(inWindow = false) {
  const onBack = vi.fn();
  render(<RulesView state={{ projects }} inWindow={inWindow} onBack={onBack} />);
  return onBack;
}

describe('RulesView form', () => {
  it('follows the chosen field with its placeholder and stores a meeting rule', async () => {
    renderRules();
    await screen.findByText('No rules yet. Accepting a best-guess draft offers to save one.');
    expect(pattern().placeholder).toBe('acme-*');
    fireEvent.change(screen.getByRole('combobox', { name: 'Match on' }), { target: { value: 'calendar' } });
    expect(pattern().placeholder).toBe('WIP');
    fireEvent.change(pattern(), { target: { value: '  WIP  ' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Rule task' }), { target: { value: 'p1|t1' } });
    tracking.status = trackingStatus({ rules: [{ id: 4, field: 'calendar', pattern: '  WIP  ', projectId: 'p1', taskId: 't1' }] });
    fireEvent.click(add());
    await waitFor(() =>
      expect(shell.argsOf('add_rule')).toEqual([{ field: 'calendar', pattern: '  WIP  ', projectId: 'p1', taskId: 't1' }]),
    );
    const row = (await screen.findByText('meeting')).closest('li') as HTMLElement;
    expect(within(row).getByText('Acme › Design')).toBeTruthy();
    expect(pattern().value).toBe('');
    expect((screen.getByRole('combobox', { name: 'Match on' }) as HTMLSelectElement).value).toBe('calendar');
    expect((screen.getByRole('combobox', { name: 'Rule task' }) as HTMLSelectElement).value).toBe('p1|t1');
  });

  it.each([
    ['', true],
    ['   ', true],
    ['x', false],
  ])('keeps Add disabled for the pattern %j: %s', async (text, disabled) => {
    renderRules();
    fireEvent.change(pattern(), { target: { value: text } });
    expect(add().hasAttribute('disabled')).toBe(disabled);
  });

  it('asks for a task before sending anything', async () => {
    renderRules();
    fireEvent.change(pattern(), { target: { value: 'acme-web' } });
    fireEvent.click(add());
    expect(screen.getByRole('alert').textContent).toBe('Pick the Xero task this goes to.');
    expect(shell.argsOf('add_rule')).toEqual([]);
  });

  it('shows a refused add and keeps the pattern', async () => {
    shell.failing.set('add_rule', 'Enter what the rule should match.');
    renderRules();
    fireEvent.change(pattern(), { target: { value: 'acme-web' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Rule task' }), { target: { value: 'p1|t1' } });
    fireEvent.click(add());
    expect((await screen.findByRole('alert')).textContent).toBe('Enter what the rule should match.');
    expect(pattern().value).toBe('acme-web');
  });
});

describe('RulesView list', () => {
  it('lists rules with their tags, marks a task that left Xero and deletes it', async () => {
    tracking.status = trackingStatus({
      rules: [
        { id: 1, field: 'repo', pattern: 'acme-*', projectId: 'p1', taskId: 't1' },
        { id: 2, field: 'app', pattern: 'Figma', projectId: 'p9', taskId: 'gone' },
      ],
    });
    const onBack = renderRules();
    await screen.findByText('Task no longer in Xero');
    expect(screen.getByText('repo')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Delete rule app Figma' }));
    await waitFor(() => expect(shell.argsOf('delete_rule')).toEqual([{ id: 2 }]));
    fireEvent.click(screen.getByRole('button', { name: 'Back to timer' }));
    expect(onBack).toHaveBeenCalled();
  });

  it('shows a failed status load in the alert line, without the empty-list text', async () => {
    shell.failing.set('pro_status', 'Store is locked');
    renderRules(true);
    expect((await screen.findByRole('alert')).textContent).toBe('Store is locked');
    expect(screen.queryByText(/No rules yet/)).toBeNull();
    expect(screen.getByRole('heading', { name: 'RULES' })).toBeTruthy();
  });
});
