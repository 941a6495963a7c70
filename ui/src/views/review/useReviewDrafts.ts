// The review's data and its decisions: the shown day's drafts as the list's items, the rule offered after an
// accept, the descriptions typed into groups, the groups split apart and the AI write under way. Every
// draft operation runs through the day's hook, which reads the day again and tells the host afterwards.
import { useMemo, useState } from 'react';
import { commands, type ReviewDay } from '../../lib/invoke';
import { useReviewDay, useTrackingStatus, type TrackingStatusHook } from '../../state/tracking';
import type { AppState, TaskRef } from '../../state/types';
import type { CardAi, RuleOffer } from './cards';
import {
  AI_NO_KEY, acceptAllCards, draftTask, eligibleAiGroups, groupDrafts, isAiEligible, pickGroupDescription, type Draft,
  type DraftItem,
} from './model';

export interface ReviewActions {
  // Answers the failure's text, or null; a suggested rule is offered only after a successful accept.
  accept(card: readonly Draft[], description: string | null): Promise<string | null>;
  acceptAll(): Promise<void>;
  reopen(first: Draft): void;
  dismiss(card: readonly Draft[]): Promise<string | null>;
  retask(card: readonly Draft[], task: TaskRef | null): Promise<string | null>;
  edit(draft: Draft, description: string, task: TaskRef | null): Promise<string | null>;
  // Saves the rule offered at the card's first draft, on that draft's task.
  saveRule(first: Draft): Promise<void>;
  // `key` names what is being written ("all", a group's key or "draft:<id>") so only its button says so.
  write(key: string, groups: Draft[][]): Promise<void>;
  describe(key: string, text: string): void;
  split(key: string): void;
  combine(key: string): void;
}

// AI for the heading: whether it is on, why it cannot run (null when it can) and the groups "Write all" sends.
export interface ReviewAi {
  on: boolean;
  reason: string | null;
  groups: Draft[][];
}

export interface ReviewDrafts {
  day: ReviewDay<Draft> | null;
  drafts: Draft[];
  items: DraftItem[];
  error: string | null;
  clearError(): void;
  tracking: TrackingStatusHook;
  offers: Readonly<Record<number, RuleOffer>>;
  writingKey: string | null;
  ai: ReviewAi;
  aiFor(group: readonly Draft[]): CardAi | null;
  // A group's description: the text typed into it, else the best of its drafts'.
  descriptionOf(item: DraftItem): string;
  actions: ReviewActions;
}

export function useReviewDrafts(date: string, rounding: AppState['roundingMinutes'], onChanged?: () => void): ReviewDrafts {
  const review = useReviewDay(date, onChanged);
  const tracking = useTrackingStatus();
  const [offers, setOffers] = useState<Record<number, RuleOffer>>({});
  const [splitKeys, setSplitKeys] = useState<ReadonlySet<string>>(() => new Set());
  const [overrides, setOverrides] = useState<Record<string, string>>({});
  const [writingKey, setWritingKey] = useState<string | null>(null);

  const status = tracking.status;
  const drafts = review.day?.drafts ?? [];
  const items = useMemo(() => groupDrafts(drafts, splitKeys), [drafts, splitKeys]);
  const aiOn = status?.settings.ai.on === true;
  const aiReason = status?.ai === 'none' ? AI_NO_KEY : null;
  const ai: ReviewAi = { on: aiOn, reason: aiReason, groups: aiOn ? eligibleAiGroups(items, rounding) : [] };

  const aiFor = (group: readonly Draft[]): CardAi | null =>
    aiOn && isAiEligible(group, rounding) ? { reason: aiReason, busy: writingKey !== null } : null;

  const descriptionOf = (item: DraftItem) => overrides[item.key] ?? pickGroupDescription(item.drafts);

  const dropOffer = (draftId: number) =>
    setOffers((o) => {
      const { [draftId]: _, ...rest } = o;
      return rest;
    });

  const accept = async (card: readonly Draft[], description: string | null) => {
    const first = card[0];
    if (!first) return null;
    const failure = await review.run(() => commands.acceptDrafts(card.map((d) => d.id), description));
    if (failure === null) {
      const suggested = card.find((d) => d.suggestedRule && !d.rule)?.suggestedRule;
      if (suggested) setOffers((o) => ({ ...o, [first.id]: suggested }));
    }
    return failure;
  };

  // Accepts in list order, each awaited; the first failure stops the rest so nothing after it is sent.
  const acceptAll = async () => {
    const byDraft = new Map(items.filter((i) => i.kind === 'group').map((i) => [i.drafts[0]?.id, i]));
    for (const card of acceptAllCards(items)) {
      const group = card.length > 1 ? byDraft.get(card[0]?.id) : undefined;
      const failure = await accept(card, group ? descriptionOf(group) : null);
      if (failure !== null) return;
    }
  };

  const reopen = (first: Draft) => {
    dropOffer(first.id);
    void review.run(() => commands.reopenDraft(first.id));
  };

  const dismiss = (card: readonly Draft[]) =>
    review.run(async () => {
      for (const d of card) await commands.dismissDraft(d.id);
    });

  const retask = (card: readonly Draft[], task: TaskRef | null) =>
    review.run(async () => {
      for (const d of card) await commands.updateDraft(d.id, d.description, task?.projectId ?? null, task?.taskId ?? null);
    });

  const edit = (d: Draft, description: string, task: TaskRef | null) =>
    review.run(() => commands.updateDraft(d.id, description, task?.projectId ?? null, task?.taskId ?? null));

  const saveRule = async (first: Draft) => {
    const offer = offers[first.id];
    const task = draftTask(first);
    if (!offer || !task) return;
    const failure = await tracking.run(() => commands.addRule(offer.field, offer.pattern, task.projectId, task.taskId));
    if (failure === null) dropOffer(first.id);
  };

  const write = async (key: string, groups: Draft[][]) => {
    setWritingKey(key);
    await review.run(() => commands.describeDrafts(groups.map((g) => g.map((d) => d.id))));
    if (key === 'all') setOverrides({});
    else
      setOverrides((o) => {
        const { [key]: _, ...rest } = o;
        return rest;
      });
    setWritingKey(null);
  };

  const describe = (key: string, text: string) => setOverrides((o) => ({ ...o, [key]: text }));
  const split = (key: string) => setSplitKeys((old) => new Set(old).add(key));
  const combine = (key: string) =>
    setSplitKeys((old) => {
      const next = new Set(old);
      next.delete(key);
      return next;
    });

  return {
    day: review.day,
    drafts,
    items,
    error: review.error,
    clearError: review.clearError,
    tracking,
    offers,
    writingKey,
    ai,
    aiFor,
    descriptionOf,
    actions: { accept, acceptAll, reopen, dismiss, retask, edit, saveRule, write, describe, split, combine },
  };
}
