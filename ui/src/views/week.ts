// The week calendar's arithmetic: which blocks fall on which day, how overlapping blocks share a column,
// and where a block or a click sits on the hour grid. Every function is pure.

import { addDays, dateOfDay, dayMonth, localDay } from '../lib/format';
import type { EntryView, RunningTimer } from '../state/types';

export const HOUR_PX = 56;
export const PX_PER_MIN = HOUR_PX / 60;
// A block is drawn at least this high where the grid below it is free.
export const MIN_BLOCK_PX = 22;
// Lanes follow the real times, so back-to-back entries share one; only a block shorter than this counts
// as lasting this long, so that it stays a visible bar in front of the block that follows it.
export const MIN_LANE_PX = 8;
export const MIN_LANE_MINUTES = MIN_LANE_PX / PX_PER_MIN;
export const COMPACT_BELOW_PX = 34;
export const PROJECT_ABOVE_PX = 52;
export const MEETINGS_EVERY_MS = 300_000;

// A calendar event as the meetings command answers it.
export interface Meeting {
  title: string;
  calendar: string;
  startedAt: number;
  endedAt: number;
}

export interface Block {
  id: string;
  entry: EntryView | null;
  meeting: Meeting | null;
  start: number;
  end: number;
}

export interface LaidBlock {
  id: string;
  entry: EntryView | null;
  meeting: Meeting | null;
  startMin: number;
  endMin: number;
  lane: number;
  lanes: number;
  // Minutes from the start to the next block drawn below it in the same stretch of the column
  // (Infinity when there is none): the block is never drawn into that one.
  roomMin: number;
}

export interface WeekDay {
  date: string;
  startMs: number;
  blocks: LaidBlock[];
  untimed: EntryView[];
  seconds: number;
}

const overlap = (a0: number, a1: number, b0: number, b1: number) => Math.max(0, Math.min(a1, b1) - Math.max(a0, b0));

// An entry that has no time of day: the store writes none as 0.
const hasStart = (e: EntryView) => Number.isFinite(e.startedAtMs) && e.startedAtMs > 0;

// A meeting counts as tracked, and is left out, when at least half of it is covered by entries or the timer.
export function isMeetingTracked(
  meeting: Meeting, entries: readonly EntryView[], timer: RunningTimer | null, nowMs: number,
): boolean {
  let tracked = 0;
  if (timer) tracked += overlap(timer.startedAtMs, nowMs, meeting.startedAt, meeting.endedAt);
  for (const e of entries) {
    if (!hasStart(e)) continue;
    tracked += overlap(e.startedAtMs, e.startedAtMs + e.seconds * 1000, meeting.startedAt, meeting.endedAt);
  }
  return 2 * tracked >= meeting.endedAt - meeting.startedAt;
}

// The most lanes a cluster is split into. The usual few overlaps each get a lane of their own; past this a
// lane is shared: a block then takes the lane that frees soonest and is drawn over the block holding it,
// so a crowded hour stays a handful of clickable columns rather than thousands of invisible slivers.
export const MAX_LANES = 8;

// A binary heap of small records, least first by `less`: enough for the lane layout's two queues.
class Heap<T> {
  private items: T[] = [];
  constructor(private readonly less: (a: T, b: T) => boolean) {}
  get size(): number {
    return this.items.length;
  }
  peek(): T | undefined {
    return this.items[0];
  }
  push(item: T): void {
    const a = this.items;
    a.push(item);
    let i = a.length - 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (!this.less(a[i]!, a[parent]!)) break;
      [a[i], a[parent]] = [a[parent]!, a[i]!];
      i = parent;
    }
  }
  pop(): T | undefined {
    const a = this.items;
    const top = a[0];
    const last = a.pop();
    if (a.length > 0 && last !== undefined) {
      a[0] = last;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        let m = i;
        if (l < a.length && this.less(a[l]!, a[m]!)) m = l;
        if (r < a.length && this.less(a[r]!, a[m]!)) m = r;
        if (m === i) break;
        [a[i], a[m]] = [a[m]!, a[i]!];
        i = m;
      }
    }
    return top;
  }
}

