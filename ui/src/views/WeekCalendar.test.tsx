import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import type { EntryView, RunningTimer } from '../state/types';
import { EntryBlock, WeekCalendar } from './WeekCalendar';
import {
  blockFit, blockHeight, blockWidthPx, buildWeekDays, MIN_TEXT_PX, textShows, firstScrollTop, hourLabel, isMeetingTracked, isoWeekNumber, layoutWeekLanes, MAX_LANES, MIN_LANE_MINUTES,
  MIN_LANE_PX,
  snapOffsetMinutes, type Block, type Meeting,
} from './week';

// Tests run in Sydney time (see the vite config): 6 Apr 2025 has 25 hours, 5 Oct 2025 has 23.
const at = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

function entry(localId: string, start: number, minutes: number, over: Partial<EntryView> = {}): EntryView {
  const d = new Date(start);
  const date = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  return {
    localId, description: `Entry ${localId}`, task: null, date, seconds: minutes * 60, sync: 'pending', lastError: null,
    nextPushAt: null, startedAtMs: start, inXero: false, xeroProjectId: null, edited: false, ...over,
  };
}

const block = (id: string, start: number, end: number): Block => ({ id, entry: null, meeting: null, start, end });

describe('layoutWeekLanes', () => {
  const day = at(2025, 3, 4, 0);
  const lanesOf = (blocks: Block[]) =>
    Object.fromEntries(layoutWeekLanes(blocks, day, MIN_LANE_MINUTES).map((b) => [b.id, [b.lane, b.lanes]]));

  it('puts overlapping blocks side by side and keeps a later block inside the cluster until it ends', () => {
    expect(
      lanesOf([
        block('c', at(2025, 3, 4, 10, 15), at(2025, 3, 4, 11)),
        block('a', at(2025, 3, 4, 9), at(2025, 3, 4, 10)),
        block('b', at(2025, 3, 4, 9, 30), at(2025, 3, 4, 10, 30)),
        block('d', at(2025, 3, 4, 11), at(2025, 3, 4, 12)),
      ]),
    ).toEqual({ a: [0, 2], b: [1, 2], c: [0, 2], d: [0, 1] });
  });

  it.each([
    // what, blocks as [id, start, end] in minutes after midnight, lanes as [lane, lanes]
    ['back-to-back quarter hours share one lane', [['a', 660, 675], ['b', 675, 690], ['c', 690, 705]],
      { a: [0, 1], b: [0, 1], c: [0, 1] }],
    ['a short entry and one 10 minutes after it share one lane', [['short', 540, 545], ['next', 550, 600]],
      { short: [0, 1], next: [0, 1] }],
    ['a real overlap of one minute takes a second lane', [['a', 540, 556], ['b', 555, 570]], { a: [0, 2], b: [1, 2] }],
    ['an entry of seconds keeps its lane a few minutes, so it stays a visible bar',
      [['blip', 540, 540.1], ['next', 540.1, 600]], { blip: [0, 2], next: [1, 2] }],
  ] as const)('%s', (_, spans, lanes) => {
    expect(lanesOf(spans.map(([id, from, to]) => block(id, day + from * 60_000, day + to * 60_000)))).toEqual(lanes);
  });

  it('draws a short block at its least height only where the column below is free, never into the next one', () => {
    const heights = (blocks: Block[]) =>
      Object.fromEntries(layoutWeekLanes(blocks, day, MIN_LANE_MINUTES).map((b) => [b.id, Math.round(blockHeight(b) * 10) / 10]));
    // Quarter hours are 14 px: each ends where the next begins; the last, with nothing under it, is 22 px.
    expect(heights([
      block('a', at(2025, 3, 4, 11), at(2025, 3, 4, 11, 15)),
      block('b', at(2025, 3, 4, 11, 15), at(2025, 3, 4, 11, 30)),
      block('c', at(2025, 3, 4, 11, 30), at(2025, 3, 4, 11, 45)),
    ])).toEqual({ a: 14, b: 14, c: 22 });
    // The next block under a short one may belong to a cluster of other lanes: its share of the column
    // still meets the short block's, so that one stops there too.
    expect(heights([
      block('short', at(2025, 3, 4, 9), at(2025, 3, 4, 9, 5)),
      block('left', at(2025, 3, 4, 9, 10), at(2025, 3, 4, 10)),
      block('right', at(2025, 3, 4, 9, 10), at(2025, 3, 4, 9, 50)),
    ])).toEqual({ short: 9.3, left: 46.7, right: 37.3 });
    // Blocks side by side do not limit each other.
    expect(heights([
      block('long', at(2025, 3, 4, 9), at(2025, 3, 4, 10)),
      block('short', at(2025, 3, 4, 9, 30), at(2025, 3, 4, 9, 35)),
    ])).toEqual({ long: 56, short: 22 });
  });

  it('sorts equal starts longest first and keeps the sorted order', () => {
    const out = layoutWeekLanes(
      [block('short', at(2025, 3, 4, 9), at(2025, 3, 4, 9, 30)), block('long', at(2025, 3, 4, 9), at(2025, 3, 4, 11))],
      day, MIN_LANE_MINUTES,
    );
    expect(out.map((b) => [b.id, b.lane, b.lanes, b.startMin])).toEqual([['long', 0, 2, 540], ['short', 1, 2, 540]]);
  });
});

