import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../test/fakeShell';
import type { EditorTarget, EntryView, ProjectView } from '../../state/types';
import { installTracking, trackingStatus, type FakeTracking } from '../../test/fakeTracking';
import { EntryEditor } from './EntryEditor';

const projects: ProjectView[] = [
  { projectId: 'p1', name: 'Acme', contact: '', colour: 1, tasks: [{ taskId: 't1', name: 'Design', charge: 'Hourly' }] },
];
const at = (h: number, m = 0, day = 5) => new Date(2025, 2, day, h, m).getTime();

function entry(over: Partial<EntryView> = {}): EntryView {
  return {
    localId: '4', description: 'Homepage', task: { projectId: 'p1', taskId: 't1' }, date: '2025-03-05', seconds: 4530,
    sync: 'pending', lastError: null, nextPushAt: null, startedAtMs: at(10), inXero: false, xeroProjectId: null,
    edited: false, ...over,
  };
}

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

function renderEditor(target: EditorTarget, entries: EntryView[] = [entry()], timer = false) {
  const props = {
    dispatch: vi.fn(),
    actions: {
      describe: vi.fn(async () => null as string | null),
      retime: vi.fn(async () => null as string | null),
      addPastTime: vi.fn(async () => null as string | null),
      deleteEntry: vi.fn(async () => null as string | null),
    },
    onDone: vi.fn(),
    onBack: vi.fn(),
    onChangeTask: vi.fn(),
  };
  const state = { entries, unsynced: [], projects, timer: timer ? { description: '', task: null, startedAtMs: 0 } : null };
  const view = render(<EntryEditor state={state} target={target} {...props} />);
  return { ...props, view };
}

const edit: EditorTarget = { kind: 'entry', localId: '4' };
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const save = (label = 'Save') => fireEvent.click(screen.getByRole('button', { name: label }));

describe('EntryEditor saving an entry', () => {
  it('shows nothing for an id in neither list', () => {
    const { view } = renderEditor({ kind: 'entry', localId: '99' });
    expect(view.container.innerHTML).toBe('');
  });

  it('closes without a command when nothing changed', async () => {
    const { actions, onDone } = renderEditor(edit);
    expect(screen.getByRole('heading', { name: 'EDIT ENTRY' })).toBeTruthy();
    expect(field('Duration').value).toBe('1h 16m');
    save();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(actions.describe).not.toHaveBeenCalled();
    expect(actions.retime).not.toHaveBeenCalled();
  });

  it('sends only the description when only it changed, trimmed', async () => {
    const { actions, onDone } = renderEditor(edit);
    fireEvent.change(field('Description'), { target: { value: '  Homepage hero  ' } });
    save();
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(actions.describe).toHaveBeenCalledWith('4', 'Homepage hero');
    expect(actions.retime).not.toHaveBeenCalled();
  });

  it('saves a typed 1h 15m as 4,500 s from the same start, after the description', async () => {
    const { actions } = renderEditor(edit);
    fireEvent.change(field('Description'), { target: { value: 'Hero' } });
    fireEvent.change(field('Duration'), { target: { value: '1h 15m' } });
    save();
    await waitFor(() => expect(actions.retime).toHaveBeenCalledWith('4', at(10), 4500));
    expect(actions.describe.mock.invocationCallOrder[0]).toBeLessThan(actions.retime.mock.invocationCallOrder[0]!);
  });

  it('stops at a refused description and keeps the form open with the error', async () => {
    const { actions, onDone } = renderEditor(edit);
    actions.describe.mockResolvedValueOnce('That entry is gone.');
    fireEvent.change(field('Description'), { target: { value: 'Hero' } });
    fireEvent.change(field('Duration'), { target: { value: '2h' } });
    save();
    expect((await screen.findByRole('alert')).textContent).toBe('That entry is gone.');
    expect(actions.retime).not.toHaveBeenCalled();
    expect(onDone).not.toHaveBeenCalled();
    expect(field('Description').value).toBe('Hero');
  });

  it('edits by start and end across midnight and shows the live read-out', async () => {
    const { actions } = renderEditor(edit);
    fireEvent.click(screen.getByRole('radio', { name: 'Start & end' }));
    expect(field('Start').value).toBe('10:00');
    expect(field('End').value).toBe('11:15');
    fireEvent.change(field('Start'), { target: { value: '23:30' } });
    fireEvent.change(field('End'), { target: { value: '00:15' } });
    expect(screen.getByTestId('timing-readout').textContent).toBe('0:45:00');
    save();
    await waitFor(() => expect(actions.retime).toHaveBeenCalledWith('4', at(23, 30), 2700));
  });

  it.each([
    ['duration', 'Duration', 'Enter a duration, like 1h 15m.'],
    ['range', 'End', 'Enter a start and end time.'],
  ])('asks for a readable timing in %s mode', async (mode, name, text) => {
    const { actions } = renderEditor(edit);
    if (mode === 'range') fireEvent.click(screen.getByRole('radio', { name: 'Start & end' }));
    fireEvent.change(field(name), { target: { value: '' } });
    expect(screen.getByTestId('timing-readout').textContent).toBe('–');
    expect(screen.getByRole('button', { name: 'Save' }).hasAttribute('disabled')).toBe(true);
    fireEvent.submit(screen.getByRole('button', { name: 'Save' }).closest('form')!);
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(actions.retime).not.toHaveBeenCalled();
  });

  it('edits an entry without a start from 09:00 and gives it that start', async () => {
    const { actions } = renderEditor(edit, [entry({ startedAtMs: null as unknown as number, seconds: 1800 })]);
    fireEvent.click(screen.getByRole('radio', { name: 'Start & end' }));
    expect(field('Start').value).toBe('09:00');
    fireEvent.change(field('End'), { target: { value: '10:00' } });
    save();
    await waitFor(() => expect(actions.retime).toHaveBeenCalledWith('4', at(9), 3600));
  });

  it('offers "Undo edit" for an edited timing', () => {
    const { dispatch, onDone } = renderEditor(edit, [entry({ edited: true })]);
    fireEvent.click(screen.getByText('Undo edit'));
    expect(dispatch).toHaveBeenCalledWith({ type: 'revertTiming', localId: '4' });
    expect(onDone).toHaveBeenCalled();
  });
});

