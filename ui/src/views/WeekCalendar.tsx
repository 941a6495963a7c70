// The workspace's week: seven day columns on a 24-hour grid, with the entries, the running timer and the
// calendar's meetings as blocks. A click on empty grid adds past time there.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type RefObject } from 'react';
import { Icon } from '../components/icons';
import { clockShort, dateOfDay, localDay, taskLabel, taskOf, timeOfDay, weekMonday, addDays } from '../lib/format';
import { commands } from '../lib/invoke';
import type { AppState, Dispatch, EntryView } from '../state/types';
import {
  blockFit, blockHeight, blockPadPx, blockPosition, blockWidthPx, buildWeekDay, COMPACT_BELOW_PX, dayFollowsClock, ENTRY_EDGE_PX, firstScrollTop, HOUR_PX,
  hourLabel, isoWeekNumber, MEETING_EDGE_PX, MEETINGS_EVERY_MS, MIN_LANE_MINUTES, minutesIntoDay, PROJECT_ABOVE_PX, PX_PER_MIN,
  snapOffsetMinutes, textShows, weekLabel, type LaidBlock, type Meeting, type WeekDay,
} from './week';

const DAY_NAMES = ['MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT', 'SUN'];
const GUTTER_PX = 56;
const HOURS = Array.from({ length: 24 }, (_, h) => h);

// The meetings of the shown week, loaded at once and every five minutes while the calendar is shown.
// A failure shows none until the next poll; an answer for a week no longer shown is dropped.
export function useMeetings(weekStart: string): Meeting[] {
  const [meetings, setMeetings] = useState<Meeting[]>([]);
  useEffect(() => {
    let live = true;
    const from = dateOfDay(weekStart).getTime();
    const to = dateOfDay(addDays(weekStart, 7)).getTime();
    const load = () => {
      commands
        .meetings(from, to)
        .then((answer) => live && setMeetings(Array.isArray(answer) ? (answer as Meeting[]) : []))
        .catch(() => live && setMeetings([]));
    };
    load();
    const id = setInterval(load, MEETINGS_EVERY_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [weekStart]);
  return meetings;
}

// The width of one day column, measured as the window resizes; null until measured.
function useColumnWidth(grid: RefObject<HTMLDivElement | null>): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = grid.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const measure = () => setWidth(Math.max(0, (el.clientWidth - GUTTER_PX) / 7));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [grid]);
  return width;
}

export interface WeekCalendarProps {
  state: Pick<AppState, 'entries' | 'timer' | 'projects' | 'weekOffset'>;
  nowMs: number;
  dispatch: Dispatch;
  onOpen: (localId: string) => void;
  onAddAt: (ms: number) => void;
  onAddMeeting: (meeting: Meeting) => void;
}

interface BuiltWeek {
  weekStart: string;
  entries: WeekCalendarProps['state']['entries'];
  timer: WeekCalendarProps['state']['timer'];
  meetings: Meeting[];
  nowMs: number;
  days: WeekDay[];
}

// The week's days, laid out again only where something they show changed: the clock's tick changes the
// day the timer runs into, and nothing else, so a week of thousands of entries is not laid out every second.
function useWeekDays(weekStart: string, state: WeekCalendarProps['state'], nowMs: number, meetings: Meeting[]): WeekDay[] {
  const built = useRef<BuiltWeek | null>(null);
  const { entries, timer } = state;
  return useMemo(() => {
    const last = built.current;
    const same = last !== null && last.weekStart === weekStart && last.entries === entries && last.timer === timer &&
      last.meetings === meetings;
    const days = Array.from({ length: 7 }, (_, i) => {
      const date = addDays(weekStart, i);
      if (same && !dayFollowsClock(date, timer, nowMs, last.nowMs)) return last.days[i]!;
      return buildWeekDay(date, entries, timer, nowMs, MIN_LANE_MINUTES, meetings);
    });
    built.current = { weekStart, entries, timer, meetings, nowMs, days };
    return days;
  }, [weekStart, entries, timer, nowMs, meetings]);
}