// The lane layout as first written, a pass over all pairs: the reference the fast one must match where a
// cluster needs no more lanes than it has.
function referenceLanes(blocks: readonly Block[], dayStart: number, minMinutes: number) {
  const sorted = [...blocks].sort((a, b) => a.start - b.start || b.end - a.end);
  const out: { id: string; startMin: number; lane: number; lanes: number; roomMin: number }[] = [];
  let cluster: typeof out = [];
  let laneEnds: number[] = [];
  let clusterEnd = -Infinity;
  const close = () => {
    for (const b of cluster) b.lanes = laneEnds.length;
    cluster = [];
    laneEnds = [];
  };
  for (const b of sorted) {
    const startMin = (b.start - dayStart) / 60_000;
    const holds = Math.max((b.end - dayStart) / 60_000, startMin + minMinutes);
    if (startMin >= clusterEnd) {
      close();
      clusterEnd = -Infinity;
    }
    let lane = laneEnds.findIndex((end) => end <= startMin);
    if (lane === -1) lane = laneEnds.push(holds) - 1;
    else laneEnds[lane] = holds;
    const laid = { id: b.id, startMin, lane, lanes: 1, roomMin: Infinity };
    cluster.push(laid);
    out.push(laid);
    clusterEnd = Math.max(clusterEnd, holds);
  }
  close();
  for (const b of out) {
    for (const c of out) {
      if (c === b || c.startMin <= b.startMin) continue;
      if (c.lane * b.lanes < (b.lane + 1) * c.lanes && b.lane * c.lanes < (c.lane + 1) * b.lanes) {
        b.roomMin = Math.min(b.roomMin, c.startMin - b.startMin);
      }
    }
  }
  return out;
}

