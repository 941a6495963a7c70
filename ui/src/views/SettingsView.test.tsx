import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computeState, EMPTY_RAW } from '../state/appState';
import type { AppState, EntryView, TeamStatus } from '../state/types';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { SettingsView, countsLine, disconnectWarning, teamStatusNotice } from './SettingsView';

const NOW = new Date(2025, 2, 5, 10, 0).getTime();

function baseState(over: Partial<AppState> = {}): AppState {
  const state = computeState(
    { ...EMPTY_RAW, status: { connected: true, orgName: 'Fernbrook Ltd', email: 'sam@fernbrook.example' }, settings: {} },
    { loaded: true, weekOffset: 0, connectView: false, offline: false, syncPhase: 'idle', syncFailed: false, draft: '' },
  );
  return { ...state, ...over };
}

const unsynced = (task: boolean): EntryView => ({
  localId: String(Math.random()), description: '', task: task ? { projectId: 'p1', taskId: 't1' } : null, date: '2025-03-05',
  seconds: 60, sync: 'pending', lastError: null, nextPushAt: null, startedAtMs: NOW, inXero: false, xeroProjectId: null, edited: false,
});

const team = (over: Partial<TeamStatus>): TeamStatus => ({
  name: 'Crew', email: 'sam@crew.example', memberName: 'Sam', status: 'active', matched: true, ...over,
});

describe('settings texts', () => {
  it('warns before a disconnect about a running timer and unpushed entries with a task only', () => {
    const timer = { description: '', task: { projectId: 'p1', taskId: 't1' }, startedAtMs: NOW };
    expect(disconnectWarning({ timer: null, unsynced: [unsynced(false)] }, false)).toBeNull();
    expect(disconnectWarning({ timer, unsynced: [unsynced(true), unsynced(false)] }, false)).toBe(
      "You're clocked on. This clocks you off and keeps the time on this computer. 2 entries aren't in Xero yet. Push first: afterwards they can't be sent until you reconnect this organisation.",
    );
    expect(disconnectWarning({ timer: null, unsynced: [unsynced(true)] }, true)).toBe(
      "1 entry isn't in Xero yet. Push first: afterwards it can't be sent until you rejoin this team.",
    );
  });

  it.each([
    [{ status: 'reconnect' as const }, 'Your team admin needs to reconnect Xero. Your time is saved and sends after that.'],
    [{ status: 'signed_out' as const }, "You're no longer on this team. Your entries are saved. Leave the team here, then join again or connect your own Xero."],
    [{ matched: false }, "Your admin hasn't matched you to a Xero user yet. Your time is saved and sends after that."],
    [{}, null],
  ])('team notice for %j', (over, text) => expect(teamStatusNotice(team(over))).toBe(text));

  it('counts projects and tasks with their plurals', () => {
    const one = [{ projectId: 'p', name: 'P', contact: '', colour: 1 as const, tasks: [{ taskId: 't', name: 'T', charge: null }] }];
    expect(countsLine({ projects: one, lastSyncedAtMs: NOW - 300_000 }, NOW)).toBe('1 project · 1 task · synced 5m ago');
    expect(countsLine({ projects: [], lastSyncedAtMs: null }, NOW)).toBe('0 projects · 0 tasks · not synced yet');
  });
});

