// The review's list: one entry per item, a card for a draft or for a task's drafts taken together, with a
// tick box in multi-select. A split group lists its drafts one by one under a link that combines them again.
import type { ReactNode } from 'react';
import type { AppState } from '../../state/types';
import { DraftCard, DraftGroupCard, type CardAi, type RuleOffer } from './cards';
import { LINK } from './classes';
import { pickGroupDescription, type Draft, type DraftItem } from './model';
import type { ReviewActions } from './useReviewDrafts';
import type { Selection } from './useSelection';

const RING = 'rounded-lg ring-2 ring-tt-brand-ink';

export interface DraftListProps {
  items: readonly DraftItem[];
  state: Pick<AppState, 'projects' | 'entries'>;
  offers: Readonly<Record<number, RuleOffer>>;
  writingKey: string | null;
  // The draft whose card is ringed, picked on the timeline.
  highlight: number | null;
  aiFor: (group: readonly Draft[]) => CardAi | null;
  descriptionOf: (item: DraftItem) => string;
  ticks: Pick<Selection, 'canTick' | 'selected' | 'toggle'>;
  actions: Omit<ReviewActions, 'acceptAll'>;
}

type EntryProps = Omit<DraftListProps, 'items'>;

export function DraftList({ items, ...entry }: DraftListProps) {
  return (
    <ul className="m-0 flex list-none flex-col gap-2 p-0">
      {items.map((item) => (
        <ItemEntry key={item.key} item={item} {...entry} />
      ))}
    </ul>
  );
}

function ItemEntry({ item, ...entry }: EntryProps & { item: DraftItem }) {
  const { state, highlight, ticks, actions } = entry;
  const first = item.drafts[0];
  if (!first) return null;
  let body: ReactNode;
  if (item.kind === 'single') {
    body = (
      <div className="flex items-start gap-2">
        <TickBox ticks={ticks} tickKey={item.key} description={first.description} />
        <div className="min-w-0 flex-1">
          <OneDraft draft={first} {...entry} />
        </div>
      </div>
    );
  } else if (item.kind === 'split') {
    body = (
      <div className="flex flex-col gap-1.5">
        <button type="button" onClick={() => actions.combine(item.key)} className={`self-start ${LINK} underline`}>
          {`Combine these ${item.drafts.length} into one entry`}
        </button>
        {item.drafts.map((d) => (
          <div
            key={d.id}
            id={d === first ? undefined : `draft-${d.id}`}
            className={`flex items-start gap-2 ${highlight === d.id && d !== first ? RING : ''}`}
          >
            <TickBox ticks={ticks} tickKey={`draft:${d.id}`} description={d.description} />
            <div className="min-w-0 flex-1">
              <OneDraft draft={d} {...entry} />
            </div>
          </div>
        ))}
      </div>
    );
  } else {
    const accepted = item.kind === 'accepted';
    const entryText = accepted ? state.entries.find((e) => e.localId === String(first.entryId))?.description : undefined;
    const description = accepted ? entryText || pickGroupDescription(item.drafts) : entry.descriptionOf(item);
    body = (
      <div className="flex items-start gap-2">
        <TickBox ticks={ticks} tickKey={item.key} description={description} />
        <div className="min-w-0 flex-1">
          <GroupDraft item={item} first={first} description={description} accepted={accepted} {...entry} />
        </div>
      </div>
    );
  }
  return (
    <li id={`draft-${first.id}`} className={`scroll-my-2 ${highlight === first.id ? RING : ''}`}>
      {body}
    </li>
  );
}

function OneDraft({ draft: d, state, offers, writingKey, aiFor, actions }: EntryProps & { draft: Draft }) {
  return (
    <DraftCard
      draft={d}
      state={state}
      offer={offers[d.id] ?? null}
      ai={d.state === 'open' ? aiFor([d]) : null}
      writing={writingKey === `draft:${d.id}`}
      onAccept={() => void actions.accept([d], null)}
      onDismiss={() => void actions.dismiss([d])}
      onUndo={() => actions.reopen(d)}
      onEdit={(description, task) => void actions.edit(d, description, task)}
      onSaveRule={() => void actions.saveRule(d)}
      onWrite={() => void actions.write(`draft:${d.id}`, [[d]])}
    />
  );
}

function GroupDraft({ item, first, description, accepted, state, offers, writingKey, aiFor, actions }: EntryProps & {
  item: DraftItem; first: Draft; description: string; accepted: boolean;
}) {
  return (
    <DraftGroupCard
      item={item}
      state={state}
      description={description}
      offer={offers[first.id] ?? null}
      ai={accepted ? null : aiFor(item.drafts)}
      writing={writingKey === item.key}
      onDescription={(text) => actions.describe(item.key, text)}
      onTask={(task) => void actions.retask(item.drafts, task)}
      onAccept={() => void actions.accept(item.drafts, description)}
      onDismiss={() => void actions.dismiss(item.drafts)}
      onSplit={() => actions.split(item.key)}
      onUndo={() => actions.reopen(first)}
      onSaveRule={() => void actions.saveRule(first)}
      onWrite={() => void actions.write(item.key, [item.drafts])}
    />
  );
}

// Only units multi-select can take get a box; it is named by the description, else by what it ticks.
function TickBox({ ticks, tickKey, description }: {
  ticks: EntryProps['ticks']; tickKey: string; description: string;
}) {
  if (!ticks.canTick(tickKey)) return null;
  return (
    <input
      type="checkbox"
      aria-label={`Select ${description.trim() !== '' ? description : tickKey.startsWith('draft:') ? 'draft' : 'drafts'}`}
      checked={ticks.selected.has(tickKey)}
      onChange={() => ticks.toggle(tickKey)}
      className="mt-3 size-4 shrink-0 cursor-pointer accent-tt-focus"
    />
  );
}
