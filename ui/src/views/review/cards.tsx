// The cards of the review's list: one draft, or drafts of one task that become one entry. The cards keep
// no data of their own; every decision goes back through a callback. Outside text (titles, commits,
// sources) is only ever rendered as text.
import type { ReactNode } from 'react';
import { InlineEdit } from '../../components/controls';
import { Icon } from '../../components/icons';
import { TaskSelect } from '../../components/task-select';
import { hoursMinutes, taskOf, timeOfDay } from '../../lib/format';
import type { AppState, TaskRef } from '../../state/types';
import { FIELD_LABELS, draftMinutes, draftTask, draftsMinutes, type Draft, type DraftItem } from './model';
import type { RuleField } from '../../lib/invoke';

export type CardState = Pick<AppState, 'projects'>;

export interface RuleOffer {
  field: RuleField;
  pattern: string;
}

// The AI control of a card: absent, or shown with the reason it cannot be used (null when it can).
export interface CardAi {
  reason: string | null;
  busy: boolean;
}

const CARD = 'rounded-lg border border-tt-line-soft bg-tt-surface px-3 py-2.5';
const ICON_BUTTON =
  'flex size-7 shrink-0 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-bg-sunken hover:text-tt-ink disabled:cursor-default disabled:opacity-50';

function named(description: string, fallback = 'draft'): string {
  return description.trim() === '' ? fallback : description;
}

function UndoLink({ onUndo }: { onUndo: () => void }) {
  return (
    <button type="button" onClick={onUndo} className="shrink-0 cursor-pointer text-xs font-semibold text-tt-ink underline underline-offset-2">
      Undo
    </button>
  );
}

export function RuleOfferLine({ offer, task, state, onSaveRule }: {
  offer: RuleOffer; task: TaskRef | null; state: CardState; onSaveRule: () => void;
}) {
  const found = taskOf(state.projects, task);
  if (!found) return null;
  return (
    <div className="mt-2 flex items-center gap-2 rounded-md bg-tt-bg-sunken px-2.5 py-1.5 text-xs text-tt-ink">
      <span className="min-w-0 flex-1 [overflow-wrap:anywhere]">
        {`Always put ${FIELD_LABELS[offer.field]} `}
        <span className="font-mono">{offer.pattern}</span>
        {` on ${found.project.name} › ${found.task.name}?`}
      </span>
      <button
        type="button"
        onClick={onSaveRule}
        className="shrink-0 cursor-pointer rounded-md bg-tt-teal px-2 py-1 font-semibold text-tt-teal-ink"
      >
        Save rule
      </button>
    </div>
  );
}

function AiButton({ ai, writing, description, onWrite }: {
  ai: CardAi; writing: boolean; description: string; onWrite: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={`Write a description for ${named(description)} with AI`}
      title={ai.reason ?? 'Write this description with AI'}
      disabled={ai.reason !== null || ai.busy}
      onClick={onWrite}
      className="inline-flex shrink-0 cursor-pointer items-center gap-1 rounded-md px-1.5 py-0.5 text-xs text-tt-focus hover:bg-tt-bg-sunken disabled:cursor-default disabled:opacity-50"
    >
      <Icon name="sparkle" size={12} />
      {writing ? 'Writing…' : 'AI'}
    </button>
  );
}

function Sources({ sources, commits }: { sources: string; commits: readonly string[] }) {
  return (
    <>
      {sources !== '' && <div className="truncate text-xs text-tt-ink-muted" title={sources}>{sources}</div>}
      {commits.length > 0 && (
        <div className="text-xs text-tt-ink-muted" title={commits.join('\n')}>
          {commits.length === 1 ? '1 commit' : `${commits.length} commits`}
        </div>
      )}
    </>
  );
}

