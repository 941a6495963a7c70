import type { IdleSpan, Organisation, RecentItem, TeamChoice, TeamStatus } from '../state/types';

// The command client: every native command goes through the bridge that the desktop shell puts into
// its own pages, and every event arrives as a "tt:event" DOM event on the window.

export type CommandArgs = Record<string, unknown>;

type Bridge = (name: string, args: CommandArgs) => Promise<unknown>;

declare global {
  interface Window {
    __TT_INVOKE__?: Bridge;
  }
}

export interface ShellEventDetail {
  event: string;
  payload: unknown;
}

export const SHELL_EVENT = 'tt:event';

// A rejection turned into the text shown to the user. The bridge rejects with the command's message;
// anything else (a script error inside the page) still becomes readable text.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return 'Unknown error';
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

// Runs one command; resolves with its JSON answer, rejects with its message text.
export async function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const bridge = window.__TT_INVOKE__;
  if (typeof bridge !== 'function') {
    throw 'The app bridge is not available in this page';
  }
  try {
    return (await bridge(name, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

export type Unlisten = () => void;

// Calls the handler with the payload of every event of that name; resolves to the function that stops it.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<ShellEventDetail | undefined>).detail;
    if (detail && detail.event === event) handler(detail.payload as T);
  };
  window.addEventListener(SHELL_EVENT, onEvent);
  return Promise.resolve(() => window.removeEventListener(SHELL_EVENT, onEvent));
}

// The same for an effect's cleanup: the stop it returns at once also holds when it runs before the
// listening has settled.
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  let stop: Unlisten | undefined;
  let gone = false;
  void listen(event, handler).then((unlisten) => {
    if (gone) unlisten();
    else stop = unlisten;
  });
  return () => {
    gone = true;
    stop?.();
  };
}

// --- what the native side answers -------------------------------------------------------------------

export interface AppInfo {
  version: string;
  schemaVersion: number;
  hasSite: boolean;
  hasFeedback: boolean;
}

export interface Timer {
  description: string;
  projectId: string | null;
  taskId: string | null;
  startedAt: number;
  serial?: number | null;
}

export interface Entry {
  localId: number;
  source?: string;
  projectId: string | null;
  taskId: string | null;
  description: string;
  date: string;
  startedAt: number;
  durationSeconds: number;
  syncStatus: string;
  lastError: string | null;
  pushAttempts?: number;
  nextPushAt: number | null;
  xeroTimeEntryId: string | null;
  xeroProjectId: string | null;
  originalStartedAt?: number | null;
  originalDurationSeconds: number | null;
  deletedAt?: number | null;
}

export interface TimerState {
  timer: Timer | null;
  idle: IdleSpan | null;
  entries: Entry[];
  unsynced: Entry[];
}

export interface CatalogueTask {
  taskId: string;
  name: string;
  chargeType: string | null;
}

export interface CatalogueProject {
  projectId: string;
  name: string;
  contactName: string | null;
  tasks: CatalogueTask[];
}

export interface Settings {
  shortcut?: string;
  roundingMinutes?: number | null;
  autoPush?: boolean;
  idleMinutes?: number | null;
  crashReports?: boolean;
  showElapsed?: boolean;
  countUnpushed?: boolean;
  openAtLogin?: boolean;
}

export interface XeroStatus {
  connected: boolean;
  orgName?: string | null;
  userName?: string | null;
  email?: string | null;
  lastSyncedAtMs?: number | null;
  projectCount?: number;
  taskCount?: number;
  tenantId?: string | null;
  organisations?: Organisation[];
  team?: TeamStatus | null;
}

export interface PushSummary {
  pushed: number[];
  failed: { localId: number; error: string }[];
}

export interface TeamJoinXeroAnswer {
  status: XeroStatus | null;
  choose: TeamChoice[];
}

// A draft of the review of a day, as far as the popover reads it (the count of open drafts).
export interface ReviewDraft {
  id: number;
  state: string;
  startedAt: number;
  endedAt: number;
}

// A draft as the review reads it: one stretch of the day the planner proposes as (part of) an entry.
export interface Draft extends ReviewDraft {
  date?: string;
  description: string;
  // Labels of what was seen, joined by ", ".
  sources: string;
  projectId: string | null;
  taskId: string | null;
  // The rule that put it on its task, or null.
  rule: string | null;
  state: 'open' | 'accepted' | 'dismissed';
  entryId: number | null;
  commits: string[];
  kind: 'activity' | 'calendar';
  suggestedRule: { field: RuleField; pattern: string } | null;
  titles: string[];
}