// Overlapping blocks form a cluster; each block takes the first lane free at its start, and every block of
// a cluster is drawn as wide as the cluster's number of lanes allows. A block holds its lane until its
// real end, or minMinutes after its start when it is shorter. A cluster has at most maxLanes lanes: a
// block with none free takes the one whose end comes first. The time grows with n log n, however many
// blocks overlap.
export function layoutWeekLanes(
  blocks: readonly Block[], dayStart: number, minMinutes: number, maxLanes = MAX_LANES,
): LaidBlock[] {
  const sorted = [...blocks].sort((a, b) => a.start - b.start || b.end - a.end);
  const out: LaidBlock[] = [];
  // The open cluster: its blocks, its lanes' number, the free lanes (lowest first), the lanes held (the
  // soonest end first), the cluster's end, and per lane its first block and the blocks starting at its
  // latest start (their room is the next start in the lane, once there is one).
  let cluster: LaidBlock[] = [];
  let laneCount = 0;
  let free = new Heap<number>((a, b) => a < b);
  let held = new Heap<{ end: number; lane: number }>((a, b) => a.end < b.end || (a.end === b.end && a.lane < b.lane));
  let clusterEnd = -Infinity;
  let firsts: LaidBlock[] = [];
  let lasts: LaidBlock[][] = [];
  // The blocks of the cluster before whose lane had nothing later in it: their room is in this cluster.
  let waiting: LaidBlock[] = [];

  // The room under each waiting block: the nearest first block of the next cluster whose share of the
  // column meets its own (every lane of a cluster has a first block, so one always does).
  const settleWaiting = () => {
    for (const b of waiting) {
      for (const c of firsts) {
        const meets = c.lane * b.lanes < (b.lane + 1) * c.lanes && b.lane * c.lanes < (c.lane + 1) * b.lanes;
        if (meets && c.startMin > b.startMin) b.roomMin = Math.min(b.roomMin, c.startMin - b.startMin);
      }
    }
  };
  const close = () => {
    for (const b of cluster) b.lanes = laneCount;
    settleWaiting();
    waiting = lasts.flat();
    cluster = [];
    laneCount = 0;
    free = new Heap<number>((a, b) => a < b);
    held = new Heap<{ end: number; lane: number }>((a, b) => a.end < b.end || (a.end === b.end && a.lane < b.lane));
    firsts = [];
    lasts = [];
  };

  for (const b of sorted) {
    const startMin = (b.start - dayStart) / 60_000;
    const endMin = (b.end - dayStart) / 60_000;
    const holdsUntil = Math.max(endMin, startMin + minMinutes);
    if (startMin >= clusterEnd) {
      if (cluster.length > 0) close();
      clusterEnd = -Infinity;
    }
    while (held.size > 0 && held.peek()!.end <= startMin) free.push(held.pop()!.lane);
    let lane: number;
    if (free.size > 0) lane = free.pop()!;
    else if (laneCount < maxLanes) lane = laneCount++;
    else lane = held.pop()!.lane;
    held.push({ end: holdsUntil, lane });
    const laid: LaidBlock = {
      id: b.id, entry: b.entry, meeting: b.meeting, startMin, endMin, lane, lanes: 1, roomMin: Infinity,
    };
    // The blocks above it in its lane reach down to it; a block drawn over another still leaves the one
    // below a strip of its lane's least height.
    const above = lasts[lane];
    if (!above) {
      firsts[lane] = laid;
      lasts[lane] = [laid];
    } else if (above[0]!.startMin < startMin) {
      for (const a of above) a.roomMin = Math.max(startMin - a.startMin, minMinutes);
      lasts[lane] = [laid];
    } else {
      above.push(laid);
    }
    cluster.push(laid);
    out.push(laid);
    clusterEnd = Math.max(clusterEnd, holdsUntil);
  }
  close();
  return out;
}

// The seven days of the week that starts on weekStart (a local Monday), with their blocks laid out.
export function buildWeekDays(
  weekStart: string,
  entries: readonly EntryView[],
  timer: RunningTimer | null,
  nowMs: number,
  minMinutes: number,
  meetings: readonly Meeting[],
): WeekDay[] {
  return Array.from({ length: 7 }, (_, i) => buildWeekDay(addDays(weekStart, i), entries, timer, nowMs, minMinutes, meetings));
}

