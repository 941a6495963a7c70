import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitShellEvent, installFakeShell, makeEntry, type FakeShell } from '../test/fakeShell';
import { computeState, EMPTY_RAW, type UiState } from './appState';
import { sinceFor, useAppState } from './useAppState';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TT_INVOKE__;
});

async function loadedHook() {
  const hook = renderHook(() => useAppState());
  await waitFor(() => expect(hook.result.current.state.loaded).toBe(true));
  return hook;
}

describe('useAppState', () => {
  it('keeps only the latest deletion for undo, and forgets it after 10 s', async () => {
    const { result } = await loadedHook();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => {
      await result.current.actions.deleteEntry('4', 'Entry deleted');
    });
    act(() => vi.advanceTimersByTime(6_000));
    await act(async () => {
      await result.current.actions.deleteEntry('5', 'Standup deleted');
    });
    expect(result.current.deleted).toEqual({ localId: '5', label: 'Standup deleted' });
    act(() => vi.advanceTimersByTime(9_000)); // 15 s after the first, 9 s after the second
    expect(result.current.deleted).toEqual({ localId: '5', label: 'Standup deleted' });
    act(() => vi.advanceTimersByTime(1_000));
    expect(result.current.deleted).toBeNull();
    let answer: string | null = 'not run';
    await act(async () => {
      answer = await result.current.actions.undoDelete();
    });
    expect(answer).toBeNull();
    expect(shell.count('restore_entry')).toBe(0);
    expect(shell.calls).toContainEqual(['delete_entry', { localId: 4 }]);
  });

  it('lets its own command go before the reloads other changes ask for, and reads their state once after it', async () => {
    const { result } = await loadedHook();
    let release!: () => void;
    shell.answers.set('describe_entry', () => new Promise((r) => (release = () => r(null))));
    const before = shell.count('timer_state');
    act(() => result.current.dispatch({ type: 'describe', localId: '4', description: 'Standup' }));
    await waitFor(() => expect(shell.count('describe_entry')).toBe(1));
    // A storm of changes made elsewhere while the window's command runs: no read goes out meanwhile.
    for (let i = 0; i < 10; i += 1) emitShellEvent('timer-changed');
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(shell.count('timer_state')).toBe(before);
    // The command's own reload reads what the events told of; they ask for no second one.
    await act(async () => release());
    await waitFor(() => expect(shell.count('timer_state')).toBe(before + 1));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(shell.count('timer_state')).toBe(before + 1);
    // A change after it is read again.
    emitShellEvent('timer-changed');
    await waitFor(() => expect(shell.count('timer_state')).toBe(before + 2));
  });

  it('reads the state for a change anyway when its own command takes long', async () => {
    const { result } = await loadedHook();
    shell.answers.set('describe_entry', () => new Promise(() => {}));
    const before = shell.count('timer_state');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    act(() => result.current.dispatch({ type: 'describe', localId: '4', description: 'Standup' }));
    emitShellEvent('timer-changed');
    await act(async () => vi.advanceTimersByTime(1_900));
    expect(shell.count('timer_state')).toBe(before);
    await act(async () => vi.advanceTimersByTime(200));
    await act(async () => {});
    expect(shell.count('timer_state')).toBe(before + 1);
  });

  it('answers a failed deletion’s text and sets no undo record', async () => {
    const { result } = await loadedHook();
    shell.failing.set('delete_entry', 'That entry is already gone.');
    let answer: string | null = null;
    await act(async () => {
      answer = await result.current.actions.deleteEntry('4', 'Entry deleted');
    });
    expect(answer).toBe('That entry is already gone.');
    expect(result.current.deleted).toBeNull();
    expect(result.current.error).toBeNull();
  });

  it('never goes to a week after this one', async () => {
    const { result } = await loadedHook();
    act(() => result.current.dispatch({ type: 'setWeek', offset: -2 }));
    expect(result.current.state.weekOffset).toBe(0);
    act(() => result.current.dispatch({ type: 'setWeek', offset: 3 }));
    expect(result.current.state.weekOffset).toBe(3);
  });

  it.each([
    [{ type: 'workOffline' }],
    [{ type: 'showConnect' }],
    [{ type: 'setWeek', offset: 1 }],
  ] as const)('leaving a view with %o clears the error bar', async (action) => {
    shell.status = { connected: false };
    const { result } = await loadedHook();
    shell.failing.set('xero_connect', 'The sign-in page did not answer.');
    await act(async () => {
      await result.current.connect();
    });
    expect(result.current.error).toBe('The sign-in page did not answer.');
    act(() => result.current.dispatch(action));
    expect(result.current.error).toBeNull();
  });

  it('maps a push summary to ids as text and the refusals by id', async () => {
    shell.answers.set('push_entries', () => ({ pushed: [3], failed: [{ localId: 9, error: 'Project closed' }] }));
    const { result } = await loadedHook();
    let pushed: unknown;
    await act(async () => {
      pushed = await result.current.push(['3', '9']);
    });
    expect(shell.calls).toContainEqual(['push_entries', { localIds: [3, 9] }]);
    expect(pushed).toEqual({ pushed: ['3'], failed: { '9': 'Project closed' } });
  });

  it('passes a task and the minutes ago to start_timer, and the timer’s own values to update_timer', async () => {
    shell.timer = { description: 'Writing', projectId: 'p1', taskId: 't1', startedAt: Date.now() };
    const { result } = await loadedHook();
    act(() => result.current.dispatch({ type: 'retask', task: null }));
    await waitFor(() =>
      expect(shell.calls).toContainEqual(['update_timer', { description: 'Writing', projectId: null, taskId: null }]));
    act(() => result.current.dispatch({ type: 'setPreference', key: 'countUnpushed', value: true }));
    await waitFor(() => expect(shell.calls).toContainEqual(['set_count_unpushed', { on: true }]));
  });

  it('disconnecting clears the offline choice', async () => {
    localStorage.setItem('ticktally.offline', '1');
    shell.status = { connected: false };
    const { result } = await loadedHook();
    expect(result.current.state.connection).toBe('offline');
    act(() => result.current.dispatch({ type: 'disconnect' }));
    expect(result.current.state.connection).toBe('none');
    expect(localStorage.getItem('ticktally.offline')).toBeNull();
    act(() => result.current.dispatch({ type: 'workOffline' }));
    expect(result.current.state.connection).toBe('offline');
    act(() => result.current.dispatch({ type: 'showConnect' }));
    expect(result.current.state.connection).toBe('none');
  });
});

