import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { entryView, projectView } from '../state/appState';
import { makeEntry } from '../test/fakeShell';
import { EntryList, EntryRow, FIRST_ROWS } from './EntryRow';
import { PushFooter } from './PushFooter';
import { XeroChip } from './XeroChip';
import type { Entry } from '../lib/invoke';
import type { EntryView } from '../state/types';

afterEach(cleanup);

const NOW = new Date(2025, 2, 5, 10, 0).getTime();
const projects = [
  projectView({ projectId: 'p1', name: 'Acme', contactName: null, tasks: [{ taskId: 't1', name: 'Design', chargeType: 'TIME' }] }, 0),
];

function renderRow(entry: EntryView, roundingMinutes: number | null = null) {
  const calls = { assign: vi.fn(), edit: vi.fn(), describe: vi.fn(), resume: vi.fn() };
  render(
    <ul>
      <EntryRow
        entry={entry}
        state={{ projects, roundingMinutes }}
        nowMs={NOW}
        onAssign={calls.assign}
        onEditTime={calls.edit}
        onDescribe={calls.describe}
        onResume={calls.resume}
      />
    </ul>,
  );
  return calls;
}

const row = (over: Partial<Entry>) =>
  entryView(makeEntry({ localId: 7, description: 'Homepage', projectId: 'p1', taskId: 't1', ...over }));

describe('EntryRow status', () => {
  it.each([
    ['synced', { syncStatus: 'synced', xeroTimeEntryId: 'x1' }, null, 'In Xero'],
    ['failed with its error', { syncStatus: 'failed', lastError: 'Project is closed' }, null, 'Push failed: Project is closed'],
    ['failed without an error text', { syncStatus: 'failed' }, null, 'Push failed: unknown error'],
    ['failed, though a push time is due', { syncStatus: 'failed', nextPushAt: NOW + 30_000 }, null, 'Push failed: unknown error'],
    ['waiting for its push', { nextPushAt: NOW + 61_000 }, null, 'Sends to Xero in 2m'],
    ['changed after it went to Xero', { xeroTimeEntryId: 'x1', nextPushAt: NOW - 1 }, null, 'Edited, not yet updated in Xero'],
    ['45 s with a past push time and no rounding', { durationSeconds: 45, nextPushAt: NOW - 5000 }, null,
      "Under a minute, so it isn't sent automatically. Push it by hand or delete it"],
    ['9 min under 15-minute rounding', { durationSeconds: 540 }, 15,
      "Under 10 min, so it isn't sent automatically. Push it by hand or delete it"],
    ['10 min under 15-minute rounding', { durationSeconds: 600 }, 15, 'Not pushed yet'],
    ['an unknown status counts as pending', { syncStatus: 'queued' }, null, 'Not pushed yet'],
  ] as const)('%s: %s', (_name, over, rounding, text) => {
    renderRow(row(over), rounding);
    const mark = screen.getByRole('img');
    expect(mark.getAttribute('aria-label')).toBe(text);
  });

  it('colours only a failed entry’s mark as a warning', () => {
    renderRow(row({ syncStatus: 'failed' }));
    expect(screen.getByRole('img').className).toContain('text-tt-warn');
    cleanup();
    renderRow(row({}));
    expect(screen.getByRole('img').className).not.toContain('text-tt-warn');
  });
});