describe('layoutWeekLanes with many overlaps', () => {
  const day = at(2025, 3, 4, 0);
  // A small generator with a seed, so a failure shows the same blocks again.
  const random = (seed: number) => () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
    return seed / 2_147_483_648;
  };

  it('lays out as the pass over all pairs did wherever a cluster has lanes enough', () => {
    for (let seed = 1; seed <= 200; seed += 1) {
      const next = random(seed);
      const blocks = Array.from({ length: 1 + Math.floor(next() * 30) }, (_, i) => {
        // Starts within a few hours, some equal, lengths from seconds to hours.
        const start = day + Math.floor(next() * 48) * 5 * 60_000 + (next() < 0.2 ? 0 : Math.floor(next() * 4) * 60_000);
        return block(`b${i}`, start, start + Math.floor(next() * next() * 180 * 60_000) + 1_000);
      });
      const expected = referenceLanes(blocks, day, MIN_LANE_MINUTES);
      const got = layoutWeekLanes(blocks, day, MIN_LANE_MINUTES, Infinity);
      expect(got.map((b) => [b.id, b.lane, b.lanes, b.roomMin]), `seed ${seed}`).toEqual(
        expected.map((b) => [b.id, b.lane, b.lanes, b.roomMin]),
      );
      // The usual few overlaps are laid out the same with the cap.
      if (Math.max(...expected.map((b) => b.lanes)) <= MAX_LANES) {
        expect(layoutWeekLanes(blocks, day, MIN_LANE_MINUTES).map((b) => [b.lane, b.lanes, b.roomMin]), `seed ${seed}`)
          .toEqual(expected.map((b) => [b.lane, b.lanes, b.roomMin]));
      }
    }
  });

  it('keeps thousands of entries in one hour to a few lanes, each block a visible strip and the last of a lane whole', () => {
    const next = random(7);
    const nine = at(2025, 3, 4, 9);
    const blocks = Array.from({ length: 3_000 }, (_, i) => {
      const start = nine + Math.floor(next() * 3_600_000);
      return block(`b${i}`, start, start + Math.floor(next() * 30 * 60_000));
    });
    const out = layoutWeekLanes(blocks, day, MIN_LANE_MINUTES);
    expect(out).toHaveLength(3_000);
    expect(new Set(out.map((b) => b.lanes))).toEqual(new Set([MAX_LANES]));
    for (const b of out) {
      expect(b.lane).toBeLessThan(MAX_LANES);
      // Never lower than the least lane height, so a block drawn over it leaves it a strip to click.
      expect(blockHeight(b)).toBeGreaterThanOrEqual(MIN_LANE_PX - 1e-9);
    }
    // A block with nothing later in its lane keeps its own height.
    const lastOfLane = new Map(out.map((b) => [b.lane, b]));
    for (const b of lastOfLane.values()) expect(b.roomMin).toBe(Infinity);
  });
});