export function WeekCalendar({ state, nowMs, dispatch, onOpen, onAddAt, onAddMeeting }: WeekCalendarProps) {
  const weekStart = addDays(weekMonday(new Date(nowMs)), -7 * state.weekOffset);
  const meetings = useMeetings(weekStart);
  const days = useWeekDays(weekStart, state, nowMs, meetings);
  // One function for every block, so a block whose own props did not change is not drawn again.
  const opener = useRef(onOpen);
  opener.current = onOpen;
  const open = useCallback((localId: string) => opener.current(localId), []);
  const adder = useRef(onAddMeeting);
  adder.current = onAddMeeting;
  const addMeeting = useCallback((meeting: Meeting) => adder.current(meeting), []);
  const today = localDay(new Date(nowMs));
  const weekTotal = days.reduce((sum, d) => sum + d.seconds, 0);

  // The first scroll of a week: an hour before its earliest block, never later than 07:00.
  const body = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const columnPx = useColumnWidth(grid);
  const scrolledFor = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (scrolledFor.current === weekStart || !body.current) return;
    scrolledFor.current = weekStart;
    body.current.scrollTop = firstScrollTop(days);
  }, [weekStart, days]);

  const setWeek = (offset: number) => dispatch({ type: 'setWeek', offset });

  return (
    <section aria-label="Week calendar" className="flex min-h-0 min-w-0 flex-1 flex-col">
      <header className="flex shrink-0 items-center gap-3 border-b border-tt-line px-4 py-2.5">
        <div className="flex items-center rounded-lg border border-tt-line bg-tt-surface">
          <button
            type="button"
            aria-label="Previous week"
            title="Previous week"
            onClick={() => setWeek(state.weekOffset + 1)}
            className="flex size-8 cursor-pointer items-center justify-center rounded-l-lg text-tt-ink-muted hover:bg-tt-bg-sunken hover:text-tt-ink"
          >
            <Icon name="chevronLeft" size={15} />
          </button>
          <span data-testid="week-label" className="px-2 text-[13px] font-semibold whitespace-nowrap text-tt-ink">
            {weekLabel(weekStart, state.weekOffset)}
            <span className="ml-1.5 font-normal text-tt-ink-muted">· W{isoWeekNumber(weekStart)}</span>
          </span>
          <button
            type="button"
            aria-label="Next week"
            title="Next week"
            disabled={state.weekOffset === 0}
            onClick={() => setWeek(state.weekOffset - 1)}
            className="flex size-8 cursor-pointer items-center justify-center rounded-r-lg text-tt-ink-muted hover:bg-tt-bg-sunken hover:text-tt-ink disabled:cursor-default disabled:opacity-35 disabled:hover:bg-transparent"
          >
            <Icon name="chevronRight" size={15} />
          </button>
        </div>
        {state.weekOffset > 0 && (
          <button
            type="button"
            onClick={() => setWeek(0)}
            className="cursor-pointer text-[13px] font-medium text-tt-brand-ink underline underline-offset-2"
          >
            Today
          </button>
        )}
        <span className="flex-1" />
        <span className="text-[10px] font-semibold tracking-[1.5px] text-tt-ink-muted">WEEK TOTAL</span>
        <span data-testid="week-total" className="font-mono text-[15px] font-medium tabular-nums text-tt-ink">
          {clockShort(weekTotal)}
        </span>
      </header>

      <div ref={body} data-testid="calendar-body" className="min-h-0 flex-1 overflow-x-hidden overflow-y-auto">
        <div className="sticky top-0 z-20 flex border-b border-tt-line bg-tt-bg pl-14">
          {days.map((day, i) => (
            <DayHeader key={day.date} day={day} name={DAY_NAMES[i] ?? ''} today={day.date === today} onOpen={open} />
          ))}
        </div>
        <div ref={grid} className="relative flex" style={{ height: 24 * HOUR_PX }}>
          <div aria-hidden="true" className="relative w-14 shrink-0">
            {HOURS.slice(1).map((h) => (
              <span
                key={h}
                className="absolute right-2 font-mono text-[10px] text-tt-ink-muted"
                style={{ top: h * HOUR_PX - 7 }}
              >
                {hourLabel(h)}
              </span>
            ))}
          </div>
          {days.map((day) => (
            <DayColumn
              key={day.date}
              day={day}
              today={day.date === today}
              nowMs={nowMs}
              columnPx={columnPx}
              state={state}
              onOpen={open}
              onAddAt={onAddAt}
              onAddMeeting={addMeeting}
            />
          ))}
        </div>
      </div>
    </section>
  );
}

function DayHeader({ day, name, today, onOpen }: {
  day: WeekDay; name: string; today: boolean; onOpen: (localId: string) => void;
}) {
  const first = day.untimed[0];
  return (
    <div data-testid={`day-${day.date}`} className="flex min-w-0 flex-1 flex-col items-center gap-0.5 py-2">
      <div className="flex items-center gap-1.5">
        <span
          className={`flex size-8 items-center justify-center rounded-full text-[15px] font-semibold ${
            today ? 'bg-tt-today text-tt-today-ink' : 'text-tt-ink'
          }`}
        >
          {dateOfDay(day.date).getDate()}
        </span>
        <span className={`font-pixel text-[11px] tracking-[1px] ${today ? 'text-tt-brand-ink' : 'text-tt-ink-muted'}`}>
          {name}
        </span>
      </div>
      <span className="font-mono text-[11px] tabular-nums text-tt-ink-muted" data-testid="day-total">
        {clockShort(day.seconds)}
      </span>
      {first && (
        <button
          type="button"
          title={day.untimed.map((e) => e.description || 'No description').join('\n')}
          onClick={() => onOpen(first.localId)}
          className="cursor-pointer text-[11px] text-tt-brand-ink underline underline-offset-2"
        >
          +{day.untimed.length} without a time
        </button>
      )}
    </div>
  );
}