export interface ReviewDay<D extends ReviewDraft = ReviewDraft> {
  drafts: D[];
  leftOut?: { reason: string; ms: number }[];
  notes?: string[];
}

export type RuleField = 'app' | 'title' | 'repo' | 'calendar';

export interface Rule {
  id: number;
  field: RuleField;
  pattern: string;
  projectId: string;
  taskId: string;
}

// Working hours: seven flags Monday first, minutes of the day.
export interface Schedule {
  on: boolean;
  days: boolean[];
  startMinute: number;
  endMinute: number;
}

export interface AiSettings {
  on: boolean;
  ownKey: boolean;
  model: string;
  onClockOff: boolean;
}

export interface TrackingSettings {
  watching: boolean;
  readTitles: boolean;
  schedule: Schedule;
  ai: AiSettings;
  useGit: boolean;
  neverTrack: string[];
  macCalendar: boolean;
  skipCalendars: string[];
}

// What the tracking, rules and calendar views show, in one answer.
export interface TrackingStatus {
  settings: TrackingSettings;
  screenRecording: boolean;
  rules: Rule[];
  repos: { path: string; name: string }[];
  aiKeyTail: string | null;
  ai: 'own' | 'proxy' | 'none';
  aiIncluded: boolean;
  calendar: {
    macAccess: string;
    calendars: { id: string; name: string; account: string | null; on: boolean; source: string }[];
  };
  seenApps: { name: string; seconds: number }[];
}

const call = invoke;
const id = (localId: string | number) => Number(localId);