describe('buildWeekDays', () => {
  it('draws an entry across midnight on both days and counts it on its own date only', () => {
    const days = buildWeekDays('2025-03-03', [entry('1', at(2025, 3, 4, 23, 30), 60)], null, at(2025, 3, 9, 12), MIN_LANE_MINUTES, []);
    const [tue, wed] = [days[1]!, days[2]!];
    expect(tue.blocks.map((b) => [b.startMin, b.endMin])).toEqual([[1410, 1440]]);
    expect(wed.blocks.map((b) => [b.startMin, b.endMin])).toEqual([[0, 30]]);
    expect([tue.seconds, wed.seconds]).toEqual([3600, 0]);
  });

  it('gives a day with a clock change its real length', () => {
    // Sunday 6 April 2025: clocks go back at 03:00, so the day holds 25 hours.
    const long = at(2025, 4, 6, 22);
    const days = buildWeekDays('2025-03-31', [entry('1', long, 240)], null, at(2025, 4, 10, 12), MIN_LANE_MINUTES, []);
    const sun = days[6]!;
    const mon = buildWeekDays('2025-04-07', [entry('1', long, 240)], null, at(2025, 4, 10, 12), MIN_LANE_MINUTES, [])[0]!;
    // 22:00 local is 23 hours after midnight on that day, and the day ends 3 hours later.
    expect(sun.blocks.map((b) => [b.startMin, b.endMin])).toEqual([[23 * 60, 25 * 60]]);
    expect(mon.blocks.map((b) => [b.startMin, b.endMin])).toEqual([[0, 120]]);
    expect(sun.seconds).toBe(4 * 3600);
    // The spring-forward day has 23 hours: 22:00 is 21 hours in.
    const short = buildWeekDays('2025-09-29', [entry('2', at(2025, 10, 5, 22), 30)], null, at(2025, 10, 9, 12), MIN_LANE_MINUTES, []);
    expect(short[6]!.blocks[0]!.startMin).toBe(21 * 60);
  });

  it('draws the timer up to now and counts its whole running time on today', () => {
    const timer: RunningTimer = { description: 'Live', task: null, startedAtMs: at(2025, 3, 4, 23) };
    const now = at(2025, 3, 5, 1);
    const days = buildWeekDays('2025-03-03', [], timer, now, MIN_LANE_MINUTES, []);
    expect(days[1]!.blocks.map((b) => [b.id, b.startMin, b.endMin])).toEqual([['timer', 1380, 1440]]);
    expect(days[2]!.blocks.map((b) => [b.id, b.startMin, b.endMin])).toEqual([['timer', 0, 60]]);
    expect([days[1]!.seconds, days[2]!.seconds]).toEqual([0, 7200]);
    expect(days[3]!.blocks).toEqual([]);
  });

  it('leaves out a meeting that is at least half tracked', () => {
    const meeting: Meeting = { title: 'Design sync', calendar: 'Work', startedAt: at(2025, 3, 4, 14), endedAt: at(2025, 3, 4, 15) };
    const half = [entry('1', at(2025, 3, 4, 14), 30)];
    const less = [entry('1', at(2025, 3, 4, 14), 29)];
    expect(isMeetingTracked(meeting, half, null, at(2025, 3, 9, 0))).toBe(true);
    expect(isMeetingTracked(meeting, less, null, at(2025, 3, 9, 0))).toBe(false);
    const days = buildWeekDays('2025-03-03', less, null, at(2025, 3, 9, 0), MIN_LANE_MINUTES, [meeting]);
    expect(days[1]!.blocks.map((b) => [b.id, b.lane, b.lanes])).toEqual([['meeting:' + meeting.startedAt + ':Design sync', 0, 2], ['1', 1, 2]]);
    expect(buildWeekDays('2025-03-03', half, null, at(2025, 3, 9, 0), MIN_LANE_MINUTES, [meeting])[1]!.blocks.map((b) => b.id)).toEqual(['1']);
  });
});

describe('calendar arithmetic', () => {
  it.each([
    [100, 105],
    [0, 0],
    [-5, 0],
    [13.9, 0],
    [14, 15],
  ])('a click %d px down lands on minute %d', (y, minutes) => expect(snapOffsetMinutes(y)).toBe(minutes));

  it('labels hours and ISO weeks', () => {
    expect([0, 1, 11, 12, 13, 23].map(hourLabel)).toEqual(['12 AM', '1 AM', '11 AM', '12 PM', '1 PM', '11 PM']);
    expect([isoWeekNumber('2024-12-30'), isoWeekNumber('2021-01-04'), isoWeekNumber('2020-12-28'), isoWeekNumber('2025-03-03')]).toEqual([1, 1, 53, 10]);
  });

  it('first scrolls an hour before the earliest block, never later than 07:00', () => {
    const none = buildWeekDays('2025-03-03', [], null, at(2025, 3, 9, 0), MIN_LANE_MINUTES, []);
    expect(firstScrollTop(none)).toBeCloseTo(7 * 56);
    const early = buildWeekDays('2025-03-03', [entry('1', at(2025, 3, 5, 0, 30), 30)], null, at(2025, 3, 9, 0), MIN_LANE_MINUTES, []);
    expect(firstScrollTop(early)).toBe(0);
  });
});

