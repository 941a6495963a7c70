// The popover's home: the clock card, the week strip, the chosen day's entries and the push footer.
import type { ReactNode } from 'react';
import appIcon from '../assets/app-icon.png';
import { InlineEdit, SectionLabel, ViewFooter, ViewShell } from '../components/controls';
import { Icon } from '../components/icons';
import {
  WEEKDAYS, addDays, clockLong, clockShort, dateOfDay, dayBar, dayLabel, dayMonth, formatShortcutSymbols,
  hoursMinutes, localDay, taskOf, weekTotals, weekdayIndex, type DayCell,
} from '../lib/format';
import type { ReviewDraft } from '../lib/invoke';
import type { AppState, Dispatch, TaskRef } from '../state/types';
import { EntryList } from './EntryRow';
import { PushFooter } from './PushFooter';
import { XeroChip } from './XeroChip';

export interface TimerViewProps {
  state: AppState;
  nowMs: number;
  dispatch: Dispatch;
  onPickTask: () => void;
  onAssign: (localId: string) => void;
  onEditTime: (localId: string) => void;
  onDiscard: () => void;
  onPush: () => void;
  onReview: () => void;
  picked: number | null;
  onPick: (index: number | null) => void;
  nav: ReactNode;
  waiting: readonly Pick<ReviewDraft, 'startedAt' | 'endedAt'>[];
}

const LETTERS = ['M', 'T', 'W', 'T', 'F', 'S', 'S'];

// The week shown and the day chosen in it.
export function weekView(state: Pick<AppState, 'weekOffset' | 'timer' | 'entries'>, nowMs: number, picked: number | null) {
  const today = new Date(nowMs);
  const t = weekdayIndex(today);
  const offset = state.weekOffset;
  const thisWeek = offset === 0;
  const anchor = dateOfDay(addDays(today, -7 * offset));
  const chosenIndex = picked ?? t;
  const chosenDay = addDays(anchor, chosenIndex - t);
  const todayChosen = thisWeek && chosenIndex === t;
  const totals = weekTotals(state.entries, anchor);
  const running = state.timer !== null && thisWeek;
  if (running && state.timer) totals[t] = (totals[t] ?? 0) + Math.max(0, (nowMs - state.timer.startedAtMs) / 1000);
  const weekTotal = totals.reduce((a, b) => a + b, 0);
  const monday = addDays(anchor, -t);
  const label = offset === 0 ? 'This week' : offset === 1 ? 'Last week' : `Week of ${dayMonth(monday)}`;
  return { t, thisWeek, chosenIndex, chosenDay, todayChosen, totals, weekTotal, running, label };
}

function Cell({ cell }: { cell: DayCell }) {
  const look: Record<DayCell, string> = {
    filled: 'bg-tt-bar',
    partial: 'bg-tt-bar opacity-45',
    live: 'tt-blink bg-tt-live',
    empty: 'bg-tt-bar-empty',
  };
  return <span data-cell={cell} className={`block h-[5px] w-[9px] ${look[cell]}`} />;
}

