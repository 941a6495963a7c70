// "PUSH TO XERO": send chosen unpushed entries by hand and keep what went on screen as "In Xero".
import { useState, type ReactNode } from 'react';
import { clockShort } from '../lib/format';
import { Button, MiniDots, SectionLabel, ViewFooter, ViewHeader, ViewShell } from './controls';
import { Icon } from './icons';
import {
  dayLabel,
  hoursMinutes,
  roundedMinutes,
  shortEntryLabel,
  shortEntryThreshold,
  taskLabel,
  type AppState,
  type EntryView,
  type PushResult,
} from './picker-model';

export type PushState = Pick<AppState, 'unsynced' | 'projects' | 'roundingMinutes' | 'connection' | 'xeroUserName'>;

export function isShort(entry: EntryView, rounding: number | null): boolean {
  return entry.seconds < shortEntryThreshold(rounding);
}

// Ordinary entries start ticked and short ones unticked; a flip in `toggled` turns either round.
export function isTicked(entry: EntryView, rounding: number | null, toggled: ReadonlySet<string>): boolean {
  return toggled.has(entry.localId) === isShort(entry, rounding);
}

export function totalMinutes(entries: readonly EntryView[], rounding: number | null): number {
  return entries.reduce((sum, e) => sum + roundedMinutes(e.seconds, rounding), 0);
}

// The entries a press of the push button sends: placed, ticked and not sent during this visit.
export function toPush(
  state: PushState,
  toggled: ReadonlySet<string>,
  sent: readonly EntryView[],
): EntryView[] {
  const sentIds = new Set(sent.map((e) => e.localId));
  return state.unsynced.filter(
    (e) =>
      !sentIds.has(e.localId) &&
      taskLabel(state.projects, e.task) !== null &&
      isTicked(e, state.roundingMinutes, toggled),
  );
}

export function pushLabel(entries: readonly EntryView[], rounding: number | null, retry: boolean): string {
  const base =
    entries.length === 0
      ? 'Nothing selected'
      : `Push ${entries.length} ${entries.length === 1 ? 'entry' : 'entries'} · ${hoursMinutes(totalMinutes(entries, rounding))}`;
  return retry ? `Retry · ${base}` : base;
}

export interface PushViewProps {
  state: PushState;
  onPush: (localIds: string[]) => Promise<PushResult | null>;
  onAssign: (localId: string) => void;
  onEdit: (localId: string) => void;
  onDone: () => void;
  nav?: ReactNode;
}

export function PushView({ state, onPush, onAssign, onEdit, onDone, nav }: PushViewProps) {
  const [toggled, setToggled] = useState<ReadonlySet<string>>(() => new Set());
  const [pushing, setPushing] = useState(false);
  const [sent, setSent] = useState<EntryView[]>([]);
  const [failures, setFailures] = useState<Record<string, string>>({});

  const rounding = state.roundingMinutes;
  const sentIds = new Set(sent.map((e) => e.localId));
  const shown = [...sent, ...state.unsynced.filter((e) => !sentIds.has(e.localId))];
  const dates = [...new Set(shown.map((e) => e.date))].sort().reverse();
  const pending = toPush(state, toggled, sent);
  const retry = Object.keys(failures).length > 0;
  const connected = state.connection === 'connected';

  const toggle = (localId: string) =>
    setToggled((old) => {
      const next = new Set(old);
      if (!next.delete(localId)) next.add(localId);
      return next;
    });

  const push = async () => {
    if (pending.length === 0 || pushing) return;
    const batch = pending;
    setPushing(true);
    const result = await onPush(batch.map((e) => e.localId));
    setPushing(false);
    if (result === null) return;
    const pushed = new Set(result.pushed);
    setSent((old) => [...old, ...batch.filter((e) => pushed.has(e.localId))]);
    setFailures(result.failed);
  };

  return (
    <ViewShell>
      <ViewHeader title="PUSH TO XERO" onBack={onDone} nav={nav} />

      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3.5 pb-3">
        <div className="flex items-end gap-3 rounded-[14px] bg-tt-card p-4 text-tt-card-ink shadow-[2px_2px_0_var(--tt-card-shadow)]">
          <div className="flex-1">
            <SectionLabel className="text-tt-card-muted">{sent.length > 0 ? 'Sent to Xero' : 'Ready to send'}</SectionLabel>
            <div data-testid="push-total" className="font-digits text-[46px] leading-none whitespace-nowrap tabular-nums">
              {hoursMinutes(totalMinutes(sent.length > 0 ? sent : pending, rounding))}
            </div>
          </div>
          <div className="flex flex-col items-end gap-0.5 text-right text-xs text-tt-card-muted">
            <span>{rounding ? `Rounded to nearest ${rounding} min` : 'Rounded to the minute'}</span>
            <span>{`Xero user: ${state.xeroUserName ?? 'not matched'}`}</span>
          </div>
        </div>

        {shown.length === 0 ? (
          <p className="m-0 text-sm text-tt-ink-muted">Everything is already in Xero.</p>
        ) : (
          dates.map((date) => (
            <section key={date} className="flex flex-col gap-1.5">
              <SectionLabel>{dayLabel(date)}</SectionLabel>
              <ul className="m-0 flex list-none flex-col gap-1.5 p-0">
                {shown
                  .filter((e) => e.date === date)
                  .map((entry) => (
                    <PushRow
                      key={entry.localId}
                      entry={entry}
                      place={taskLabel(state.projects, entry.task)}
                      rounding={rounding}
                      done={sentIds.has(entry.localId)}
                      error={
                        failures[entry.localId] ?? (entry.sync === 'failed' ? entry.lastError : null) ?? null
                      }
                      ticked={isTicked(entry, rounding, toggled)}
                      disabled={pushing}
                      onToggle={() => toggle(entry.localId)}
                      onAssign={() => onAssign(entry.localId)}
                      onEdit={() => onEdit(entry.localId)}
                    />
                  ))}
              </ul>
            </section>
          ))
        )}
      </div>

      <ViewFooter className="flex flex-col gap-2">
        {sent.length > 0 && !retry ? (
          <Button variant="teal" className="w-full" onClick={onDone}>
            Done
          </Button>
        ) : (
          <>
            <Button
              variant="primary"
              className="w-full"
              disabled={pending.length === 0 || pushing || !connected}
              aria-busy={pushing || undefined}
              onClick={() => void push()}
            >
              {pushing ? (
                <>
                  <MiniDots />
                  Pushing
                </>
              ) : (
                <>
                  {pushLabel(pending, rounding, retry)}
                  <Icon name="arrowRight" />
                </>
              )}
            </Button>
            <p className="m-0 text-center text-xs text-tt-ink-muted">
              {connected
                ? 'Each entry lands in Xero Projects as a time entry on its task.'
                : 'Connect to Xero in Settings to push. Your entries are saved on this computer.'}
            </p>
          </>
        )}
      </ViewFooter>
    </ViewShell>
  );
}

