// A native side for component tests: answers the state load from plain records, records every command,
// and lets a test make a command fail or hold its answer back.
import { act } from '@testing-library/react';
import { SHELL_EVENT, type CommandArgs, type Entry, type Settings, type Timer, type XeroStatus, type CatalogueProject } from '../lib/invoke';
import type { IdleSpan, RecentItem } from '../state/types';

export interface FakeShell {
  status: XeroStatus;
  settings: Settings;
  projects: CatalogueProject[];
  recents: RecentItem[];
  timer: Timer | null;
  idle: IdleSpan | null;
  entries: Entry[];
  unsynced: Entry[];
  calls: [string, CommandArgs][];
  failing: Map<string, string>;
  // Answers of a command to give instead of the default, by name.
  answers: Map<string, (args: CommandArgs) => unknown>;
  count(name: string): number;
  // The arguments of every call of a command, in order.
  argsOf(name: string): CommandArgs[];
}

export function makeEntry(over: Partial<Entry> & { localId: number }): Entry {
  return {
    projectId: null,
    taskId: null,
    description: '',
    date: '2025-03-05',
    startedAt: new Date(2025, 2, 5, 9, 0).getTime(),
    durationSeconds: 1800,
    syncStatus: 'pending',
    lastError: null,
    nextPushAt: null,
    xeroTimeEntryId: null,
    xeroProjectId: null,
    originalDurationSeconds: null,
    ...over,
  };
}

export function installFakeShell(): FakeShell {
  const shell: FakeShell = {
    status: { connected: true, orgName: 'Fernbrook Ltd', userName: 'Sam', lastSyncedAtMs: null, organisations: [] },
    settings: { shortcut: 'CommandOrControl+Alt+Shift+P', roundingMinutes: null, idleMinutes: 10 },
    projects: [
      {
        projectId: 'p1', name: 'Acme Website', contactName: 'Acme',
        tasks: [{ taskId: 't1', name: 'Design', chargeType: 'TIME' }],
      },
    ],
    recents: [],
    timer: null,
    idle: null,
    entries: [],
    unsynced: [],
    calls: [],
    failing: new Map(),
    answers: new Map(),
    count: (name) => shell.calls.filter(([n]) => n === name).length,
    argsOf: (name) => shell.calls.filter(([n]) => n === name).map(([, a]) => a),
  };
  window.__TT_INVOKE__ = async (name, args) => {
    shell.calls.push([name, args]);
    const failure = shell.failing.get(name);
    if (failure !== undefined) throw failure;
    const answer = shell.answers.get(name);
    if (answer) return answer(args);
    switch (name) {
      case 'xero_status':
      case 'xero_sync':
        return shell.status;
      case 'list_projects':
        return shell.projects;
      case 'get_settings':
        return shell.settings;
      case 'recents':
        return shell.recents;
      case 'timer_state':
        return { timer: shell.timer, idle: shell.idle, entries: shell.entries, unsynced: shell.unsynced };
      case 'app_info':
        return { version: '0.2.0', schemaVersion: 10, hasSite: true, hasFeedback: true };
      case 'review_day':
        return { drafts: [], leftOut: [], notes: [] };
      case 'start_timer':
        shell.timer = {
          description: String(args.description),
          projectId: (args.projectId as string | null) ?? null,
          taskId: (args.taskId as string | null) ?? null,
          startedAt: Date.now(),
          serial: (shell.timer?.serial ?? 0) + 1,
        };
        return shell.timer;
      case 'stop_timer':
        shell.timer = null;
        return null;
      default:
        return null;
    }
  };
  return shell;
}

// An event from the native side, as the shell sends it to every window.
export function emitShellEvent(event: string, payload: unknown = null): void {
  act(() => {
    window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: { event, payload } }));
  });
}
