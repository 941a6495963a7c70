// The view model every view of a window reads, and the actions through which views change anything.
// The front end keeps no business data of its own: each action becomes a native command, after which
// the whole state is read again.

// A Xero project and task; made only when both ids are present.
export interface TaskRef {
  projectId: string;
  taskId: string;
}

export type ChargeLabel = 'Hourly' | 'Fixed' | 'Non-chargeable';

export interface TaskView {
  taskId: string;
  name: string;
  charge: ChargeLabel | null;
}

// One of the four project colours (--tt-proj-1 .. --tt-proj-4), by the project's place in the list.
export type ProjectColour = 1 | 2 | 3 | 4;

export interface ProjectView {
  projectId: string;
  name: string;
  // The contact's name, or the empty text.
  contact: string;
  colour: ProjectColour;
  tasks: TaskView[];
}

export interface RunningTimer {
  description: string;
  task: TaskRef | null;
  startedAtMs: number;
  // Which timer it is, whatever its start becomes; none for a timer written beside the app.
  serial?: number | null;
}

export type EntrySync = 'synced' | 'failed' | 'pending';

export interface EntryView {
  // Local ids travel as numbers but views keep them as text.
  localId: string;
  description: string;
  task: TaskRef | null;
  // Local day, YYYY-MM-DD.
  date: string;
  seconds: number;
  sync: EntrySync;
  lastError: string | null;
  nextPushAt: number | null;
  startedAtMs: number;
  // The entry has a Xero time entry (it was pushed at least once).
  inXero: boolean;
  xeroProjectId: string | null;
  // Its timing was changed by hand; the original can be restored.
  edited: boolean;
}

// A period the computer was away while a timer ran (epoch ms).
export interface IdleSpan {
  from: number;
  to: number;
}

export interface RecentItem {
  description: string;
  projectId: string;
  taskId: string;
  projectName: string;
  taskName: string;
}

export interface Organisation {
  tenantId: string;
  name: string;
}

export interface TeamStatus {
  name: string;
  email: string | null;
  memberName: string;
  status: 'active' | 'reconnect' | 'signed_out';
  matched: boolean;
}

export interface TeamChoice {
  id: string;
  name: string;
}

export interface Preferences {
  showElapsed: boolean;
  countUnpushed: boolean;
  openAtLogin: boolean;
}

export type PreferenceKey = keyof Preferences;

export type Connection = 'none' | 'connected' | 'offline';

export type SyncPhase = 'idle' | 'syncing' | 'done';

export interface AppState {
  connection: Connection;
  orgName: string | null;
  xeroUserName: string | null;
  xeroEmail: string | null;
  lastSyncedAtMs: number | null;
  tenantId: string | null;
  organisations: Organisation[];
  team: TeamStatus | null;
  shortcut: string;
  // Minutes an entry is rounded to in Xero (6, 15 or 30), or null for no rounding.
  roundingMinutes: number | null;
  autoPush: boolean;
  crashReports: boolean;
  preferences: Preferences;
  // null: the app never asks about idle time.
  idleMinutes: number | null;
  // Only while a timer runs.
  idle: IdleSpan | null;
  recents: RecentItem[];
  projects: ProjectView[];
  timer: RunningTimer | null;
  // Every entry on or after the shown week's Monday, latest start first.
  entries: EntryView[];
  // Every entry not yet in Xero.
  unsynced: EntryView[];
  // Whole weeks back from the current one, 0 or more.
  weekOffset: number;
  lastTask: TaskRef | null;
  loaded: boolean;
  syncPhase: SyncPhase;
  syncing: boolean;
  syncFailed: boolean;
  // The description typed for the next timer, kept while the user moves between views.
  draft: string;
}

export type IdleChoice = 'keep' | 'discard' | 'split';

export type UiAction =
  | { type: 'clockOn'; description: string; task: TaskRef | null; minutesAgo?: number | null }
  | { type: 'clockOff' }
  | { type: 'assign'; localId: string; task: TaskRef | null }
  | { type: 'describe'; localId: string; description: string }
  | { type: 'describeTimer'; description: string }
  | { type: 'retask'; task: TaskRef | null }
  | { type: 'sync' }
  | { type: 'setWeek'; offset: number }
  | { type: 'retryFailed' }
  | { type: 'setRounding'; minutes: number | null }
  | { type: 'setAutoPush'; on: boolean }
  | { type: 'setCrashReports'; on: boolean }
  | { type: 'setPreference'; key: PreferenceKey; value: boolean }
  | { type: 'setIdleMinutes'; minutes: number | null }
  | { type: 'resolveIdle'; choice: IdleChoice }
  | { type: 'revertTiming'; localId: string }
  | { type: 'disconnect' }
  | { type: 'workOffline' }
  | { type: 'showConnect' }
  | { type: 'setDraft'; description: string };

export type Dispatch = (action: UiAction) => void;

// The last deleted entry or discarded timer, which "Undo" brings back; it lives 10 s.
export interface UndoRecord {
  localId: string;
  label: string;
}

// What a push hands back to its view: the ids sent, and the refusals by id.
export interface PushResult {
  pushed: string[];
  failed: Record<string, string>;
}

export interface JoinXeroResult {
  error: string | null;
  choose: TeamChoice[];
}

// Actions that answer their outcome (null, or the error text to show beside the control) instead of
// putting it in the window's error bar. Each reloads the state afterwards.
export interface AppActions {
  changeShortcut(accelerator: string): Promise<string | null>;
  chooseOrganisation(tenantId: string): Promise<string | null>;
  addOrganisation(): Promise<string | null>;
  refreshTeam(): Promise<string | null>;
  describe(localId: string, text: string): Promise<string | null>;
  retime(localId: string, startedAt: number, seconds: number): Promise<string | null>;
  addPastTime(description: string, task: TaskRef | null, startedAt: number, seconds: number): Promise<string | null>;
  deleteEntry(localId: string, label: string): Promise<string | null>;
  discardTimer(): Promise<string | null>;
  undoDelete(): Promise<string | null>;
  dismissDeleted(): void;
  // Answers null on success, else the error text.
  joinTeamCode(code: string): Promise<string | null>;
  joinTeamXero(teamId: string | null): Promise<JoinXeroResult>;
}

export interface AppStateHook {
  state: AppState;
  dispatch: Dispatch;
  actions: AppActions;
  deleted: UndoRecord | null;
  // Answers the number of organisations the login reaches (0 after a failure).
  connect(): Promise<number>;
  connecting: boolean;
  push(localIds: string[]): Promise<PushResult | null>;
  error: string | null;
  clearError(): void;
  // Reads the whole state again, for views whose commands run outside this hook.
  reload(): Promise<void>;
}

// Where the entry editor goes: an existing entry, or past time to add that ends at `at`.
export type EditorTarget =
  | { kind: 'entry'; localId: string }
  | { kind: 'add'; description: string; task: TaskRef | null; at: number; seconds?: number };

export type PopoverRouteName =
  | 'main'
  | 'newEntry'
  | 'entry'
  | 'push'
  | 'organisation'
  | 'autoTrack'
  | 'rules'
  | 'settings';

export interface PopoverRoute {
  name: PopoverRouteName;
  assignTo?: string | null;
  back?: PopoverRoute;
  target?: EditorTarget;
}