function DecisionRow({ task, description, state, canAccept, onTask, onDismiss, onAccept }: {
  task: TaskRef | null; description: string; state: CardState; canAccept: boolean;
  onTask: (task: TaskRef | null) => void; onDismiss: () => void; onAccept: () => void;
}) {
  const name = named(description);
  return (
    <div className="mt-2 flex items-center gap-1.5">
      <TaskSelect
        projects={state.projects}
        value={task}
        label={`Task for ${name}`}
        onChange={onTask}
        className="min-w-0 flex-1 py-1 text-xs"
      />
      <button type="button" aria-label={`Dismiss ${name}`} title="Dismiss" onClick={onDismiss} className={ICON_BUTTON}>
        <Icon name="cross" size={14} />
      </button>
      <button
        type="button"
        aria-label={`Accept ${name}`}
        title={canAccept ? 'Accept' : 'Pick a Xero task first'}
        disabled={!canAccept}
        onClick={onAccept}
        className="flex h-7 shrink-0 cursor-pointer items-center gap-1 rounded-md bg-tt-teal px-2 text-xs font-semibold text-tt-teal-ink disabled:cursor-default disabled:opacity-40"
      >
        <Icon name="check" size={13} strokeWidth={2.5} />
        Accept
      </button>
    </div>
  );
}

function AcceptedCard({ description, extra, minutes, onUndo, children }: {
  description: string; extra?: string; minutes: number; onUndo: () => void; children?: ReactNode;
}) {
  return (
    <div className={CARD}>
      <div className="flex items-center gap-2">
        <span className="text-tt-ok">
          <Icon name="check" size={14} strokeWidth={2.5} />
        </span>
        <span className="min-w-0 flex-1 truncate text-sm text-tt-ink" title={description}>
          {description || 'No description'}
        </span>
        {extra !== undefined && <span className="shrink-0 text-xs text-tt-ink-muted">{extra}</span>}
        <span className="shrink-0 font-mono text-xs text-tt-ink-muted">{hoursMinutes(minutes)}</span>
        <UndoLink onUndo={onUndo} />
      </div>
      {children}
    </div>
  );
}

export interface DraftCardProps {
  draft: Draft;
  state: CardState;
  offer: RuleOffer | null;
  ai: CardAi | null;
  writing: boolean;
  onAccept: () => void;
  onDismiss: () => void;
  onUndo: () => void;
  onEdit: (description: string, task: TaskRef | null) => void;
  onSaveRule: () => void;
  onWrite: () => void;
}

export function DraftCard({ draft, state, offer, ai, writing, onAccept, onDismiss, onUndo, onEdit, onSaveRule, onWrite }: DraftCardProps) {
  const d = hoursMinutes(draftMinutes(draft));
  const task = draftTask(draft);
  if (draft.state === 'accepted') {
    return (
      <AcceptedCard description={draft.description} minutes={draftMinutes(draft)} onUndo={onUndo}>
        {offer && <RuleOfferLine offer={offer} task={task} state={state} onSaveRule={onSaveRule} />}
      </AcceptedCard>
    );
  }
  if (draft.state === 'dismissed') {
    return (
      <div className="flex items-center gap-2 rounded-lg border border-dashed border-tt-line px-3 py-2">
        <span className="min-w-0 flex-1 truncate text-sm text-tt-ink-muted line-through">{draft.description || 'No description'}</span>
        <span className="shrink-0 font-mono text-xs text-tt-ink-muted">{d}</span>
        <UndoLink onUndo={onUndo} />
      </div>
    );
  }
  return (
    <div className={CARD}>
      <div className="flex items-center gap-2 text-xs text-tt-ink-muted">
        <span className="font-mono">{`${timeOfDay(draft.startedAt)} – ${timeOfDay(draft.endedAt)}`}</span>
        <span className="flex-1" />
        {ai && <AiButton ai={ai} writing={writing} description={draft.description} onWrite={onWrite} />}
        <span className="font-mono text-tt-ink">{d}</span>
      </div>
      <InlineEdit
        key={draft.description}
        value={draft.description}
        placeholder="What was this?"
        label={`Description for ${named(draft.description)}`}
        onCommit={(text) => onEdit(text, task)}
        className="mt-1 text-[13.5px] font-medium text-tt-ink placeholder:font-normal placeholder:text-tt-ink-muted"
      />
      <Sources sources={draft.sources} commits={draft.commits} />
      <DecisionRow
        task={task}
        description={draft.description}
        state={state}
        canAccept={task !== null}
        onTask={(next) => onEdit(draft.description, next)}
        onDismiss={onDismiss}
        onAccept={onAccept}
      />
      <div className={`mt-1.5 text-[11.5px] ${draft.rule ? 'text-tt-ink-muted' : 'text-tt-warn'}`}>
        {draft.rule
          ? `Matched rule: ${draft.rule}`
          : task
            ? 'No rule matched, best guess. Accepting offers to save a rule.'
            : 'No rule matched. Pick a task; accepting offers to save a rule.'}
      </div>
    </div>
  );
}