export interface PushRowProps {
  entry: EntryView;
  place: string | null;
  rounding: number | null;
  done: boolean;
  error: string | null;
  ticked: boolean;
  disabled: boolean;
  onToggle: () => void;
  onAssign: () => void;
  onEdit: () => void;
}

export function PushRow({ entry, place, rounding, done, error, ticked, disabled, onToggle, onAssign, onEdit }: PushRowProps) {
  const d = entry.description || 'No description';
  const u = hoursMinutes(roundedMinutes(entry.seconds, rounding));
  const row = 'flex items-start gap-3 rounded-lg border border-tt-line-soft bg-tt-surface px-3 py-2.5';

  if (done) {
    return (
      <li className={row} data-testid={`push-row-${entry.localId}`}>
        <span className="tt-pop mt-0.5 text-tt-ok">
          <Icon name="check" />
        </span>
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-sm">{d}</span>
          <span className="truncate text-xs text-tt-ok">{`In Xero · ${place ?? ''}`}</span>
        </span>
        <span className="font-mono text-sm">{u}</span>
      </li>
    );
  }

  return (
    <li className={row} data-testid={`push-row-${entry.localId}`}>
      {place !== null ? (
        <input
          type="checkbox"
          aria-label={`Push ${d}`}
          checked={ticked}
          disabled={disabled}
          onChange={onToggle}
          className="mt-1 size-4 shrink-0 cursor-pointer accent-tt-focus"
        />
      ) : (
        <span aria-hidden="true" className="mt-1 size-4 shrink-0 rounded-sm border border-dashed border-tt-line" />
      )}
      <button
        type="button"
        aria-label={`Edit ${d}`}
        title={entry.description || undefined}
        disabled={disabled}
        onClick={onEdit}
        className="flex min-w-0 flex-1 cursor-pointer flex-col items-start gap-0.5 text-left text-tt-ink"
      >
        <span className="w-full truncate text-sm">{d}</span>
        {place !== null ? (
          <span className="w-full truncate text-xs text-tt-ink-muted">{place}</span>
        ) : (
          <span className="text-xs text-tt-warn">No Xero task yet</span>
        )}
        {place !== null && entry.seconds < shortEntryThreshold(rounding) && (
          <span className="text-xs text-tt-warn">{`${shortEntryLabel(rounding)}. Tick it to send as ${u}`}</span>
        )}
        {error !== null && (
          <span title={error} className="w-full text-xs whitespace-normal text-tt-warn [overflow-wrap:anywhere]">
            {`Not sent: ${error}`}
          </span>
        )}
      </button>
      {place !== null ? (
        <span className="flex flex-col items-end">
          <span className="font-mono text-sm">{u}</span>
          <span className="font-mono text-[11px] text-tt-ink-muted">{clockShort(entry.seconds)}</span>
        </span>
      ) : (
        <button
          type="button"
          onClick={onAssign}
          className="cursor-pointer rounded-md bg-tt-warn-fill px-2.5 py-1 text-xs font-semibold text-tt-accent-ink"
        >
          Assign
        </button>
      )}
    </li>
  );
}
