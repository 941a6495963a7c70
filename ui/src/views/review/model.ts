// How a day's drafts become the rows of the review: grouping by task, the best description of a group,
// whether AI may describe a set of drafts, and the counts of the view. All pure.

import { hoursMinutes, shortEntryThreshold } from '../../lib/format';
import type { Draft, RuleField } from '../../lib/invoke';
import type { TaskRef } from '../../state/types';

export type { Draft };

export type DraftItemKind = 'single' | 'group' | 'split' | 'accepted';

export interface DraftItem {
  kind: DraftItemKind;
  key: string;
  drafts: Draft[];
}

export function taskKey(d: Pick<Draft, 'projectId' | 'taskId'>): string | null {
  return d.projectId && d.taskId ? `${d.projectId}/${d.taskId}` : null;
}

export function draftTask(d: Pick<Draft, 'projectId' | 'taskId'>): TaskRef | null {
  return d.projectId && d.taskId ? { projectId: d.projectId, taskId: d.taskId } : null;
}

const span = (d: Pick<Draft, 'startedAt' | 'endedAt'>) => d.endedAt - d.startedAt;

export function draftMinutes(d: Pick<Draft, 'startedAt' | 'endedAt'>): number {
  return Math.round(span(d) / 60_000);
}

// Rounded once over the whole list.
export function draftsMinutes(drafts: readonly Pick<Draft, 'startedAt' | 'endedAt'>[]): number {
  return Math.round(drafts.reduce((sum, d) => sum + span(d), 0) / 60_000);
}

// Each draft rounded on its own, then added.
export function sumOfMinutes(drafts: readonly Pick<Draft, 'startedAt' | 'endedAt'>[]): number {
  return drafts.reduce((sum, d) => sum + draftMinutes(d), 0);
}

export const isOpen = (d: Pick<Draft, 'state'>) => d.state === 'open';
export const isAssignable = (d: Draft) => isOpen(d) && draftTask(d) !== null;

export function groupDrafts(drafts: readonly Draft[], splitKeys: ReadonlySet<string>): DraftItem[] {
  const sorted = [...drafts].sort((a, b) => a.startedAt - b.startedAt || a.id - b.id);
  const keyOf = (d: Draft): string | null => {
    const task = taskKey(d);
    if (d.state === 'open' && task !== null) return `open:${task}`;
    if (d.state === 'accepted' && d.entryId !== null && d.entryId !== undefined) return `entry:${d.entryId}`;
    return null;
  };
  const byKey = new Map<string, Draft[]>();
  for (const d of sorted) {
    const k = keyOf(d);
    if (k === null) continue;
    const list = byKey.get(k);
    if (list) list.push(d);
    else byKey.set(k, [d]);
  }
  const items: DraftItem[] = [];
  const met = new Set<string>();
  for (const d of sorted) {
    const k = keyOf(d);
    const members = k === null ? undefined : byKey.get(k);
    if (k === null || !members || members.length < 2) {
      items.push({ kind: 'single', key: `draft:${d.id}`, drafts: [d] });
      continue;
    }
    if (met.has(k)) continue;
    met.add(k);
    if (d.state === 'accepted') {
      items.push({ kind: 'accepted', key: `entry:${d.entryId}`, drafts: members });
    } else {
      const task = taskKey(d) as string;
      items.push({ kind: splitKeys.has(task) ? 'split' : 'group', key: task, drafts: members });
    }
  }
  return items;
}

function descriptionScore(d: Draft): number {
  const text = d.description.trim();
  if (text === '') return 0;
  if (d.commits.length > 0) return 4;
  if (text.startsWith('Work in ')) return 1;
  if (text.startsWith('Work on ')) return 2;
  return 3;
}

export function pickGroupDescription(drafts: readonly Draft[]): string {
  let best: Draft | null = null;
  let bestScore = -1;
  for (const d of drafts) {
    const score = descriptionScore(d);
    if (best === null || score > bestScore || (score === bestScore && span(d) > span(best))) {
      best = d;
      bestScore = score;
    }
  }
  return best ? best.description.trim() : '';
}

export function isAiEligible(drafts: readonly Draft[], rounding: number | null): boolean {
  const seconds = drafts.reduce((sum, d) => sum + span(d), 0) / 1000;
  if (seconds < shortEntryThreshold(rounding)) return false;
  if (drafts.some((d) => d.commits.length > 0 || d.kind === 'calendar')) return true;
  return new Set(drafts.flatMap((d) => d.titles)).size >= 2;
}

// "{n} to review", or "All caught up".
export function reviewCount(drafts: readonly Draft[]): string {
  const n = drafts.filter(isOpen).length;
  return n === 0 ? 'All caught up' : `${n} to review`;
}

// What "Accept all" sends, in list order: one list of draft ids per entry to make.
export function acceptAllCards(items: readonly DraftItem[]): Draft[][] {
  const cards: Draft[][] = [];
  for (const item of items) {
    if (item.kind === 'group') cards.push(item.drafts);
    else if (item.kind === 'single' && item.drafts[0] && isAssignable(item.drafts[0])) cards.push(item.drafts);
    else if (item.kind === 'split') for (const d of item.drafts) cards.push([d]);
  }
  return cards;
}

export function acceptAllLabel(drafts: readonly Draft[], items: readonly DraftItem[]): string {
  const assignable = drafts.filter(isAssignable);
  if (assignable.length > 0) {
    const count = items.reduce((n, item) => {
      if (item.kind === 'group') return n + 1;
      if (item.kind === 'single') return n + (item.drafts[0] && isAssignable(item.drafts[0]) ? 1 : 0);
      if (item.kind === 'split') return n + item.drafts.length;
      return n;
    }, 0);
    return `Accept ${count} · ${hoursMinutes(sumOfMinutes(assignable))}`;
  }
  return drafts.some(isOpen) ? 'Pick tasks to accept' : 'Nothing to accept';
}

// The units multi-select can tick: groups whole, split drafts one by one, open single drafts.
export interface SelectUnit {
  key: string;
  drafts: Draft[];
}

export function selectableUnits(items: readonly DraftItem[]): SelectUnit[] {
  const units: SelectUnit[] = [];
  for (const item of items) {
    if (item.kind === 'group') units.push({ key: item.key, drafts: item.drafts });
    else if (item.kind === 'split') for (const d of item.drafts) units.push({ key: `draft:${d.id}`, drafts: [d] });
    else if (item.kind === 'single' && item.drafts[0] && isOpen(item.drafts[0])) units.push({ key: item.key, drafts: item.drafts });
  }
  return units;
}

// The groups "Write all with AI" sends: groups whole, every other open draft alone, eligible ones only.
export function eligibleAiGroups(items: readonly DraftItem[], rounding: number | null): Draft[][] {
  const groups: Draft[][] = [];
  for (const item of items) {
    if (item.kind === 'group') groups.push(item.drafts);
    else for (const d of item.drafts) if (isOpen(d)) groups.push([d]);
  }
  return groups.filter((g) => isAiEligible(g, rounding));
}

// The draft whose card holds the picked one: the first of its item, or itself inside a split item.
export function cardDraftId(items: readonly DraftItem[], draftId: number): number | null {
  for (const item of items) {
    if (!item.drafts.some((d) => d.id === draftId)) continue;
    if (item.kind === 'split') return draftId;
    return item.drafts[0]?.id ?? null;
  }
  return null;
}

export const FIELD_LABELS: Record<RuleField, string> = {
  app: 'app',
  title: 'title',
  repo: 'repo',
  calendar: 'meetings named',
};

export const AI_NO_KEY = "AI is on, but there's no API key yet. Add your Anthropic key in Settings.";