// The distinct source labels of several drafts, in order of first appearance.
export function groupSources(drafts: readonly Draft[]): string {
  const seen: string[] = [];
  for (const d of drafts)
    for (const label of d.sources.split(', ')) if (label.trim() !== '' && !seen.includes(label)) seen.push(label);
  return seen.join(', ');
}

export interface DraftGroupCardProps {
  item: DraftItem;
  state: CardState;
  description: string;
  offer: RuleOffer | null;
  ai: CardAi | null;
  writing: boolean;
  onDescription: (text: string) => void;
  onTask: (task: TaskRef | null) => void;
  onAccept: () => void;
  onDismiss: () => void;
  onSplit: () => void;
  onUndo: () => void;
  onSaveRule: () => void;
  onWrite: () => void;
}

export function DraftGroupCard({
  item, state, description, offer, ai, writing, onDescription, onTask, onAccept, onDismiss, onSplit, onUndo, onSaveRule, onWrite,
}: DraftGroupCardProps) {
  const first = item.drafts[0];
  const last = item.drafts[item.drafts.length - 1];
  if (!first || !last) return null;
  const m = draftsMinutes(item.drafts);
  const n = item.drafts.length;
  const task = draftTask(first);
  if (item.kind === 'accepted') {
    return (
      <AcceptedCard description={description} extra={`${n} combined`} minutes={m} onUndo={onUndo}>
        {offer && <RuleOfferLine offer={offer} task={task} state={state} onSaveRule={onSaveRule} />}
      </AcceptedCard>
    );
  }
  return (
    <div className={CARD}>
      <div className="flex items-center gap-2 text-xs text-tt-ink-muted">
        <span className="font-mono">{`${timeOfDay(first.startedAt)} – ${timeOfDay(last.endedAt)}`}</span>
        <button
          type="button"
          title="Send these to Xero as separate entries"
          onClick={onSplit}
          className="cursor-pointer rounded px-1 hover:text-tt-ink hover:underline"
        >
          {`${n} combined · Split`}
        </button>
        <span className="flex-1" />
        {ai && <AiButton ai={ai} writing={writing} description={description} onWrite={onWrite} />}
        <span className="font-mono text-tt-ink">{hoursMinutes(m)}</span>
      </div>
      <InlineEdit
        key={description}
        value={description}
        placeholder="What was this?"
        label={`Description for ${named(description)}`}
        onCommit={onDescription}
        className="mt-1 text-[13.5px] font-medium text-tt-ink placeholder:font-normal placeholder:text-tt-ink-muted"
      />
      <Sources sources={groupSources(item.drafts)} commits={item.drafts.flatMap((d) => d.commits)} />
      <DecisionRow
        task={task}
        description={description}
        state={state}
        canAccept
        onTask={onTask}
        onDismiss={onDismiss}
        onAccept={onAccept}
      />
      <div className="mt-1.5 text-[11.5px] text-tt-ink-muted">One Xero entry, rounded once. Split to send them separately.</div>
    </div>
  );
}

// The switch of the review's header: "Paused", "Off hours" or "Watching" before a small track.
export function WatchingSwitch({ on, offHours, onChange }: { on: boolean; offHours: boolean; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label="Watching"
      onClick={() => onChange(!on)}
      className="inline-flex shrink-0 cursor-pointer items-center gap-1.5 rounded-full px-1.5 py-1 text-xs text-tt-ink-muted hover:bg-tt-surface"
    >
      <span>{!on ? 'Paused' : offHours ? 'Off hours' : 'Watching'}</span>
      <span className={`relative h-[14px] w-[24px] rounded-full transition-colors ${on ? 'bg-tt-teal' : 'bg-tt-line'}`}>
        <span className={`absolute top-[2px] size-[10px] rounded-full bg-white transition-[left] ${on ? 'left-[12px]' : 'left-[2px]'}`} />
      </span>
    </button>
  );
}
