// The frame's types and the few display rules the task, push, idle and onboarding views share.

import type { EntryView, ProjectView, TaskRef } from '../state/types';

export type {
  AppState,
  Dispatch,
  EntryView,
  IdleChoice,
  IdleSpan,
  JoinXeroResult,
  Organisation,
  ProjectView,
  PushResult,
  RecentItem,
  RunningTimer,
  TaskRef,
  TeamChoice,
  UiAction,
} from '../state/types';

export function sameTask(a: TaskRef | null | undefined, b: TaskRef | null | undefined): boolean {
  return !!a && !!b && a.projectId === b.projectId && a.taskId === b.taskId;
}

// The project and task a reference names; both must still be in the catalogue.
export function taskOf(projects: readonly ProjectView[], ref: TaskRef | null | undefined) {
  if (!ref) return null;
  const project = projects.find((p) => p.projectId === ref.projectId);
  const task = project?.tasks.find((t) => t.taskId === ref.taskId);
  return project && task ? { project, task } : null;
}

export function taskLabel(projects: readonly ProjectView[], ref: TaskRef | null | undefined): string | null {
  const found = taskOf(projects, ref);
  return found ? `${found.project.name} › ${found.task.name}` : null;
}

export function entryById(
  state: { entries: readonly EntryView[]; unsynced: readonly EntryView[] },
  localId: string | null,
): EntryView | null {
  if (localId === null) return null;
  return (
    state.entries.find((e) => e.localId === localId) ?? state.unsynced.find((e) => e.localId === localId) ?? null
  );
}

const two = (n: number) => String(n).padStart(2, '0');

// Minutes as "1h 15m"; rounded, negative counts as 0.
export function hoursMinutes(minutes: number): string {
  const m = Math.max(0, Math.round(minutes));
  return `${Math.floor(m / 60)}h ${two(m % 60)}m`;
}

// The minutes an entry is sent as: never 0, a whole number of rounding steps when rounding is on.
export function roundedMinutes(seconds: number, rounding: number | null): number {
  const s = Math.max(0, seconds);
  if (!rounding) return Math.max(1, Math.round(s / 60));
  return Math.max(rounding, Math.round(s / (60 * rounding)) * rounding);
}

export function shortEntryThreshold(rounding: number | null): number {
  return rounding ? Math.floor((rounding * 2) / 3) * 60 : 60;
}

export function shortEntryLabel(rounding: number | null): string {
  return rounding ? `Under ${shortEntryThreshold(rounding) / 60} min` : 'Under a minute';
}

// A local day text ("2025-03-03") as "MON 3 MAR".
export function dayLabel(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  const date = new Date(y ?? 1970, (m ?? 1) - 1, d ?? 1);
  const weekday = date.toLocaleDateString('en-AU', { weekday: 'short' });
  const month = date.toLocaleDateString('en-AU', { month: 'short' });
  return `${weekday} ${date.getDate()} ${month}`.toUpperCase();
}

export function timeOfDay(ms: number): string {
  const date = new Date(ms);
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

const SYMBOLS: Record<string, string> = {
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
const SYMBOL_ORDER = ['⌃', '⌥', '⇧', '⌘'];

// "CommandOrControl+Alt+Shift+P" as "⌥⇧⌘P".
export function formatShortcutSymbols(accelerator: string): string {
  const parts = accelerator.split('+').map((p) => p.trim());
  const key = (parts.pop() ?? '').toUpperCase();
  const mods = parts.map((p) => SYMBOLS[p.toLowerCase()] ?? p);
  mods.sort((a, b) => SYMBOL_ORDER.indexOf(a) - SYMBOL_ORDER.indexOf(b));
  return mods.join('') + key;
}