describe('EntryEditor adding past time', () => {
  it('offers an hour ending at the given time and keeps the end when the duration changes', async () => {
    const { actions, onDone } = renderEditor({ kind: 'add', description: 'Call', task: null, at: at(11) });
    expect(screen.getByRole('heading', { name: 'ADD PAST TIME' })).toBeTruthy();
    expect(screen.getByText('No Xero task yet')).toBeTruthy();
    expect(field('Date').value).toBe('WED 5 MAR 2025');
    fireEvent.click(screen.getByRole('radio', { name: 'Start & end' }));
    expect([field('Start').value, field('End').value]).toEqual(['10:00', '11:00']);
    fireEvent.click(screen.getByRole('radio', { name: 'Duration' }));
    fireEvent.change(field('Duration'), { target: { value: '30m' } });
    save('Add entry');
    await waitFor(() => expect(actions.addPastTime).toHaveBeenCalledWith('Call', null, at(10, 30), 1800));
    expect(onDone).toHaveBeenCalled();
  });

  it('takes the given seconds and day, and shows a refusal', async () => {
    const { actions, onDone } = renderEditor({ kind: 'add', description: '', task: { projectId: 'p1', taskId: 't1' }, at: at(16), seconds: 1200 });
    expect(screen.getByText('Acme › Design')).toBeTruthy();
    actions.addPastTime.mockResolvedValueOnce('An entry can end no later than a minute from now.');
    fireEvent.change(field('Date'), { target: { value: '2025-03-04' } });
    save('Add entry');
    expect((await screen.findByRole('alert')).textContent).toBe('An entry can end no later than a minute from now.');
    expect(actions.addPastTime).toHaveBeenCalledWith('', { projectId: 'p1', taskId: 't1' }, at(15, 40, 4), 1200);
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe('EntryEditor date field under another locale', () => {
  // The web view's own date controls follow the system's locale (12/16/2026 under C or en-US).
  beforeEach(() => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('en-US');
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
    vi.spyOn(Date.prototype, 'toLocaleDateString').mockReturnValue('3/5/2025');
  });
  afterEach(() => vi.restoreAllMocks());

  it("shows the day in the app's format and reads a typed day before its month", async () => {
    const { actions } = renderEditor({ kind: 'add', description: 'Call', task: null, at: at(11) });
    const date = field('Date');
    expect(date.value).toBe('WED 5 MAR 2025');
    // 4/3/2025 is the 4th of March here, not the 3rd of April.
    fireEvent.change(date, { target: { value: '4/3/2025' } });
    fireEvent.blur(date);
    expect(date.value).toBe('TUE 4 MAR 2025');
    fireEvent.keyDown(date, { key: 'ArrowDown' });
    expect(date.value).toBe('MON 3 MAR 2025');
    save('Add entry');
    await waitFor(() => expect(actions.addPastTime).toHaveBeenCalledWith('Call', null, at(10, 0, 3), 3600));
  });

  it('refuses a day that is no date or still to come, and keeps the form from saving', () => {
    renderEditor({ kind: 'add', description: 'Call', task: null, at: at(11) });
    const date = field('Date');
    for (const text of ['12/16/2026', '31 Feb 2025', '1 Jan 2999']) {
      fireEvent.change(date, { target: { value: text } });
      expect(date.getAttribute('aria-invalid')).toBe('true');
      expect(screen.getByTestId('timing-readout').textContent).toBe('–');
      expect((screen.getByRole('button', { name: 'Add entry' }) as HTMLButtonElement).disabled).toBe(true);
    }
    fireEvent.change(date, { target: { value: '5 Mar 2025' } });
    expect(date.getAttribute('aria-invalid')).toBe('false');
    expect(screen.getByTestId('timing-readout').textContent).toBe('1:00:00');
  });
});

describe('EntryEditor task, resume and delete', () => {
  it('saves a changed description before opening the task picker', async () => {
    const { actions, onChangeTask } = renderEditor(edit);
    fireEvent.change(field('Description'), { target: { value: 'Hero' } });
    fireEvent.click(screen.getByText('Change task'));
    await waitFor(() => expect(onChangeTask).toHaveBeenCalledWith('4'));
    expect(actions.describe).toHaveBeenCalledWith('4', 'Hero');
  });

  it('resumes the stored entry, not the text being edited', () => {
    const { dispatch } = renderEditor(edit, [entry()], true);
    fireEvent.change(field('Description'), { target: { value: 'Not yet saved' } });
    fireEvent.click(screen.getByText('Resume this (stops the running timer)'));
    expect(dispatch).toHaveBeenCalledWith({ type: 'clockOn', description: 'Homepage', task: { projectId: 'p1', taskId: 't1' } });
  });

  it('deletes with an undo label, and shows a failed delete', async () => {
    const first = renderEditor(edit, [entry({ inXero: true })]);
    expect(screen.getByText('Already in Xero. Your changes update the entry there.')).toBeTruthy();
    fireEvent.click(screen.getByText('Delete from Ticktally and Xero'));
    await waitFor(() => expect(first.onDone).toHaveBeenCalled());
    expect(first.actions.deleteEntry).toHaveBeenCalledWith('4', 'Entry deleted');
    cleanup();
    const second = renderEditor(edit);
    second.actions.deleteEntry.mockResolvedValueOnce('Xero said no');
    fireEvent.click(screen.getByText('Delete entry'));
    expect((await screen.findByRole('alert')).textContent).toBe("Couldn't delete it: Xero said no");
    expect(second.onDone).not.toHaveBeenCalled();
  });
});

describe('EntryEditor AI writing', () => {
  const aiOn = (ai: 'own' | 'proxy' | 'none' = 'proxy') =>
    trackingStatus({ ai }, { ai: { on: true, ownKey: ai !== 'proxy', model: 'haiku', onClockOff: false } });

  it('writes the description when the entry is describable', async () => {
    tracking.status = aiOn();
    shell.answers.set('entry_describable', () => true);
    shell.answers.set('write_entry_description', () => 'Built the homepage hero');
    renderEditor(edit);
    const button = await screen.findByRole('button', { name: 'Write with AI' });
    expect(button.getAttribute('title')).toBe('Write it from the apps and windows seen while this ran');
    fireEvent.click(button);
    await waitFor(() => expect(field('Description').value).toBe('Built the homepage hero'));
    expect(shell.calls).toContainEqual(['write_entry_description', { localId: 4 }]);
  });

  it('shows a failed write under the field and keeps the text', async () => {
    tracking.status = aiOn();
    shell.answers.set('entry_describable', () => true);
    shell.failing.set('write_entry_description', 'No activity was seen while this ran.');
    renderEditor(edit);
    fireEvent.change(field('Description'), { target: { value: 'Mine' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Write with AI' }));
    await screen.findByText('No activity was seen while this ran.');
    expect(field('Description').value).toBe('Mine');
  });

  it('disables the button without a key', async () => {
    tracking.status = aiOn('none');
    shell.answers.set('entry_describable', () => true);
    renderEditor(edit);
    const button = await screen.findByRole('button', { name: 'Write with AI' });
    expect(button.hasAttribute('disabled')).toBe(true);
    expect(button.getAttribute('title')).toMatch(/Anthropic key in Settings/);
  });

  it.each([
    ['AI is off', trackingStatus(), true, entry()],
    ['the entry is not describable', aiOn(), false, entry()],
    ['the entry has no start', aiOn(), true, entry({ startedAtMs: null as unknown as number })],
  ])('has no AI button when %s', async (_, status, describable, e) => {
    tracking.status = status;
    shell.answers.set('entry_describable', () => describable);
    renderEditor(edit, [e]);
    await waitFor(() => expect(shell.count('pro_status')).toBeGreaterThan(0));
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByRole('button', { name: 'Write with AI' })).toBeNull();
  });
});
