import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PushView, type PushState } from './push';
import type { EntryView, ProjectView, PushResult } from './picker-model';

afterEach(cleanup);

const projects: ProjectView[] = [
  {
    projectId: 'p1',
    name: 'Acme',
    contact: '',
    colour: 1,
    tasks: [{ taskId: 't1', name: 'Design', charge: 'Hourly' }],
  },
];
const design = { projectId: 'p1', taskId: 't1' };

function entry(localId: string, minutes: number, over: Partial<EntryView> = {}): EntryView {
  return {
    localId,
    description: `Entry ${localId}`,
    task: design,
    date: '2025-03-05',
    seconds: minutes * 60,
    sync: 'pending',
    lastError: null,
    nextPushAt: null,
    startedAtMs: 0,
    inXero: false,
    xeroProjectId: null,
    edited: false,
    ...over,
  };
}

function state(unsynced: EntryView[], over: Partial<PushState> = {}): PushState {
  return { unsynced, projects, roundingMinutes: null, connection: 'connected', xeroUserName: 'Sam Lee', ...over };
}

function renderPush(s: PushState, onPush: (ids: string[]) => Promise<PushResult | null> = async () => null) {
  const props = { onPush: vi.fn(onPush), onAssign: vi.fn(), onEdit: vi.fn(), onDone: vi.fn() };
  const view = render(<PushView state={s} {...props} />);
  return { ...props, rerender: (next: PushState) => view.rerender(<PushView state={next} {...props} />) };
}

const pushButton = () => screen.getByRole('button', { name: /Push \d|Nothing selected|Pushing/ });
const row = (id: string) => screen.getByTestId(`push-row-${id}`);

