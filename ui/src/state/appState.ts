// Turns the raw answers of one state load into the AppState the views read.

import type { CatalogueProject, Entry, Settings, Timer, TimerState, XeroStatus } from '../lib/invoke';
import type {
  AppState, RecentItem as RawRecent, ChargeLabel, Connection, EntryView, ProjectColour, ProjectView, RunningTimer, SyncPhase, TaskRef,
} from './types';

// What the last successful load read; null before anything loaded.
export interface RawState {
  status: XeroStatus | null;
  settings: Settings | null;
  recents: RawRecent[];
  projects: CatalogueProject[];
  timerState: TimerState;
}

export const EMPTY_RAW: RawState = {
  status: null,
  settings: null,
  recents: [],
  projects: [],
  timerState: { timer: null, idle: null, entries: [], unsynced: [] },
};

// The parts of the state that live in the window rather than in the native side.
export interface UiState {
  loaded: boolean;
  weekOffset: number;
  connectView: boolean;
  offline: boolean;
  syncPhase: SyncPhase;
  syncFailed: boolean;
  draft: string;
}

export const DEFAULT_SHORTCUT = 'CommandOrControl+Alt+Shift+P';

export function taskRef(projectId: string | null | undefined, taskId: string | null | undefined): TaskRef | null {
  return projectId && taskId ? { projectId, taskId } : null;
}

const CHARGES: Record<string, ChargeLabel> = { TIME: 'Hourly', FIXED: 'Fixed', NON_CHARGEABLE: 'Non-chargeable' };

export function projectView(p: CatalogueProject, index: number): ProjectView {
  return {
    projectId: p.projectId,
    name: p.name,
    contact: p.contactName ?? '',
    colour: ((index % 4) + 1) as ProjectColour,
    tasks: p.tasks.map((t) => ({ taskId: t.taskId, name: t.name, charge: (t.chargeType && CHARGES[t.chargeType]) || null })),
  };
}

export function entryView(e: Entry): EntryView {
  return {
    localId: String(e.localId),
    description: e.description,
    task: taskRef(e.projectId, e.taskId),
    date: e.date,
    seconds: e.durationSeconds,
    sync: e.syncStatus === 'synced' || e.syncStatus === 'failed' ? e.syncStatus : 'pending',
    lastError: e.lastError ?? null,
    nextPushAt: e.nextPushAt ?? null,
    startedAtMs: e.startedAt,
    inXero: e.xeroTimeEntryId !== null && e.xeroTimeEntryId !== undefined,
    xeroProjectId: e.xeroProjectId ?? null,
    edited: e.originalDurationSeconds !== null && e.originalDurationSeconds !== undefined,
  };
}

export function runningTimer(t: Timer | null): RunningTimer | null {
  return t
    ? { description: t.description, task: taskRef(t.projectId, t.taskId), startedAtMs: t.startedAt, serial: t.serial ?? null }
    : null;
}

export function connectionOf(status: XeroStatus | null, ui: Pick<UiState, 'connectView' | 'offline'>): Connection {
  const connected = status?.connected === true;
  if (ui.connectView || (!connected && !ui.offline)) return 'none';
  return connected ? 'connected' : 'offline';
}

export function computeState(raw: RawState, ui: UiState): AppState {
  const { status, settings } = raw;
  const timer = runningTimer(raw.timerState.timer);
  const entries = raw.timerState.entries.map(entryView);
  const unsynced = raw.timerState.unsynced.map(entryView);
  const lastTask = timer?.task ?? [...entries, ...unsynced].find((e) => e.task !== null)?.task ?? null;
  return {
    connection: connectionOf(status, ui),
    orgName: status?.orgName ?? null,
    xeroUserName: status?.userName ?? null,
    xeroEmail: status?.email ?? null,
    lastSyncedAtMs: status?.lastSyncedAtMs ?? null,
    tenantId: status?.tenantId ?? null,
    organisations: status?.organisations ?? [],
    team: status?.team ?? null,
    shortcut: settings?.shortcut ?? DEFAULT_SHORTCUT,
    roundingMinutes: settings?.roundingMinutes ?? null,
    autoPush: settings?.autoPush ?? true,
    crashReports: settings?.crashReports ?? true,
    preferences: {
      showElapsed: settings?.showElapsed ?? true,
      countUnpushed: settings?.countUnpushed ?? false,
      openAtLogin: settings?.openAtLogin ?? false,
    },
    idleMinutes: settings ? (settings.idleMinutes ?? null) : 10,
    idle: timer ? (raw.timerState.idle ?? null) : null,
    recents: raw.recents,
    projects: raw.projects.map(projectView),
    timer,
    entries,
    unsynced,
    weekOffset: ui.weekOffset,
    lastTask,
    loaded: ui.loaded,
    syncPhase: ui.syncPhase,
    syncing: ui.syncPhase === 'syncing',
    syncFailed: ui.syncFailed,
    draft: ui.draft,
  };
}

// The offline choice, kept in the page's storage; an unreadable storage means no choice.
const OFFLINE_KEY = 'ticktally.offline';

export function readOffline(): boolean {
  try {
    return window.localStorage.getItem(OFFLINE_KEY) === '1';
  } catch {
    return false;
  }
}

export function writeOffline(on: boolean): void {
  try {
    if (on) window.localStorage.setItem(OFFLINE_KEY, '1');
    else window.localStorage.removeItem(OFFLINE_KEY);
  } catch {
    // A storage that cannot be written leaves the choice in memory only.
  }
}
