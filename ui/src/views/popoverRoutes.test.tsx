import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../App';
import { installFakeShell, makeEntry, type FakeShell } from '../test/fakeShell';
import { installTracking } from '../test/fakeTracking';
import { draft } from '../test/drafts';

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2025, 2, 5, 15, 0));
  shell = installFakeShell();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TT_INVOKE__;
});

describe('the popover’s review, rules and editor routes', () => {
  it('deletes an entry from the editor and brings it back with Undo', async () => {
    shell.entries = [makeEntry({ localId: 4, description: 'Homepage', startedAt: new Date(2025, 2, 5, 9).getTime() })];
    render(<App window="main" />);
    fireEvent.click(await screen.findByRole('button', { name: /^Edit entry/ }));
    fireEvent.click(await screen.findByText('Delete entry'));
    const bar = await screen.findByText('Entry deleted');
    expect(await screen.findByTestId('clock-card')).toBeTruthy();
    fireEvent.click(within(bar.closest('[role="status"]') as HTMLElement).getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(shell.calls).toContainEqual(['restore_entry', { localId: 4 }]));
    expect(shell.calls).toContainEqual(['delete_entry', { localId: 4 }]);
  });

  it('opens the review from the nav, the rules from it, and goes back to the review', async () => {
    installTracking(shell, [draft(1, [9, 0], [10, 0], { description: 'Sketching' })]);
    render(<App window="main" />);
    await screen.findByTestId('clock-card');
    fireEvent.click(screen.getByRole('button', { name: /^Review/ }));
    await screen.findByDisplayValue('Sketching');
    expect(screen.getByRole('button', { name: /^Review/ }).getAttribute('aria-current')).toBe('page');
    fireEvent.click(screen.getByRole('button', { name: 'Rules' }));
    await screen.findByText('New rule');
    fireEvent.click(screen.getByRole('button', { name: 'Back to timer' }));
    await screen.findByDisplayValue('Sketching');
    fireEvent.click(screen.getByRole('button', { name: 'Back to timer' }));
    expect(await screen.findByTestId('clock-card')).toBeTruthy();
  });
});
