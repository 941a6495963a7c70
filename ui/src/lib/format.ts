// Display rules shared by the views: how durations, times, days and shortcuts are written and read.
// Every function is pure; the views call them on every render (the clock re-renders each second).

import type { AppState, EntryView, ProjectView, TaskRef, TaskView } from '../state/types';

const pad2 = (n: number) => String(n).padStart(2, '0');

// Whole seconds as H:MM:SS, hours unpadded; negative inputs count as 0.
export function clockShort(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  return `${h}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}

// As clockShort with the hours padded to two digits: 01:02:05.
export function clockLong(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  return `${pad2(h)}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}

// Minutes as "1h 15m", minutes always two digits.
export function hoursMinutes(minutes: number): string {
  const m = Math.max(0, Math.round(minutes));
  return `${Math.floor(m / 60)}h ${pad2(m % 60)}m`;
}

// Seconds as "1h 30m", "1h" or "10m".
export function compactDuration(seconds: number): string {
  const total = Math.round(Math.max(0, seconds) / 60);
  const h = Math.floor(total / 60);
  const m = total % 60;
  if (h === 0) return `${m}m`;
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

// The minutes an entry counts for in Xero; never 0.
export function roundedMinutes(seconds: number, rounding: number | null): number {
  const s = Math.max(0, seconds);
  if (!rounding) return Math.max(1, Math.round(s / 60));
  return Math.max(rounding, Math.round(s / (60 * rounding)) * rounding);
}

// Entries shorter than this (in seconds) are not pushed on their own.
export function shortEntryThreshold(rounding: number | null): number {
  if (!rounding) return 60;
  return Math.floor((rounding * 2) / 3) * 60;
}

export function shortEntryLabel(rounding: number | null): string {
  if (!rounding) return 'Under a minute';
  return `Under ${shortEntryThreshold(rounding) / 60} min`;
}

export type DayCell = 'filled' | 'live' | 'partial' | 'empty';

// The hour cells of one day's bar, first cell lowest.
export function dayBar(seconds: number, live: boolean, cells = 10): DayCell[] {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.min(cells, Math.floor(s / 3600));
  return Array.from({ length: cells }, (_, k): DayCell => {
    if (k < h) return 'filled';
    if (k === h) return live ? 'live' : s % 3600 > 0 ? 'partial' : 'empty';
    return 'empty';
  });
}

// A local day text as a date at local midnight.
export function dateOfDay(day: string): Date {
  const [y = 0, m = 1, d = 1] = day.split('-').map(Number);
  return new Date(y, m - 1, d);
}

// The app speaks en-AU only, so its short names are written out: a date formatter made when the page
// loads would pull the locale data into the page's memory for a dozen words that never change.
const WEEKDAY_SHORT = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;
const MONTH_SHORT = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sept', 'Oct', 'Nov', 'Dec'] as const;
const MONTH_LONG = [
  'January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December',
] as const;

// "MON 3 MAR".
export function dayLabel(day: string | Date): string {
  const date = typeof day === 'string' ? dateOfDay(day) : day;
  return `${WEEKDAY_SHORT[date.getDay()]} ${dayMonth(date)}`.toUpperCase();
}

// "3 Mar", as in "Week of 3 Mar".
export function dayMonth(day: string | Date): string {
  const date = typeof day === 'string' ? dateOfDay(day) : day;
  return `${date.getDate()} ${MONTH_SHORT[date.getMonth()]}`;
}

// A day as the date field writes it: "WED 16 DEC", with the year when it is not today's year.
export function dayFieldText(day: string, today: string): string {
  return day.slice(0, 4) === today.slice(0, 4) ? dayLabel(day) : `${dayLabel(day)} ${day.slice(0, 4)}`;
}

// A typed day, read day before month whatever the system's locale: "16 Dec", "Wed 16 Dec 2026", "16/12",
// "16.12.26", "2026-12-16", "today" or "yesterday". Without a year it is the latest such day up to today,
// since the field is for time already spent. The local day (YYYY-MM-DD), or null.
export function parseDayText(text: string, today: string): string | null {
  const t = text.trim().toLowerCase().replace(/,/g, ' ').replace(/\s+/g, ' ');
  if (t === 'today') return today;
  if (t === 'yesterday') return addDays(today, -1);
  let y: number | null = null;
  let m: number;
  let d: number;
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  const numeric = /^(\d{1,2})[/.-](\d{1,2})(?:[/.-](\d{2}|\d{4}))?$/.exec(t);
  const named = /^(?:[a-z]{3,9}\.? )?(\d{1,2}) ([a-z]{3,9})\.?(?: (\d{4}))?$/.exec(t);
  if (iso) {
    [y, m, d] = [Number(iso[1]), Number(iso[2]), Number(iso[3])];
  } else if (numeric) {
    [d, m] = [Number(numeric[1]), Number(numeric[2])];
    if (numeric[3]) y = numeric[3].length === 2 ? 2000 + Number(numeric[3]) : Number(numeric[3]);
  } else if (named) {
    const name = named[2] ?? '';
    // Any three or more first letters of the month's name: "dec", "sept", "december".
    const index = MONTH_LONG.findIndex((full) => full.toLowerCase().startsWith(name));
    if (index < 0) return null;
    [d, m] = [Number(named[1]), index + 1];
    if (named[3]) y = Number(named[3]);
  } else {
    return null;
  }
  const build = (year: number) => {
    const date = new Date(year, m - 1, d);
    return date.getFullYear() === year && date.getMonth() === m - 1 && date.getDate() === d ? localDay(date) : null;
  };
  if (y !== null) return build(y);
  // Back from this year to the last year that has the day (29 Feb waits up to eight years).
  for (let year = Number(today.slice(0, 4)); year > Number(today.slice(0, 4)) - 9; year -= 1) {
    const day = build(year);
    if (day !== null && day <= today) return day;
  }
  return null;
}

export const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'] as const;

// Monday-first index 0..6 of a date.
export function weekdayIndex(date: Date): number {
  return (date.getDay() + 6) % 7;
}

// Local "09:05".
export function timeOfDay(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// "just now", "5m ago", "3h ago", "2d ago".
export function relativeTime(elapsedMs: number): string {
  const s = Math.floor(Math.max(0, elapsedMs) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

// How long until something happens: "45s", "2m", "3h"; never below 1s.
export function countdown(ms: number): string {
  const s = Math.max(1, Math.ceil(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.ceil(s / 60)}m`;
  return `${Math.round(s / 3600)}h`;
}

// A home folder at the start of a path becomes "~".
export function homePath(path: string): string {
  return path.replace(/^\/Users\/[^/]+/, '~').replace(/^[a-z]:\\users\\[^\\]+/i, '~');
}

export function isMacPlatform(): boolean {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  return nav !== undefined && /mac/i.test(nav.platform || nav.userAgent);
}

const MAC_SYMBOLS: Record<string, string> = {
  commandorcontrol: '⌘',
  cmdorctrl: '⌘',
  command: '⌘',
  cmd: '⌘',
  super: '⌘',
  control: '⌃',
  ctrl: '⌃',
  alt: '⌥',
  option: '⌥',
  shift: '⇧',
};
const MAC_ORDER = ['⌃', '⌥', '⇧', '⌘'];

// Elsewhere the modifier keys are written out, with CommandOrControl as the Control key.
const KEY_NAMES: Record<string, string> = {
  commandorcontrol: 'Ctrl',
  cmdorctrl: 'Ctrl',
  control: 'Ctrl',
  ctrl: 'Ctrl',
  command: 'Super',
  cmd: 'Super',
  super: 'Super',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
};
const KEY_ORDER = ['Ctrl', 'Alt', 'Shift', 'Super'];

// A shortcut as its keys show it: "⌥⇧⌘P" on a Mac, "Ctrl+Alt+Shift+P" elsewhere.
export function formatShortcutSymbols(accelerator: string, mac = isMacPlatform()): string {
  const parts = accelerator.split('+').map((p) => p.trim());
  const key = (parts.pop() ?? '').toUpperCase();
  const table = mac ? MAC_SYMBOLS : KEY_NAMES;
  const order = mac ? MAC_ORDER : KEY_ORDER;
  const mods = parts.map((p) => table[p.toLowerCase()] ?? p);
  // Unknown parts first, in their own order; the known ones by the platform's order.
  const rank = (m: string) => order.indexOf(m);
  const sorted = mods
    .map((m, i) => ({ m, i }))
    .sort((a, b) => rank(a.m) - rank(b.m) || a.i - b.i)
    .map((x) => x.m);
  return mac ? sorted.join('') + key : [...sorted, key].join('+');
}

const MAC_KEY_WORDS: Record<string, string> = {
  '⌃': 'Control', '⌥': 'Option', '⇧': 'Shift', '⌘': 'Command',
};

// A shortcut as a screen reader says it: the keys the platform really uses ("Ctrl Alt Shift P" here,
// "Option Shift Command P" on a Mac), never the accelerator's stored form.
export function shortcutWords(accelerator: string, mac = isMacPlatform()): string {
  const shown = formatShortcutSymbols(accelerator, mac);
  if (!mac) return shown.split('+').join(' ');
  return shown.replace(/[⌃⌥⇧⌘]/g, (c) => ` ${MAC_KEY_WORDS[c]} `).replace(/\s+/g, ' ').trim();
}

// A date's local day as YYYY-MM-DD.
export function localDay(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

// The local day of the Monday of the date's week (weeks start on Monday).
export function weekMonday(date: Date): string {
  return localDay(new Date(date.getFullYear(), date.getMonth(), date.getDate() - weekdayIndex(date)));
}

// The local day n days after (or before) the date's day.
export function addDays(date: Date | string, n: number): string {
  const d = typeof date === 'string' ? dateOfDay(date) : date;
  return localDay(new Date(d.getFullYear(), d.getMonth(), d.getDate() + n));
}

// Seconds per weekday (Monday first) of the entries in the date's week.
export function weekTotals(entries: readonly { date: string; seconds: number }[], date: Date | string): number[] {
  const monday = weekMonday(typeof date === 'string' ? dateOfDay(date) : date);
  const next = addDays(monday, 7);
  const totals = [0, 0, 0, 0, 0, 0, 0];
  for (const e of entries) {
    if (e.date < monday || e.date >= next) continue;
    const i = weekdayIndex(dateOfDay(e.date));
    totals[i] = (totals[i] ?? 0) + e.seconds;
  }
  return totals;
}

// A local day and time of day as epoch ms, or null.
export function parseDayTime(day: string, time: string): number | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(day) || !/^\d{2}:\d{2}$/.test(time)) return null;
  const ms = new Date(`${day}T${time}`).getTime();
  return Number.isNaN(ms) ? null : ms;
}

// A span on a day; an end not after the start runs past midnight.
export function parseSpan(day: string, start: string, end: string): { startedAt: number; seconds: number } | null {
  const from = parseDayTime(day, start);
  let to = parseDayTime(day, end);
  if (from === null || to === null) return null;
  if (to <= from) to += 24 * 3600 * 1000;
  return { startedAt: from, seconds: Math.round((to - from) / 1000) };
}

// "1h 15m", "1.5", "1:30", "90m", "1h 30" as seconds; null for anything else or a total of 0.
export function parseDurationText(text: string): number | null {
  const t = text.trim().toLowerCase();
  const colon = /^(\d+):([0-5]\d)$/.exec(t);
  let minutes = 0;
  if (colon) {
    minutes = Number(colon[1]) * 60 + Number(colon[2]);
  } else {
    const part = /(\d*\.?\d+)\s*(hours?|hrs?|h|minutes?|mins?|m)?/y;
    let pos = 0;
    let parts = 0;
    let hadHours = false;
    while (pos < t.length) {
      if (t[pos] === ' ') {
        pos += 1;
        continue;
      }
      part.lastIndex = pos;
      const m = part.exec(t);
      if (!m) return null;
      pos = part.lastIndex;
      const value = Number(m[1]);
      const unit = m[2];
      const hours = unit === undefined ? !hadHours : unit.startsWith('h');
      if (hours) {
        if (hadHours) return null;
        hadHours = true;
        minutes += value * 60;
      } else {
        minutes += value;
      }
      parts += 1;
    }
    if (parts === 0) return null;
  }
  if (minutes === 0) return null;
  return Math.round(minutes * 60);
}

const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Alt', 'Shift', 'OS', 'Hyper', 'Super']);

export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The accelerator a key press records, or null for a modifier alone.
export function acceleratorFromKeyEvent(e: KeyLike, mac: boolean): string | null {
  if (MODIFIER_KEYS.has(e.key) || !e.code) return null;
  const parts: string[] = [];
  if (mac) {
    if (e.metaKey) parts.push('CommandOrControl');
    if (e.ctrlKey) parts.push('Control');
  } else {
    if (e.ctrlKey) parts.push('CommandOrControl');
    if (e.metaKey) parts.push('Super');
  }
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  const letter = /^Key([A-Z])$/.exec(e.code);
  const digit = /^Digit(\d)$/.exec(e.code);
  parts.push(letter?.[1] ?? digit?.[1] ?? e.code);
  return parts.join('+');
}

// --- state queries -----------------------------------------------------------------------------------

export function entryById(state: Pick<AppState, 'entries' | 'unsynced'>, localId: string): EntryView | null {
  return state.entries.find((e) => e.localId === localId) ?? state.unsynced.find((e) => e.localId === localId) ?? null;
}

export function failedEntries(state: Pick<AppState, 'unsynced'>): EntryView[] {
  return state.unsynced.filter((e) => e.sync === 'failed');
}

export function taskOf(
  projects: readonly ProjectView[],
  ref: TaskRef | null,
): { project: ProjectView; task: TaskView } | null {
  if (!ref) return null;
  const project = projects.find((p) => p.projectId === ref.projectId);
  const task = project?.tasks.find((t) => t.taskId === ref.taskId);
  return project && task ? { project, task } : null;
}

export function taskLabel(projects: readonly ProjectView[], ref: TaskRef | null): string | null {
  const found = taskOf(projects, ref);
  return found ? `${found.project.name} › ${found.task.name}` : null;
}

export function sameTask(a: TaskRef | null, b: TaskRef | null): boolean {
  return a !== null && b !== null && a.projectId === b.projectId && a.taskId === b.taskId;
}

// --- windows -------------------------------------------------------------------------------------------

export type WindowLabel = 'main' | 'workspace' | 'about';

// The window a page belongs to, from the query of its address; the popover's page has none.
export function windowLabel(search: string): WindowLabel {
  const value = new URLSearchParams(search).get('window');
  return value === 'workspace' || value === 'about' ? value : 'main';
}