describe('EntryRow', () => {
  it('shows the task, the duration and the edit and resume buttons', () => {
    const calls = renderRow(row({ durationSeconds: 3725 }));
    expect(screen.getByText('Acme › Design')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Edit entry, 1:02:05' }));
    fireEvent.click(screen.getByRole('button', { name: 'Resume Homepage' }));
    expect(calls.edit).toHaveBeenCalledOnce();
    expect(calls.resume).toHaveBeenCalledOnce();
  });

  it('asks for a task when the entry’s task left the catalogue', () => {
    const calls = renderRow(row({ taskId: 'gone' }));
    fireEvent.click(screen.getByRole('button', { name: 'Assign a Xero task' }));
    expect(calls.assign).toHaveBeenCalledOnce();
  });

  it('marks edited timing with its tooltip', () => {
    renderRow(row({ originalDurationSeconds: 900 }));
    expect(screen.getByTitle('Time edited; open the entry to undo').textContent).toBe('0:30:00');
  });

  it('commits a changed description trimmed, and nothing after Escape or only added spaces', () => {
    const calls = renderRow(row({}));
    const field = screen.getByLabelText('Description for Homepage') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Homepage  ' } });
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: 'Something else' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    fireEvent.blur(field);
    expect(field.value).toBe('Homepage');
    expect(calls.describe).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: '  Landing page ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    expect(calls.describe).toHaveBeenCalledExactlyOnceWith('Landing page');
  });

  it('labels an entry without a description and shows its text as text', () => {
    renderRow(row({ description: '' }));
    expect(screen.getByLabelText('Description for entry')).toBeTruthy();
    cleanup();
    renderRow(row({ description: '<b>bold</b>' }));
    expect((screen.getByLabelText('Description for <b>bold</b>') as HTMLInputElement).value).toBe('<b>bold</b>');
  });
});

describe('PushFooter', () => {
  const footer = (entries: Partial<Entry>[]) => {
    const unsynced = entries.map((over, i) => row({ localId: i + 1, ...over }));
    const dispatch = vi.fn();
    render(<PushFooter state={{ unsynced }} nowMs={NOW} dispatch={dispatch} onPush={() => {}} />);
    return { text: screen.getByTestId('push-footer').textContent, dispatch };
  };

  it.each([
    [[], 'Everything is in Xero'],
    [[{}], '1 entry not in Xero'],
    [[{ syncStatus: 'failed' }, { syncStatus: 'failed' }], '2 entries not in Xero2 failed · Retry now'],
    [[{ syncStatus: 'failed', nextPushAt: NOW + 90_000 }, { syncStatus: 'failed', nextPushAt: NOW + 30_000 }],
      '2 entries not in Xero2 failed · retrying in 30s · Retry now'],
    [[{ syncStatus: 'failed', nextPushAt: NOW }], '1 entry not in Xero1 failed · retrying now · Retry now'],
    [[{ nextPushAt: NOW + 120_000 }, { nextPushAt: NOW + 10_000 }, { taskId: null }],
      '3 entries not in XeroSending to Xero in 10s'],
    [[{ taskId: null }, { projectId: null }, {}], '3 entries not in Xero2 need a task first'],
    [[{ taskId: null }, { nextPushAt: NOW - 1 }], '2 entries not in Xero1 needs a task first'],
    // A task that left the catalogue still counts as a task here.
    [[{ taskId: 'gone' }], '1 entry not in Xero'],
  ] as [Partial<Entry>[], string][])('%j', (entries, text) => {
    expect(footer(entries).text).toBe(text);
  });

  it('retries the failed entries from its link and cannot push nothing', () => {
    const { dispatch } = footer([{ syncStatus: 'failed' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Retry now' }));
    expect(dispatch).toHaveBeenCalledWith({ type: 'retryFailed' });
    cleanup();
    footer([]);
    expect((screen.getByRole('button', { name: 'Push to Xero' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('XeroChip', () => {
  const chip = (over: Partial<Parameters<typeof XeroChip>[0]['state']>) => {
    const onSync = vi.fn();
    render(
      <XeroChip
        state={{ connection: 'connected', syncing: false, syncFailed: false, lastSyncedAtMs: NOW - 90_000, ...over }}
        nowMs={NOW}
        onSync={onSync}
      />,
    );
    return onSync;
  };

  it('reads the age of the last sync and syncs on a click', () => {
    const onSync = chip({});
    const button = screen.getByRole('button', { name: 'Xero synced 1m ago. Sync now' });
    expect(button.textContent).toContain('1m ago');
    fireEvent.click(button);
    expect(onSync).toHaveBeenCalledOnce();
  });

  it.each([
    [{ lastSyncedAtMs: null }, 'Xero synced not synced. Sync now'],
    [{ syncFailed: true }, 'Xero sync failed. Retry'],
  ])('%j is labelled %s', (over, label) => {
    chip(over);
    expect(screen.getByRole('button', { name: label })).toBeTruthy();
  });

  it('is a busy, disabled button while syncing and plain text when offline', () => {
    chip({ syncing: true });
    expect((screen.getByRole('button', { name: 'Syncing with Xero' }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();
    chip({ connection: 'offline' });
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByTitle('Not connected to Xero').textContent).toBe('Xerooffline');
  });
});

describe('EntryList', () => {
  // A stand-in for the browser's observer: the test says when the space of the rest comes into view.
  let watched: { fire: (seen: boolean) => void } | null = null;
  let root: Element | Document | null | undefined;
  class FakeObserver {
    constructor(private readonly callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
      root = options?.root;
    }
    observe() {
      watched = { fire: (seen) => this.callback([{ isIntersecting: seen } as IntersectionObserverEntry], this as never) };
    }
    disconnect() {
      watched = null;
    }
  }
  afterEach(() => {
    vi.unstubAllGlobals();
    watched = null;
  });

  const day = (count: number) =>
    Array.from({ length: count }, (_, i) => row({ localId: i + 1, description: `Entry ${i + 1}` }));
  const list = (count: number) =>
    render(
      <div data-testid="scroller" style={{ overflowY: 'auto' }}>
        <EntryList entries={day(count)} label="Entries" state={{ projects, roundingMinutes: null }} nowMs={NOW}
          dispatch={vi.fn()} onAssign={vi.fn()} onEditTime={vi.fn()} />
      </div>,
    );
  const rows = () => screen.getAllByRole('listitem').filter((li) => li.getAttribute('aria-hidden') !== 'true');

  it('holds the first rows of a long day, keeps the space of the rest and adds them as it comes near', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const { container } = list(100);
    expect(rows()).toHaveLength(FIRST_ROWS);
    const space = container.querySelector('li[aria-hidden="true"]') as HTMLElement;
    expect(space.style.height).toBe(`${(100 - FIRST_ROWS) * 57}px`);
    // Watched within its scrolling box, so the look-ahead margin reaches rows below the fold.
    expect(root).toBe(screen.getByTestId('scroller'));

    act(() => watched!.fire(false));
    expect(rows()).toHaveLength(FIRST_ROWS);
    act(() => watched!.fire(true));
    expect(rows()).toHaveLength(FIRST_ROWS + 30);
    // Still in view after the new rows: it goes on until every row is there, and the space goes.
    while (watched) act(() => watched!.fire(true));
    expect(rows()).toHaveLength(100);
    expect(rows().at(-1)!.contains(screen.getByLabelText('Description for Entry 100'))).toBe(true);
    expect(container.querySelector('li[aria-hidden="true"]')).toBeNull();
  });

  it('shows a short day whole, and every row where the browser cannot say what is in view', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    list(FIRST_ROWS);
    expect(rows()).toHaveLength(FIRST_ROWS);
    expect(watched).toBeNull();
    cleanup();
    vi.stubGlobal('IntersectionObserver', undefined);
    list(40);
    expect(rows()).toHaveLength(40);
  });
});