// Local midnights, so a day of a clock change is 23 or 25 hours long.
function dayBounds(date: string): [number, number] {
  return [dateOfDay(date).getTime(), dateOfDay(addDays(date, 1)).getTime()];
}

// Whether the day drawn at one moment may differ from the day drawn at another with the same entries,
// timer and meetings: only while the running timer reaches into it (its block, its total and the meetings
// it tracks grow with the clock).
export function dayFollowsClock(date: string, timer: RunningTimer | null, nowMs: number, otherNowMs: number): boolean {
  if (!timer) return false;
  const [dayStart, dayEnd] = dayBounds(date);
  return timer.startedAtMs < dayEnd && Math.max(nowMs, otherNowMs) > dayStart;
}

// One day of the week: its blocks laid out, its entries without a time and its total.
export function buildWeekDay(
  date: string,
  entries: readonly EntryView[],
  timer: RunningTimer | null,
  nowMs: number,
  minMinutes: number,
  meetings: readonly Meeting[],
): WeekDay {
  const [dayStart, dayEnd] = dayBounds(date);
  const blocks: Block[] = [];
  const untimed: EntryView[] = [];
  let seconds = 0;
  for (const e of entries) {
    if (!hasStart(e)) {
      if (e.date === date) {
        untimed.push(e);
        seconds += e.seconds;
      }
      continue;
    }
    const start = e.startedAtMs;
    const end = start + e.seconds * 1000;
    if (end > dayStart && start < dayEnd) {
      blocks.push({ id: e.localId, entry: e, meeting: null, start: Math.max(start, dayStart), end: Math.min(end, dayEnd) });
    }
    // An entry across midnight is drawn on both days but counts on its own date only.
    if (e.date === date) seconds += e.seconds;
  }
  if (timer && timer.startedAtMs < dayEnd && nowMs > dayStart) {
    blocks.push({
      id: 'timer', entry: null, meeting: null, start: Math.max(timer.startedAtMs, dayStart), end: Math.min(nowMs, dayEnd),
    });
    if (nowMs < dayEnd) seconds += Math.max(0, (nowMs - timer.startedAtMs) / 1000);
  }
  for (const m of meetings) {
    if (m.endedAt <= dayStart || m.startedAt >= dayEnd) continue;
    if (isMeetingTracked(m, entries, timer, nowMs)) continue;
    blocks.push({
      id: `meeting:${m.startedAt}:${m.title}`, entry: null, meeting: m,
      start: Math.max(m.startedAt, dayStart), end: Math.min(m.endedAt, dayEnd),
    });
  }
  return { date, startMs: dayStart, blocks: layoutWeekLanes(blocks, dayStart, minMinutes), untimed, seconds };
}

export interface BlockBox {
  top: number;
  height: number;
  left: string;
  width: string;
}

// At least MIN_BLOCK_PX where the column below is free, never into the next block under it.
export function blockHeight(block: Pick<LaidBlock, 'startMin' | 'endMin' | 'roomMin'>): number {
  return Math.min(Math.max((block.endMin - block.startMin) * PX_PER_MIN, MIN_BLOCK_PX), block.roomMin * PX_PER_MIN);
}

export function blockPosition(block: LaidBlock, height: number): BlockBox {
  const share = 100 / block.lanes;
  return {
    top: block.startMin * PX_PER_MIN + 1,
    height: height - 2,
    left: `calc(${block.lane * share}% + 2px)`,
    width: `calc(${share}% - 4px)`,
  };
}

// The edge of an entry block (its coloured bar) and of a meeting block (its dashed border, both sides).
export const ENTRY_EDGE_PX = 3;
export const MEETING_EDGE_PX = 2;
// A block narrower than this keeps only a sliver of padding, so its first letter can still show.
export const NARROW_BLOCK_PX = 40;
// The widest letter and an ellipsis in the blocks' 11 px semibold text ("m…" and "W…" take 20 px): a box
// narrower shows no text at all (its colour and its tooltip say what it is) rather than a cut letter.
export const MIN_TEXT_PX = 21;
// A box lower than one line of text shows none either.
export const MIN_TEXT_LINE_PX = 12;
// The status mark (11 px) and the gap before it.
const STATUS_MARK_PX = 11 + 4;
// Room for the description's first letters and an ellipsis: less reads as a stray mark.
export const MIN_DESCRIPTION_PX = 24;
// IBM Plex Mono advances 0.6 em a character; the duration is written in it at 10.5 px.
export const DURATION_CHAR_PX = 10.5 * 0.6;