describe('PushView selection and labels', () => {
  it('leaves a short entry unticked, warns, and counts its rounded minutes once ticked', () => {
    renderPush(state([entry('1', 60), entry('2', 8)], { roundingMinutes: 15 }));
    const short = within(row('2')).getByRole('checkbox', { name: 'Push Entry 2' }) as HTMLInputElement;
    expect(short.checked).toBe(false);
    expect(within(row('2')).getByText('Under 10 min. Tick it to send as 0h 15m')).toBeTruthy();
    expect(pushButton().textContent).toBe('Push 1 entry · 1h 00m');
    fireEvent.click(short);
    expect(short.checked).toBe(true);
    expect(pushButton().textContent).toBe('Push 2 entries · 1h 15m');
    expect(screen.getByTestId('push-total').textContent).toBe('1h 15m');
    expect(screen.getByText('Rounded to nearest 15 min')).toBeTruthy();
  });

  it('counts a 20-second entry as a minute without rounding', () => {
    renderPush(state([{ ...entry('1', 0), seconds: 20 }], { xeroUserName: null }));
    expect(screen.getByText('Under a minute. Tick it to send as 0h 01m')).toBeTruthy();
    expect(screen.getByText('Rounded to the minute')).toBeTruthy();
    expect(screen.getByText('Xero user: not matched')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox'));
    expect(pushButton().textContent).toBe('Push 1 entry · 0h 01m');
  });

  it('never counts an entry without a task in the catalogue and offers to assign it', () => {
    const { onAssign, onEdit } = renderPush(
      state([entry('1', 30, { task: null }), entry('2', 30, { task: { projectId: 'p1', taskId: 'gone' } }), entry('3', 45)]),
    );
    expect(pushButton().textContent).toBe('Push 1 entry · 0h 45m');
    expect(screen.getAllByText('No Xero task yet')).toHaveLength(2);
    expect(within(row('1')).queryByRole('checkbox')).toBeNull();
    fireEvent.click(within(row('2')).getByRole('button', { name: 'Assign' }));
    expect(onAssign).toHaveBeenCalledWith('2');
    fireEvent.click(screen.getByRole('button', { name: 'Edit Entry 3' }));
    expect(onEdit).toHaveBeenCalledWith('3');
  });

  it('reads "Nothing selected" and is disabled when nothing is ticked', () => {
    renderPush(state([entry('1', 60)]));
    fireEvent.click(screen.getByRole('checkbox'));
    expect(pushButton().textContent).toBe('Nothing selected');
    expect(pushButton().hasAttribute('disabled')).toBe(true);
  });

  it('cannot push while not connected and points to Settings', () => {
    renderPush(state([entry('1', 60)], { connection: 'offline' }));
    expect(pushButton().hasAttribute('disabled')).toBe(true);
    expect(screen.getByText('Connect to Xero in Settings to push. Your entries are saved on this computer.')).toBeTruthy();
  });

  it('groups rows under their day, newest first, and shows the entry’s own refusal', () => {
    renderPush(
      state([
        entry('1', 60, { date: '2025-03-05', description: '' }),
        entry('2', 30, { date: '2025-03-03', sync: 'failed', lastError: 'Task is closed' }),
      ]),
    );
    const labels = screen.getAllByText(/^(MON|WED) \d MAR$/).map((e) => e.textContent);
    expect(labels).toEqual(['WED 5 MAR', 'MON 3 MAR']);
    expect(within(row('1')).getByRole('button', { name: 'Edit No description' })).toBeTruthy();
    expect(within(row('2')).getByText('Not sent: Task is closed')).toBeTruthy();
  });

  it('reads "Everything is already in Xero." with nothing to send', () => {
    renderPush(state([]));
    expect(screen.getByText('Everything is already in Xero.')).toBeTruthy();
  });
});

describe('PushView pushing', () => {
  it('turns sent rows "In Xero", shows the refusal and offers a retry of the rest', async () => {
    const entries = [entry('1', 60), entry('2', 30), entry('3', 50, { description: '<i>raw</i>' })];
    const { onPush, rerender } = renderPush(state(entries, { roundingMinutes: 15 }), async () => ({
      pushed: ['1', '2'],
      failed: { '3': 'Xero refused <b>this</b>' },
    }));
    await act(async () => fireEvent.click(pushButton()));
    expect(onPush).toHaveBeenCalledWith(['1', '2', '3']);
    // The reload after the push drops the sent entries from the unsynced list.
    rerender(state([{ ...entries[2]!, sync: 'failed', lastError: 'Xero refused <b>this</b>' }], { roundingMinutes: 15 }));

    expect(within(row('1')).getByText('In Xero · Acme › Design')).toBeTruthy();
    expect(within(row('2')).getByText('In Xero · Acme › Design')).toBeTruthy();
    expect(within(row('1')).queryByRole('button')).toBeNull();
    expect(within(row('3')).getByText('Not sent: Xero refused <b>this</b>')).toBeTruthy();
    expect(row('3').querySelector('b, i')).toBeNull();
    expect(screen.getByText('Sent to Xero')).toBeTruthy();
    expect(screen.getByTestId('push-total').textContent).toBe('1h 30m');
    expect(pushButton().textContent).toBe('Retry · Push 1 entry · 0h 45m');
    expect(screen.queryByRole('button', { name: 'Done' })).toBeNull();
  });

  it('offers "Done" once everything went', async () => {
    const { onDone } = renderPush(state([entry('1', 60), entry('2', 30)]), async (ids) => ({ pushed: ids, failed: {} }));
    expect(screen.getByText('Ready to send')).toBeTruthy();
    await act(async () => fireEvent.click(pushButton()));
    expect(screen.getByText('Sent to Xero')).toBeTruthy();
    expect(screen.getByTestId('push-total').textContent).toBe('1h 30m');
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onDone).toHaveBeenCalled();
  });

  it('shows "Pushing" while the command runs and changes no row when it fails', async () => {
    let answer: (r: PushResult | null) => void = () => {};
    renderPush(state([entry('1', 60)]), () => new Promise((r) => (answer = r)));
    fireEvent.click(pushButton());
    expect(pushButton().textContent).toBe('Pushing');
    expect(pushButton().hasAttribute('disabled')).toBe(true);
    expect((screen.getByRole('checkbox') as HTMLInputElement).disabled).toBe(true);
    await act(async () => answer(null));
    expect(pushButton().textContent).toBe('Push 1 entry · 1h 00m');
    expect(pushButton().hasAttribute('disabled')).toBe(false);
    expect(screen.getByText('Ready to send')).toBeTruthy();
  });
});