function DayColumn({ day, today, nowMs, columnPx, state, onOpen, onAddAt, onAddMeeting }: {
  day: WeekDay;
  today: boolean;
  nowMs: number;
  columnPx: number | null;
  state: WeekCalendarProps['state'];
  onOpen: (localId: string) => void;
  onAddAt: (ms: number) => void;
  onAddMeeting: (meeting: Meeting) => void;
}) {
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    const y = e.clientY - e.currentTarget.getBoundingClientRect().top;
    onAddAt(day.startMs + snapOffsetMinutes(y) * 60_000);
  };
  return (
    <div
      data-testid={`column-${day.date}`}
      onClick={onClick}
      className={`relative min-w-0 flex-1 cursor-copy border-l border-tt-line-soft ${today ? 'bg-tt-surface/40' : ''}`}
    >
      {HOURS.map((h) => (
        <span
          key={h}
          aria-hidden="true"
          className="pointer-events-none absolute inset-x-0 h-px bg-tt-line-soft"
          style={{ top: h * HOUR_PX }}
        />
      ))}
      {day.blocks.map((block) =>
        block.meeting ? (
          <MeetingBlock
            key={block.id}
            block={block}
            meeting={block.meeting}
            widthPx={blockWidthPx(columnPx, block.lanes)}
            onAdd={onAddMeeting}
          />
        ) : (
          <EntryBlock
            key={block.id}
            block={block}
            state={state}
            nowMs={nowMs}
            widthPx={blockWidthPx(columnPx, block.lanes)}
            onOpen={onOpen}
          />
        ),
      )}
      {today && (
        <div
          data-testid="now-line"
          aria-hidden="true"
          className="pointer-events-none absolute inset-x-0 z-10 h-px bg-tt-accent"
          style={{ top: minutesIntoDay(nowMs) * PX_PER_MIN }}
        >
          <span className="absolute -top-[3px] -left-[4px] size-[7px] rounded-full bg-tt-accent" />
        </div>
      )}
    </div>
  );
}

// A box lower than the usual line sets its one line tighter, so the letters are not cut top and bottom.
function lineClass(boxPx: number): string {
  return boxPx < 14 ? 'leading-[12px]' : 'leading-[14px]';
}

export function entryStatus(entry: EntryView): string {
  if (entry.sync === 'synced') return 'In Xero';
  if (entry.sync === 'failed') return 'Push failed';
  return 'Not in Xero yet';
}

function StatusMark({ status }: { status: string }) {
  if (status === 'In Xero') {
    return (
      <span className="shrink-0 text-tt-ok">
        <Icon name="check" size={11} strokeWidth={3} />
      </span>
    );
  }
  return (
    <span
      className={`mt-[2px] block size-[8px] shrink-0 rounded-full border-[1.5px] border-current ${
        status === 'Push failed' ? 'text-tt-warn' : 'text-tt-ink-muted'
      }`}
    />
  );
}

interface EntryBlockProps {
  block: LaidBlock;
  state: WeekCalendarProps['state'];
  nowMs: number;
  widthPx: number | null;
  onOpen: (localId: string) => void;
}

// Whether two laid-out blocks draw the same: a day laid out again makes new ones for unchanged blocks.
const sameBlock = (a: LaidBlock, b: LaidBlock) =>
  a === b || (a.id === b.id && a.entry === b.entry && a.meeting === b.meeting && a.startMin === b.startMin &&
    a.endMin === b.endMin && a.lane === b.lane && a.lanes === b.lanes && a.roomMin === b.roomMin);

// An entry's block draws again only when what it shows changed: the clock matters to the timer's block alone.
export const EntryBlock = memo(EntryBlockView, (a: EntryBlockProps, b: EntryBlockProps) =>
  sameBlock(a.block, b.block) && a.widthPx === b.widthPx && a.onOpen === b.onOpen && a.state.projects === b.state.projects &&
  (a.block.entry !== null || (a.nowMs === b.nowMs && a.state.timer === b.state.timer)));