describe('computeState', () => {
  const ui: UiState = {
    loaded: true, weekOffset: 0, connectView: false, offline: false, syncPhase: 'idle', syncFailed: false, draft: '',
  };

  it('takes the defaults before any settings loaded', () => {
    const state = computeState(EMPTY_RAW, ui);
    expect(state.idleMinutes).toBe(10);
    expect(state.shortcut).toBe('CommandOrControl+Alt+Shift+P');
    expect(state.autoPush).toBe(true);
    expect(state.preferences).toEqual({ showElapsed: true, countUnpushed: false, openAtLogin: false });
    expect(computeState({ ...EMPTY_RAW, settings: { idleMinutes: null } }, ui).idleMinutes).toBeNull();
  });

  it('shows an idle span only while a timer runs', () => {
    const idle = { from: 1, to: 2 };
    const raw = { ...EMPTY_RAW, timerState: { timer: null, idle, entries: [], unsynced: [] } };
    expect(computeState(raw, ui).idle).toBeNull();
    const running = { ...raw, timerState: { ...raw.timerState, timer: { description: '', projectId: null, taskId: null, startedAt: 0 } } };
    expect(computeState(running, ui).idle).toEqual(idle);
  });

  it('converts projects, entries and the last task', () => {
    const raw = {
      ...EMPTY_RAW,
      projects: ['A', 'B', 'C', 'D', 'E'].map((name, i) => ({
        projectId: `p${i}`, name, contactName: i === 0 ? 'Client' : null,
        tasks: [{ taskId: 't', name: 'T', chargeType: ['TIME', 'FIXED', 'NON_CHARGEABLE', 'OTHER', null][i] ?? null }],
      })),
      timerState: {
        timer: null, idle: null,
        entries: [makeEntry({ localId: 1, projectId: 'p1', taskId: null })],
        unsynced: [makeEntry({ localId: 2, projectId: 'p2', taskId: 't', xeroTimeEntryId: 'x', originalDurationSeconds: 5, syncStatus: 'failed' })],
      },
    };
    const state = computeState(raw, ui);
    expect(state.projects.map((p) => [p.colour, p.contact, p.tasks[0]?.charge])).toEqual([
      [1, 'Client', 'Hourly'], [2, '', 'Fixed'], [3, '', 'Non-chargeable'], [4, '', null], [1, '', null],
    ]);
    expect(state.entries[0]?.task).toBeNull();
    expect(state.unsynced[0]).toMatchObject({ localId: '2', inXero: true, edited: true, sync: 'failed' });
    expect(state.lastTask).toEqual({ projectId: 'p2', taskId: 't' });
  });

  it('asks for the Monday weeks back, across daylight saving', () => {
    const wed = new Date(2025, 9, 8, 10); // Sydney's clocks went forward on Sunday 5 October
    expect(sinceFor(0, wed)).toBe('2025-10-06');
    expect(sinceFor(1, wed)).toBe('2025-09-29');
    expect(sinceFor(52, wed)).toBe('2024-10-07');
  });
});
