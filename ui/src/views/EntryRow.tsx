// One entry of a day: its description (edited in place), its task, duration, Xero status and actions;
// and a day's list of them.
import { useEffect, useRef, useState } from 'react';
import { InlineEdit } from '../components/controls';
import { Icon } from '../components/icons';
import { clockShort, taskLabel } from '../lib/format';
import type { AppState, Dispatch, EntryView } from '../state/types';
import { entryStatusText } from './status';

export interface EntryRowProps {
  entry: EntryView;
  state: Pick<AppState, 'projects' | 'roundingMinutes'>;
  nowMs: number;
  onAssign: () => void;
  onEditTime: () => void;
  onDescribe: (text: string) => void;
  onResume: () => void;
}

export function EntryRow({ entry, state, nowMs, onAssign, onEditTime, onDescribe, onResume }: EntryRowProps) {
  const place = taskLabel(state.projects, entry.task);
  const status = entryStatusText(entry, state.roundingMinutes, nowMs);
  const duration = clockShort(entry.seconds);
  return (
    <li className="group flex items-center gap-2 border-t border-tt-line-soft py-2 pr-1 pl-0.5 first:border-t-0">
      <div className="min-w-0 flex-1">
        <InlineEdit
          key={entry.description}
          value={entry.description}
          placeholder="No description"
          label={`Description for ${entry.description || 'entry'}`}
          onCommit={onDescribe}
          className="text-[13.5px] font-medium text-tt-ink placeholder:font-normal placeholder:text-tt-ink-muted"
        />
        {place !== null ? (
          <div className="truncate text-xs text-tt-ink-muted" title={place}>
            {place}
          </div>
        ) : (
          <button
            type="button"
            onClick={onAssign}
            className="mt-0.5 inline-flex cursor-pointer items-center gap-1 text-xs font-medium text-tt-warn hover:underline"
          >
            <Icon name="alert" size={12} />
            Assign a Xero task
          </button>
        )}
      </div>
      <span
        className={`font-mono text-[13px] tabular-nums text-tt-ink ${entry.edited ? 'underline decoration-dotted underline-offset-[3px]' : ''}`}
        title={entry.edited ? 'Time edited; open the entry to undo' : undefined}
      >
        {duration}
      </span>
      {status === null ? (
        <span role="img" aria-label="In Xero" title="In Xero" className="flex size-4 items-center justify-center text-tt-ok">
          <Icon name="check" size={14} strokeWidth={2.5} />
        </span>
      ) : (
        <span
          role="img"
          aria-label={status}
          title={status}
          className={`flex size-4 items-center justify-center ${entry.sync === 'failed' ? 'text-tt-warn' : 'text-tt-ink-muted'}`}
        >
          <span className="block size-[9px] rounded-full border-[1.5px] border-current" />
        </span>
      )}
      <button
        type="button"
        aria-label={`Edit entry, ${duration}`}
        title="Edit entry"
        onClick={onEditTime}
        className="flex size-7 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-surface hover:text-tt-ink"
      >
        <Icon name="pencil" size={14} />
      </button>
      <button
        type="button"
        aria-label={`Resume ${entry.description}`}
        title="Resume"
        onClick={onResume}
        className="flex size-7 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-surface hover:text-tt-ink"
      >
        <Icon name="play" size={11} />
      </button>
    </li>
  );
}

// A day can hold many entries; laying out and painting all of them makes showing the window slow. The
// list holds the rows that fit on screen and more as a scroll comes near them, with the space of the
// rest kept so the scroll bar is right from the start.
export const FIRST_ROWS = 12;
const MORE_ROWS = 30;
const ROW_HEIGHT_PX = 57;

export interface EntryListProps {
  entries: EntryView[];
  label: string;
  state: Pick<AppState, 'projects' | 'roundingMinutes'>;
  nowMs: number;
  dispatch: Dispatch;
  onAssign: (localId: string) => void;
  onEditTime: (localId: string) => void;
}

// The element that scrolls the node: the margin of an observer reaches past the viewport only, not past
// the clip of a scrolling ancestor, so rows are added ahead of a scroll only when that ancestor is the root.
function scroller(node: HTMLElement): HTMLElement | null {
  for (let up = node.parentElement; up; up = up.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(up).overflowY)) return up;
  }
  return null;
}

export function EntryList({ entries, label, state, nowMs, dispatch, onAssign, onEditTime }: EntryListProps) {
  const [shown, setShown] = useState(() =>
    typeof IntersectionObserver !== 'undefined' ? FIRST_ROWS : Number.POSITIVE_INFINITY);
  const rest = useRef<HTMLLIElement>(null);
  const waiting = Math.max(0, entries.length - shown);

  useEffect(() => {
    const node = rest.current;
    if (!node || waiting === 0) return undefined;
    const watch = new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting)) setShown((n) => n + MORE_ROWS);
    }, { root: scroller(node), rootMargin: '600px 0px' });
    watch.observe(node);
    return () => watch.disconnect();
  }, [waiting, shown]);

  return (
    <ul className="m-0 list-none p-0" aria-label={label}>
      {entries.slice(0, shown).map((entry) => (
        <EntryRow
          key={entry.localId}
          entry={entry}
          state={state}
          nowMs={nowMs}
          onAssign={() => onAssign(entry.localId)}
          onEditTime={() => onEditTime(entry.localId)}
          onDescribe={(text) => dispatch({ type: 'describe', localId: entry.localId, description: text })}
          onResume={() => dispatch({ type: 'clockOn', description: entry.description, task: entry.task })}
        />
      ))}
      {waiting > 0 && <li ref={rest} aria-hidden="true" style={{ height: waiting * ROW_HEIGHT_PX }} />}
    </ul>
  );
}