function EntryBlockView({ block, state, nowMs, widthPx, onOpen }: EntryBlockProps) {
  const h = blockHeight(block);
  const box = blockPosition(block, h);
  const entry = block.entry;
  const timer = entry === null ? state.timer : null;
  const description = (entry ? entry.description : (timer?.description ?? '')) || 'No description';
  const seconds = entry ? entry.seconds : Math.max(0, (nowMs - (timer?.startedAtMs ?? nowMs)) / 1000);
  const task = entry ? entry.task : (timer?.task ?? null);
  const found = taskOf(state.projects, task);
  const taskText = taskLabel(state.projects, task);
  const status = entry ? entryStatus(entry) : null;
  const startMs = entry ? entry.startedAtMs : (timer?.startedAtMs ?? nowMs);
  const compact = h < COMPACT_BELOW_PX;
  const duration = clockShort(seconds);
  const fit = blockFit(widthPx, duration, status !== null);
  const text = textShows(widthPx, box.height, ENTRY_EDGE_PX);
  const pad = blockPadPx(widthPx);
  const label = `${timer ? 'Running: ' : ''}${description}, ${timeOfDay(startMs)}, ${clockShort(seconds)}${status ? `, ${status}` : ''}`;
  const tooltip = [description, taskText ?? 'No Xero task', duration, ...(status ? [status] : [])].join('\n');
  const colour = found ? `var(--tt-proj-${found.project.colour})` : 'var(--tt-line)';
  const outline = timer ? 'outline outline-1 outline-tt-accent' : entry?.sync === 'failed' ? 'outline outline-1 outline-tt-warn' : '';
  return (
    <button
      type="button"
      aria-label={label}
      title={tooltip}
      disabled={timer !== null}
      data-block={timer ? 'timer' : 'entry'}
      onClick={() => entry && onOpen(entry.localId)}
      className={`absolute z-[5] flex cursor-pointer flex-col overflow-hidden rounded-[5px] border-l-[3px] bg-tt-surface text-left shadow-sm hover:brightness-[0.97] disabled:cursor-default ${outline} ${
        compact ? 'justify-center py-0' : 'py-1'
      }`}
      style={{
        top: box.top, height: box.height, left: box.left, width: box.width, borderLeftColor: colour, paddingInline: pad,
      }}
    >
      {text && (
        <span className="flex min-w-0 items-start gap-1">
          <span className={`min-w-0 flex-1 truncate text-[11px] font-semibold text-tt-ink ${lineClass(box.height)}`}>{description}</span>
          {status && fit.status && <StatusMark status={status} />}
        </span>
      )}
      {text && !compact && fit.duration && (
        <span data-testid="block-duration" className="font-mono text-[10.5px] leading-[14px] whitespace-nowrap tabular-nums text-tt-ink-muted">
          {duration}
        </span>
      )}
      {text && h > PROJECT_ABOVE_PX && found && (
        <span className="truncate text-[10.5px] leading-[14px] text-tt-ink-muted">{found.project.name}</span>
      )}
    </button>
  );
}

interface MeetingBlockProps {
  block: LaidBlock; meeting: Meeting; widthPx: number | null; onAdd: (m: Meeting) => void;
}

const MeetingBlock = memo(function MeetingBlock({ block, meeting, widthPx, onAdd }: MeetingBlockProps) {
  const h = blockHeight(block);
  const box = blockPosition(block, h);
  const title = meeting.title || 'Meeting';
  const compact = h < COMPACT_BELOW_PX;
  const text = textShows(widthPx, box.height, MEETING_EDGE_PX);
  return (
    <button
      type="button"
      data-block="meeting"
      aria-label={`Log meeting: ${title}, ${timeOfDay(meeting.startedAt)}`}
      title={`${title}\n${meeting.calendar}\nClick to log this meeting`}
      onClick={() => onAdd(meeting)}
      className={`absolute z-[4] flex cursor-pointer flex-col overflow-hidden rounded-[5px] border border-dashed border-tt-ink-muted/60 bg-transparent text-left text-tt-ink-muted hover:border-tt-ink hover:text-tt-ink ${
        compact ? 'justify-center py-0' : 'py-1'
      }`}
      style={{ top: box.top, height: box.height, left: box.left, width: box.width, paddingInline: blockPadPx(widthPx) }}
    >
      {text && <span className={`truncate text-[11px] font-semibold ${lineClass(box.height)}`}>{title}</span>}
      {text && !compact && <span className="truncate text-[10.5px] leading-[14px]">{meeting.calendar}</span>}
    </button>
  );
}, (a: MeetingBlockProps, b: MeetingBlockProps) =>
  sameBlock(a.block, b.block) && a.meeting === b.meeting && a.widthPx === b.widthPx && a.onAdd === b.onAdd);