describe('SettingsView', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const actions = () => ({
    changeShortcut: vi.fn(async () => null as string | null),
    chooseOrganisation: vi.fn(async () => null as string | null),
    addOrganisation: vi.fn(async () => null as string | null),
    refreshTeam: vi.fn(async () => null as string | null),
  });

  function show(state: AppState, over: Partial<Parameters<typeof SettingsView>[0]> = {}) {
    const acts = actions();
    const props = {
      state, nowMs: NOW, version: '0.2.0', hasSite: true, dispatch: vi.fn(), onAutoTrack: vi.fn(), inWindow: true, ...over,
    };
    render(<SettingsView {...props} actions={acts} />);
    return { ...props, actions: acts };
  }

  it('sends the timer settings as actions: rounding off is null, idle on is 10 minutes', () => {
    const p = show(baseState({ idleMinutes: null, roundingMinutes: 15 }));
    fireEvent.click(within(screen.getByRole('radiogroup', { name: 'Rounding' })).getByRole('radio', { name: 'Off' }));
    expect(p.dispatch).toHaveBeenLastCalledWith({ type: 'setRounding', minutes: null });
    expect(screen.getByText('Off: time away counts as work')).toBeTruthy();
    expect(screen.queryByRole('radiogroup', { name: 'Idle after' })).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Ask about idle time' }));
    expect(p.dispatch).toHaveBeenLastCalledWith({ type: 'setIdleMinutes', minutes: 10 });
    fireEvent.click(screen.getByRole('switch', { name: 'Open at login' }));
    expect(p.dispatch).toHaveBeenLastCalledWith({ type: 'setPreference', key: 'openAtLogin', value: true });
    fireEvent.click(screen.getByRole('switch', { name: 'Send crash reports' }));
    expect(p.dispatch).toHaveBeenLastCalledWith({ type: 'setCrashReports', on: false });
  });

  it('takes one tap to disconnect with nothing to lose, two with a warning shown between', () => {
    const p = show(baseState());
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    expect(p.dispatch).toHaveBeenCalledWith({ type: 'disconnect' });
    cleanup();
    const q = show(baseState({ unsynced: [unsynced(true)] }));
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    expect(q.dispatch).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toContain("1 entry isn't in Xero yet.");
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect? Tap again' }));
    expect(q.dispatch).toHaveBeenCalledWith({ type: 'disconnect' });
  });

  it('leaves a team only on the second tap and shows the check-status error', async () => {
    const p = show(baseState({ team: team({}) }));
    p.actions.refreshTeam.mockResolvedValueOnce('The team service did not answer');
    fireEvent.click(screen.getByRole('button', { name: 'Check status' }));
    expect(await screen.findByText('The team service did not answer')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Leave team' }));
    expect(p.dispatch).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Leave? Tap again' }));
    expect(p.dispatch).toHaveBeenCalledWith({ type: 'disconnect' });
  });

  it('records a shortcut: a modifier alone keeps recording, a refusal shows under the row', async () => {
    const p = show(baseState());
    p.actions.changeShortcut.mockResolvedValueOnce('That shortcut is taken by another app');
    fireEvent.click(screen.getByRole('button', { name: 'Change shortcut, now Ctrl Alt Shift P' }));
    fireEvent.keyDown(window, { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    expect(screen.getByRole('button', { name: 'Recording shortcut, press the new keys' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
    expect(p.actions.changeShortcut).toHaveBeenCalledWith('CommandOrControl+Alt+K');
    expect(await screen.findByText('That shortcut is taken by another app')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Change shortcut/ }));
    fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
    expect(p.actions.changeShortcut).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Works from any app')).toBeTruthy();
  });

  it('shows the version placeholder and the update control by status', async () => {
    let status: unknown = { state: 'off' };
    shell.answers.set('update_status', () => status);
    show(baseState(), { version: null });
    expect(screen.getByTestId('settings-version').textContent).toBe('v–');
    const check = screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement;
    expect(check.disabled).toBe(true);
    status = { state: 'failed', message: 'Signature did not match' };
    await act(async () => {
      window.dispatchEvent(new CustomEvent('tt:event', { detail: { event: 'update-changed', payload: null } }));
    });
    await waitFor(() => expect(screen.getByText("Couldn't update").getAttribute('title')).toBe('Signature did not match'));
    expect((screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('polls the sampler every 2 s while shown and runs the diagnostics commands', async () => {
    shell.answers.set('spike_git_commits', () => [{ id: 'abcdef123456', summary: 'Fix the build' }]);
    show(baseState());
    await act(async () => {});
    expect(shell.count('spike_status')).toBe(1);
    await act(async () => vi.advanceTimersByTime(4000));
    expect(shell.count('spike_status')).toBe(3);
    fireEvent.click(screen.getByRole('button', { name: /DIAGNOSTICS/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Git: last 24h' }));
    fireEvent.change(screen.getByPlaceholderText('/absolute/path/to/repo'), { target: { value: '/src/app' } });
    fireEvent.click(screen.getByRole('button', { name: 'Read' }));
    await waitFor(() => expect(screen.getByTestId('diagnostics-output').textContent).toBe('abcdef1 Fix the build'));
    expect(shell.calls.find(([n]) => n === 'spike_git_commits')?.[1]).toEqual({ repoPath: '/src/app', hours: 24 });
  });
});