describe('WeekCalendar', () => {
  let shell: FakeShell;
  const now = at(2025, 3, 5, 12);
  beforeEach(() => {
    shell = installFakeShell();
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const props = (over: Partial<Parameters<typeof WeekCalendar>[0]> = {}) => ({
    state: { entries: [], timer: null, projects: [], weekOffset: 0 },
    nowMs: now,
    dispatch: vi.fn(),
    onOpen: vi.fn(),
    onAddAt: vi.fn(),
    onAddMeeting: vi.fn(),
    ...over,
  });

  it('opens entries, logs meetings and adds time where the empty grid is clicked', async () => {
    const meeting: Meeting = { title: 'Design sync', calendar: 'Work', startedAt: at(2025, 3, 4, 14), endedAt: at(2025, 3, 4, 14, 45) };
    shell.answers.set('meetings', () => [meeting]);
    const p = props({
      state: { entries: [entry('7', at(2025, 3, 3, 9), 90, { description: 'Fix login', sync: 'failed' })], timer: null, projects: [], weekOffset: 0 },
    });
    render(<WeekCalendar {...p} />);
    const meetingBlock = await screen.findByRole('button', { name: 'Log meeting: Design sync, 14:00' });
    expect(shell.calls.find(([n]) => n === 'meetings')?.[1]).toEqual({ from: at(2025, 3, 3, 0), to: at(2025, 3, 10, 0) });
    fireEvent.click(meetingBlock);
    expect(p.onAddMeeting).toHaveBeenCalledWith(meeting);
    fireEvent.click(screen.getByRole('button', { name: 'Fix login, 09:00, 1:30:00, Push failed' }));
    expect(p.onOpen).toHaveBeenCalledWith('7');

    const tuesday = screen.getByTestId('column-2025-03-04');
    tuesday.getBoundingClientRect = () => ({ top: 50 }) as DOMRect;
    fireEvent.click(tuesday, { clientY: 150 });
    expect(p.onAddAt).toHaveBeenCalledWith(at(2025, 3, 4, 1, 45));
    expect(screen.getByTestId('week-total').textContent).toBe('1:30:00');
  });

  it('moves between weeks and polls meetings while shown', async () => {
    const p = props({ state: { entries: [], timer: null, projects: [], weekOffset: 2 } });
    const { unmount } = render(<WeekCalendar {...p} />);
    expect(screen.getByTestId('week-label').textContent).toBe('17 Feb – 23 Feb· W8');
    fireEvent.click(screen.getByRole('button', { name: 'Next week' }));
    expect(p.dispatch).toHaveBeenLastCalledWith({ type: 'setWeek', offset: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Today' }));
    expect(p.dispatch).toHaveBeenLastCalledWith({ type: 'setWeek', offset: 0 });
    expect(shell.count('meetings')).toBe(1);
    await act(async () => vi.advanceTimersByTime(300_000));
    expect(shell.count('meetings')).toBe(2);
    unmount();
    await act(async () => vi.advanceTimersByTime(600_000));
    expect(shell.count('meetings')).toBe(2);
  });

  it('disables the next week on the current week and shows no Today link there', () => {
    render(<WeekCalendar {...props()} />);
    expect(screen.getByTestId('week-label').textContent).toContain('This week');
    expect((screen.getByRole('button', { name: 'Next week' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Today' })).toBeNull();
    expect(within(screen.getByTestId('column-2025-03-05')).getByTestId('now-line')).toBeTruthy();
  });

  it('shows the running timer as a disabled block', () => {
    const timer: RunningTimer = { description: '', task: null, startedAtMs: at(2025, 3, 5, 11) };
    render(<WeekCalendar {...props({ state: { entries: [], timer, projects: [], weekOffset: 0 } })} />);
    const live = screen.getByRole('button', { name: 'Running: No description, 11:00, 1:00:00' }) as HTMLButtonElement;
    expect(live.disabled).toBe(true);
  });
});

describe('an entry block at its width', () => {
  afterEach(cleanup);
  const start = at(2025, 3, 4, 9);
  // 50 minutes, drawn 46 px high: not compact, so the duration line is wanted when it fits.
  const laid = (e: EntryView) => layoutWeekLanes([{ id: e.localId, entry: e, meeting: null, start, end: start + e.seconds * 1000 }], at(2025, 3, 4, 0), MIN_LANE_MINUTES)[0]!;
  const state = { entries: [], timer: null, projects: [], weekOffset: 0 };
  const drawn = (widthPx: number | null, over: Partial<EntryView> = {}) => {
    const e = entry('7', start, 50, { description: 'Homepage copy for the spring launch', seconds: 3000, ...over });
    render(<EntryBlock block={laid(e)} state={state} nowMs={start} widthPx={widthPx} onOpen={() => {}} />);
    const button = screen.getByRole('button');
    return {
      button,
      description: within(button).getByText(e.description || 'No description'),
      duration: within(button).queryByTestId('block-duration')?.textContent ?? null,
      statusMark: button.querySelector('.rounded-full') !== null,
    };
  };

  it.each([
    // width, duration shown, status mark shown
    [42, null, false],
    [80, '0:50:00', true],
    [160, '0:50:00', true],
    [null, '0:50:00', true],
  ] as const)('%s px wide (null: not measured yet): duration %s, status mark %s', (width, duration, mark) => {
    const b = drawn(width);
    expect(b.duration).toBe(duration);
    expect(b.statusMark).toBe(mark);
    // The description is always there, cut with an ellipsis by its box, never by the text.
    expect(b.description.className).toContain('truncate');
    expect(b.description.textContent).toBe('Homepage copy for the spring launch');
    // The tooltip and the accessible label hold everything, whatever the block shows.
    expect(b.button.title).toBe('Homepage copy for the spring launch\nNo Xero task\n0:50:00\nNot in Xero yet');
    expect(b.button.getAttribute('aria-label')).toBe('Homepage copy for the spring launch, 09:00, 0:50:00, Not in Xero yet');
  });

  it.each([
    // width, minutes long, what shows: a letter and an ellipsis across and a line down, or no text at all
    [18, 50, false],
    [20 + 2, 50, false],
    [MIN_TEXT_PX + 3 + 4, 50, true],
    [60, 50, true],
    [60, 12, false],
    [60, 15, true],
    [null, 50, true],
  ] as const)('%s px wide and %s minutes long: text shown %s', (width, minutes, shown) => {
    const e = entry('7', start, minutes, { description: 'Design review' });
    // The block drawn under another that starts where it ends, so it is as low as it is long.
    const [laidBlock] = layoutWeekLanes([
      { id: '7', entry: e, meeting: null, start, end: start + minutes * 60_000 },
      { id: 'next', entry: null, meeting: null, start: start + minutes * 60_000, end: start + 120 * 60_000 },
    ], at(2025, 3, 4, 0), MIN_LANE_MINUTES);
    render(<EntryBlock block={laidBlock!} state={state} nowMs={start} widthPx={width} onOpen={() => {}} />);
    const button = screen.getByRole('button');
    expect(within(button).queryByText('Design review') !== null).toBe(shown);
    expect(textShows(width, blockHeight(laidBlock!) - 2, 3)).toBe(shown);
    // Shown or not, the tooltip and the label say what it is.
    expect(button.title.startsWith('Design review\n')).toBe(true);
    expect(button.getAttribute('aria-label')).toMatch(/^Design review, 09:00, /);
  });

  it('never shows part of a number: a longer duration needs a wider block', () => {
    // "10:00:00" is 8 characters, 50.4 px of mono text; "0:50:00" 44.1 px. The frame takes 15 px.
    expect(blockFit(60, '0:50:00', true).duration).toBe(true);
    expect(blockFit(59, '0:50:00', true).duration).toBe(false);
    expect(blockFit(65, '10:00:00', true).duration).toBe(false);
    expect(blockFit(66, '10:00:00', true).duration).toBe(true);
    // A measured character width is used as given.
    expect(blockFit(80, '0:50:00', false, 10).duration).toBe(false);
  });

  it('gives the description the room before the status mark, and three lanes of a column their share', () => {
    expect(blockFit(53, '0:50:00', true).status).toBe(false);
    expect(blockFit(54, '0:50:00', true).status).toBe(true);
    expect(blockFit(54, '0:50:00', false).status).toBe(false);
    expect(blockWidthPx(138, 3)).toBe(42);
    expect(blockWidthPx(null, 2)).toBeNull();
  });
});