function ClockCard({ state, nowMs, dispatch, onPickTask, onDiscard }: Pick<
  TimerViewProps, 'state' | 'nowMs' | 'dispatch' | 'onPickTask' | 'onDiscard'
>) {
  const timer = state.timer;
  const running = timer !== null;
  const task: TaskRef | null = timer ? timer.task : state.lastTask;
  const found = taskOf(state.projects, task);
  const elapsed = timer ? (nowMs - timer.startedAtMs) / 1000 : 0;
  const clockOn = () => dispatch({ type: 'clockOn', description: state.draft.trim(), task: state.lastTask });
  return (
    <section
      data-testid="clock-card"
      data-running={running ? 'true' : 'false'}
      className="mx-3 rounded-[10px] bg-tt-card px-3.5 pt-2.5 pb-3 text-tt-card-ink shadow-[3px_3px_0_var(--tt-card-shadow)]"
    >
      <div className="flex items-center gap-2 border-b-2 border-tt-card-divider pb-2">
        {running ? (
          <>
            <span className="tt-blink block size-[8px] bg-tt-live" />
            <span className="font-pixel text-[11px] tracking-[1px] text-tt-card-live-label">Clocked on</span>
          </>
        ) : (
          <>
            <span className="block size-[8px] bg-tt-card-muted opacity-70" />
            <span className="font-pixel text-[11px] tracking-[1px] text-tt-card-muted">Clocked off</span>
          </>
        )}
        <span className="flex-1" />
        {running && (
          <button
            type="button"
            aria-label="Discard timer"
            title="Discard this timer without saving the time"
            onClick={onDiscard}
            className="flex size-6 cursor-pointer items-center justify-center rounded-md text-tt-card-muted hover:bg-tt-card-chip hover:text-tt-card-ink"
          >
            <Icon name="bin" size={14} />
          </button>
        )}
        <span
          title="Clock on or off from anywhere"
          className="rounded-[5px] bg-tt-card-chip px-1.5 py-0.5 font-mono text-[10.5px] font-medium text-tt-card-legend"
        >
          {formatShortcutSymbols(state.shortcut)}
        </span>
      </div>

      <div className="mt-2.5">
        {running ? (
          <InlineEdit
            key={timer.description}
            value={timer.description}
            label="Description"
            placeholder="What are you working on?"
            onCommit={(text) => dispatch({ type: 'describeTimer', description: text })}
            className="text-[15px] font-medium text-tt-card-ink placeholder:text-tt-card-muted"
          />
        ) : (
          <label className="block">
            <span className="sr-only">Description</span>
            <input
              type="text"
              value={state.draft}
              placeholder="What are you working on?"
              title={state.draft === '' ? undefined : state.draft}
              onChange={(e) => dispatch({ type: 'setDraft', description: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') clockOn();
              }}
              className="w-full text-ellipsis rounded-md border-2 border-tt-card-input-line bg-tt-card-input px-2.5 py-1.5 text-[14px] text-tt-card-input-ink outline-none placeholder:text-tt-card-input-ink/50 focus:border-tt-focus"
            />
          </label>
        )}
      </div>

      <button
        type="button"
        onClick={onPickTask}
        className="mt-2 flex max-w-full cursor-pointer items-center gap-1.5 rounded-md bg-tt-card-chip px-2 py-1 text-left text-[12.5px] text-tt-card-ink hover:brightness-110"
      >
        <span className="block size-[9px] shrink-0 bg-tt-card-swatch" />
        {found ? (
          <span className="min-w-0 truncate" title={`${found.project.name} › ${found.task.name}`}>
            <b className="font-semibold">{found.project.name}</b>
            <span className="text-tt-card-muted"> › </span>
            {found.task.name}
          </span>
        ) : (
          <b className="font-semibold">Pick a Xero task</b>
        )}
        <Icon name="chevronDown" size={13} />
      </button>

      <div className="mt-1.5 flex items-center justify-between gap-2">
        <span data-testid="elapsed" className="font-digits text-[64px] leading-[0.9] tracking-[1px] tabular-nums">
          {clockLong(elapsed)}
        </span>
        {running ? (
          <button
            type="button"
            aria-label="Clock off"
            title="Clock off"
            onClick={() => dispatch({ type: 'clockOff' })}
            className="flex size-[54px] shrink-0 cursor-pointer items-center justify-center rounded-full bg-tt-live text-white shadow-[0_3px_0_var(--tt-card-shadow)] active:translate-y-px active:shadow-none"
          >
            <span className="block size-[16px] rounded-[2px] bg-current" />
          </button>
        ) : (
          <button
            type="button"
            aria-label="Clock on"
            title="Clock on"
            onClick={clockOn}
            className="flex size-[54px] shrink-0 cursor-pointer items-center justify-center rounded-full bg-tt-toggle-on pl-1 text-tt-toggle-on-ink shadow-[0_3px_0_var(--tt-card-shadow)] active:translate-y-px active:shadow-none"
          >
            <Icon name="play" size={20} />
          </button>
        )}
      </div>
    </section>
  );
}

export function TimerView(props: TimerViewProps) {
  const { state, nowMs, dispatch, picked, onPick, nav, waiting } = props;
  const week = weekView(state, nowMs, picked);
  const dayEntries = state.entries.filter((e) => e.date === week.chosenDay);
  const chosenTotal = week.totals[week.chosenIndex] ?? 0;
  const waitingMinutes = Math.round(waiting.reduce((sum, d) => sum + (d.endedAt - d.startedAt), 0) / 60000);
  const empty = week.todayChosen
    ? 'Nothing tracked yet today.'
    : week.thisWeek
      ? `Nothing tracked on ${WEEKDAYS[week.chosenIndex]}.`
      : 'Nothing tracked on this day.';
  const todayText = localDay(new Date(nowMs));

  return (
    <ViewShell>
      <header className="flex shrink-0 items-center gap-2 px-3 pt-3 pb-2.5">
        <img src={appIcon} alt="Ticktally" title="Ticktally" width={30} height={30} className="tt-pixelated size-[30px]" />
        <span className="flex-1" />
        <XeroChip state={state} nowMs={nowMs} onSync={() => dispatch({ type: 'sync' })} />
        {nav}
      </header>

      <div className="min-h-0 flex-1 overflow-y-auto pb-3">
        <ClockCard {...props} />

        <section className="mx-3 mt-4">
          <div className="flex items-center gap-1">
            <SectionLabel>{week.label}</SectionLabel>
            <button
              type="button"
              aria-label="Previous week"
              title="Previous week"
              onClick={() => {
                onPick(null);
                dispatch({ type: 'setWeek', offset: state.weekOffset + 1 });
              }}
              className="ml-1 flex size-6 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-surface hover:text-tt-ink"
            >
              <Icon name="chevronLeft" size={14} />
            </button>
            <button
              type="button"
              aria-label="Next week"
              title="Next week"
              disabled={week.thisWeek}
              onClick={() => {
                onPick(null);
                dispatch({ type: 'setWeek', offset: state.weekOffset - 1 });
              }}
              className="flex size-6 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-surface hover:text-tt-ink disabled:cursor-default disabled:opacity-35 disabled:hover:bg-transparent"
            >
              <Icon name="chevronRight" size={14} />
            </button>
            <span className="flex-1" />
            <span className="font-mono text-xs font-medium text-tt-ink">{hoursMinutes(week.weekTotal / 60)}</span>
          </div>
          <div
            role="group"
            aria-label={`This week: ${hoursMinutes(week.weekTotal / 60)}`}
            className="mt-2 grid grid-cols-7 gap-1"
          >
            {week.totals.map((seconds, i) => {
              const isToday = week.thisWeek && i === week.t;
              const chosen = i === week.chosenIndex;
              const total = hoursMinutes(seconds / 60);
              const cells = dayBar(seconds, week.running && isToday);
              return (
                <button
                  key={i}
                  type="button"
                  aria-label={`${WEEKDAYS[i]}: ${total}`}
                  title={total}
                  aria-pressed={chosen}
                  aria-current={isToday ? 'date' : undefined}
                  onClick={() => onPick(i === week.t || i === picked ? null : i)}
                  className={`flex cursor-pointer flex-col items-center gap-1.5 rounded-md pt-1.5 pb-1 ${
                    chosen ? 'bg-tt-surface' : 'hover:bg-tt-surface/60'
                  } ${chosen && !isToday ? 'ring-1 ring-tt-today' : ''}`}
                >
                  <span className="flex flex-col-reverse gap-[2px]">
                    {cells.map((cell, k) => (
                      <Cell key={k} cell={cell} />
                    ))}
                  </span>
                  <span
                    className={`px-1 font-pixel text-[10px] leading-[14px] ${
                      isToday ? 'rounded-[3px] bg-tt-today text-tt-today-ink' : 'text-tt-ink-muted'
                    }`}
                  >
                    {LETTERS[i]}
                  </span>
                </button>
              );
            })}
          </div>
        </section>

        {waiting.length > 0 && (
          <button
            type="button"
            onClick={props.onReview}
            className="mx-3 mt-3 flex w-[calc(100%-24px)] cursor-pointer items-center gap-2 rounded-lg border border-tt-line bg-tt-surface px-3 py-2 text-left text-[13px] text-tt-ink hover:border-tt-focus"
          >
            <Icon name="inbox" size={16} />
            <span className="flex-1">
              {waiting.length === 1 ? '1 draft to review today' : `${waiting.length} drafts to review today`}
            </span>
            <span className="font-mono text-xs text-tt-ink-muted">{hoursMinutes(waitingMinutes)}</span>
            <Icon name="arrowRight" size={14} />
          </button>
        )}

        <section className="mx-3 mt-4">
          <div className="flex items-center gap-2 border-b border-tt-line pb-1.5">
            <SectionLabel className="text-tt-brand-ink">
              {week.todayChosen ? `Today · ${dayLabel(todayText)}` : dayLabel(week.chosenDay)}
            </SectionLabel>
            {!week.todayChosen && (
              <button
                type="button"
                onClick={() => {
                  onPick(null);
                  dispatch({ type: 'setWeek', offset: 0 });
                }}
                className="cursor-pointer text-xs font-medium text-tt-brand-ink underline underline-offset-2"
              >
                Back to today
              </button>
            )}
            <span className="flex-1" />
            <span className="font-mono text-xs font-medium tabular-nums text-tt-ink">{clockShort(chosenTotal)}</span>
          </div>
          {dayEntries.length === 0 ? (
            <p className="m-0 py-6 text-center text-[13px] text-tt-ink-muted">{empty}</p>
          ) : (
            <EntryList
              key={week.chosenDay}
              entries={dayEntries}
              label="Entries"
              state={state}
              nowMs={nowMs}
              dispatch={dispatch}
              onAssign={props.onAssign}
              onEditTime={props.onEditTime}
            />
          )}
        </section>
      </div>

      <ViewFooter>
        <PushFooter state={state} nowMs={nowMs} dispatch={dispatch} onPush={props.onPush} />
      </ViewFooter>
    </ViewShell>
  );
}