// One wrapper per native command, with its argument keys. Views never build an invoke of their own.
export const commands = {
  getSettings: () => call<Settings>('get_settings'),
  setRounding: (minutes: number | null) => call('set_rounding', { minutes }),
  setIdleMinutes: (minutes: number | null) => call('set_idle_minutes', { minutes }),
  setAutoPush: (on: boolean) => call('set_auto_push', { on }),
  setShowElapsed: (on: boolean) => call('set_show_elapsed', { on }),
  setOpenAtLogin: (on: boolean) => call('set_open_at_login', { on }),
  setCrashReports: (on: boolean) => call('set_crash_reports', { on }),
  setCountUnpushed: (on: boolean) => call('set_count_unpushed', { on }),
  setShortcut: (accelerator: string) => call('set_shortcut', { accelerator }),
  recents: () => call<RecentItem[]>('recents'),
  timerState: (since: string) => call<TimerState>('timer_state', { since }),
  startTimer: (description: string, projectId: string | null, taskId: string | null, minutesAgo: number | null) =>
    call<Timer>('start_timer', { description, projectId, taskId, minutesAgo }),
  // The timer the window shows, by its serial (its start where it has none): the core stops it only while
  // it is still the one running, wherever an away period moved its start.
  stopTimer: (timer: { serial?: number | null; startedAtMs: number } | null) =>
    call<unknown>('stop_timer', timer?.serial != null ? { serial: timer.serial } : { startedAt: timer?.startedAtMs ?? null }),
  discardTimer: () => call<number | null>('discard_timer'),
  updateTimer: (description: string, projectId: string | null, taskId: string | null) =>
    call('update_timer', { description, projectId, taskId }),
  resolveIdle: (choice: string) => call('resolve_idle', { choice }),
  addEntry: (
    description: string, projectId: string | null, taskId: string | null, startedAt: number, durationSeconds: number,
  ) => call<Entry>('add_entry', { description, projectId, taskId, startedAt, durationSeconds }),
  retimeEntry: (localId: string, startedAt: number, durationSeconds: number) =>
    call('retime_entry', { localId: id(localId), startedAt, durationSeconds }),
  revertEntryTiming: (localId: string) => call('revert_entry_timing', { localId: id(localId) }),
  describeEntry: (localId: string, description: string) =>
    call('describe_entry', { localId: id(localId), description }),
  assignEntry: (localId: string, projectId: string | null, taskId: string | null) =>
    call('assign_entry', { localId: id(localId), projectId, taskId }),
  deleteEntry: (localId: string) => call('delete_entry', { localId: id(localId) }),
  restoreEntry: (localId: string) => call('restore_entry', { localId: id(localId) }),
  updateDraft: (draftId: number, description: string, projectId: string | null, taskId: string | null) =>
    call('update_draft', { id: draftId, description, projectId, taskId }),
  acceptDrafts: (ids: number[], description: string | null) => call('accept_drafts', { ids, description }),
  dismissDraft: (draftId: number) => call('dismiss_draft', { id: draftId }),
  reopenDraft: (draftId: number) => call('reopen_draft', { id: draftId }),
  appInfo: () => call<AppInfo>('app_info'),
  quit: () => call('quit'),
  openWorkspace: () => call('open_workspace'),
  openTeamDashboard: () => call('open_team_dashboard'),
  openScreenRecordingSettings: () => call('open_screen_recording_settings'),
  openCalendarSettings: () => call('open_calendar_settings'),
  openSite: (page: string) => call('open_site', { page }),
  xeroStatus: () => call<XeroStatus>('xero_status'),
  xeroConnect: () => call<XeroStatus>('xero_connect'),
  xeroSync: () => call<XeroStatus>('xero_sync'),
  xeroDisconnect: () => call<XeroStatus>('xero_disconnect'),
  retryFailed: () => call('retry_failed'),
  spikeXeroForceRefresh: () => call('spike_xero_force_refresh'),
  xeroChooseOrganisation: (tenantId: string) => call<XeroStatus>('xero_choose_organisation', { tenantId }),
  listProjects: () => call<CatalogueProject[]>('list_projects'),
  pushEntries: (localIds: string[]) => call<PushSummary>('push_entries', { localIds: localIds.map(id) }),
  proStatus: () => call<TrackingStatus>('pro_status'),
  requestScreenRecording: () => call<boolean>('request_screen_recording'),
  scanRepos: () => call('scan_repos'),
  requestCalendarAccess: () => call('request_calendar_access'),
  spikeStatus: () => call('spike_status'),
  setTracking: (settings: Record<string, unknown>) => call('set_tracking', { settings }),
  reviewDay: (date: string) => call<ReviewDay<Draft>>('review_day', { date }),
  meetings: (from: number, to: number) => call<unknown>('meetings', { from, to }),
  addRule: (field: string, pattern: string, projectId: string, taskId: string) =>
    call<number>('add_rule', { field, pattern, projectId, taskId }),
  deleteRule: (ruleId: number) => call('delete_rule', { id: ruleId }),
  addRepo: (path: string) => call('add_repo', { path }),
  removeRepo: (path: string) => call('remove_repo', { path }),
  addCalendarLink: (url: string) => call('add_calendar_link', { url }),
  removeCalendarLink: (linkId: string) => call('remove_calendar_link', { id: linkId }),
  spikeGitCommits: (repoPath: string, hours: number) => call('spike_git_commits', { repoPath, hours }),
  setAiKey: (key: string) => call('set_ai_key', { key }),
  writeEntryDescription: (localId: string) => call<string>('write_entry_description', { localId: id(localId) }),
  entryDescribable: (localId: string) => call<boolean>('entry_describable', { localId: id(localId) }),
  describeDrafts: (groups: number[][]) => call('describe_drafts', { groups }),
  teamJoinCheck: () => call<string | null>('team_join_check'),
  teamRefresh: () => call<XeroStatus>('team_refresh'),
  teamJoinCode: (code: string) => call<XeroStatus>('team_join_code', { code }),
  teamJoinXero: (teamId: string | null) => call<TeamJoinXeroAnswer>('team_join_xero', { teamId }),
  feedbackTypes: () => call('feedback_types'),
  updateStatus: () => call('update_status'),
  checkForUpdate: () => call('check_for_update'),
  restartToUpdate: () => call('restart_to_update'),
  sendFeedback: (kind: string | null, title: string, details: string, email: string | null) =>
    call('send_feedback', { kind, title, details, email }),
  reportUiError: (message: string, stack: string | null) => call('report_ui_error', { message, stack }),
};

// Runs an action and answers null, or its failure as text.
export async function tryCommand(action: () => Promise<unknown>): Promise<string | null> {
  try {
    await action();
    return null;
  } catch (reason) {
    return errorText(reason);
  }
}
