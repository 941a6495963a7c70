// One entry of a day: its description (edited in place), its task, duration, Xero status and actions.
import { InlineEdit } from '../components/controls';
import { Icon } from '../components/icons';
import { clockShort, taskLabel } from '../lib/format';
import type { AppState, EntryView } from '../state/types';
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