// The padding each side of a block's text.
export function blockPadPx(widthPx: number | null): number {
  return widthPx !== null && widthPx < NARROW_BLOCK_PX ? 2 : 6;
}

// Whether a block widthPx wide and boxPx high (its drawn box) shows its text: a letter and an ellipsis
// across, a line down. An unmeasured width shows it.
export function textShows(widthPx: number | null, boxPx: number, edgePx: number): boolean {
  if (boxPx < MIN_TEXT_LINE_PX) return false;
  return widthPx === null || widthPx - edgePx - 2 * blockPadPx(widthPx) >= MIN_TEXT_PX;
}

export interface BlockFit {
  status: boolean;
  duration: boolean;
}

// What an entry block widthPx wide shows whole besides its description, in order: the status mark when
// the description keeps its room, then the duration only when every character fits, since a cut number
// reads as a wrong time. An unmeasured width shows everything.
export function blockFit(widthPx: number | null, duration: string, hasStatus: boolean, charPx = DURATION_CHAR_PX): BlockFit {
  if (widthPx === null) return { status: hasStatus, duration: true };
  const inner = widthPx - ENTRY_EDGE_PX - 2 * blockPadPx(widthPx);
  return {
    status: hasStatus && inner - STATUS_MARK_PX >= MIN_DESCRIPTION_PX,
    duration: duration.length * charPx <= inner,
  };
}

// The width in px of a block of its lanes in a column columnPx wide (blockPosition's share less 4 px).
export function blockWidthPx(columnPx: number | null, lanes: number): number | null {
  return columnPx === null ? null : Math.max(0, columnPx / lanes - 4);
}

// A click y px below a column's top lands on the quarter hour at or above it.
export function snapOffsetMinutes(y: number): number {
  return Math.max(0, Math.floor(y / PX_PER_MIN / 15) * 15);
}

export function hourLabel(h: number): string {
  if (h === 0) return '12 AM';
  if (h === 12) return '12 PM';
  return h < 12 ? `${h} AM` : `${h - 12} PM`;
}

// ISO 8601: the week holding the year's first Thursday is week 1.
export function isoWeekNumber(day: string | Date): number {
  const d = typeof day === 'string' ? dateOfDay(day) : day;
  const utc = new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()));
  const weekday = (utc.getUTCDay() + 6) % 7;
  utc.setUTCDate(utc.getUTCDate() - weekday + 3);
  const firstThursday = new Date(Date.UTC(utc.getUTCFullYear(), 0, 4));
  const firstWeekday = (firstThursday.getUTCDay() + 6) % 7;
  firstThursday.setUTCDate(firstThursday.getUTCDate() - firstWeekday + 3);
  return 1 + Math.round((utc.getTime() - firstThursday.getTime()) / (7 * 86_400_000));
}

// The pixel offset the calendar first scrolls to: an hour before the earliest block, never later than 07:00.
export function firstScrollTop(days: readonly WeekDay[]): number {
  let m = 480;
  for (const day of days) for (const b of day.blocks) m = Math.min(m, b.startMin);
  return Math.max(0, (m - 60) * PX_PER_MIN);
}

// "This week", "Last week", or "3 Mar – 9 Mar".
export function weekLabel(weekStart: string, weekOffset: number): string {
  if (weekOffset === 0) return 'This week';
  if (weekOffset === 1) return 'Last week';
  return `${dayMonth(weekStart)} – ${dayMonth(addDays(weekStart, 6))}`;
}

// Minutes since the local midnight of the instant's day.
export function minutesIntoDay(ms: number): number {
  const midnight = dateOfDay(localDay(new Date(ms))).getTime();
  return (ms - midnight) / 60_000;
}
