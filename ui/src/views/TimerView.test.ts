import { describe, expect, it } from 'vitest';
import { weekView } from './TimerView';

// Wednesday 19 March 2025, 10:00 local.
const NOW = new Date(2025, 2, 19, 10, 0).getTime();
const entry = (date: string, seconds: number) => ({ date, seconds }) as never;

describe('weekView', () => {
  const entries = [entry('2025-03-17', 3600), entry('2025-03-19', 1800), entry('2025-03-12', 600)];
  const timer = { description: '', task: null, startedAtMs: NOW - 900_000 };

  it.each([
    [0, 'This week', '2025-03-19'],
    [1, 'Last week', '2025-03-12'],
    [2, 'Week of 3 Mar', '2025-03-05'],
  ])('offset %s is labelled %s and chooses %s', (weekOffset, label, day) => {
    const week = weekView({ weekOffset, timer: null, entries }, NOW, null);
    expect(week.label).toBe(label);
    expect(week.chosenDay).toBe(day);
    expect(week.todayChosen).toBe(weekOffset === 0);
  });

  it('adds the running time to today only in this week', () => {
    const now = weekView({ weekOffset: 0, timer, entries }, NOW, null);
    expect(now.totals).toEqual([3600, 0, 2700, 0, 0, 0, 0]);
    expect(now.weekTotal).toBe(6300);
    expect(now.running).toBe(true);
    const past = weekView({ weekOffset: 1, timer, entries }, NOW, null);
    expect(past.totals).toEqual([0, 0, 600, 0, 0, 0, 0]);
    expect(past.running).toBe(false);
  });

  it('moves the chosen day within the shown week', () => {
    expect(weekView({ weekOffset: 0, timer: null, entries }, NOW, 0).chosenDay).toBe('2025-03-17');
    expect(weekView({ weekOffset: 1, timer: null, entries }, NOW, 6).chosenDay).toBe('2025-03-16');
    // Today's index in a past week is that week's Wednesday, but not today.
    const past = weekView({ weekOffset: 1, timer: null, entries }, NOW, 2);
    expect(past.chosenDay).toBe('2025-03-12');
    expect(past.todayChosen).toBe(false);
  });

  it('keeps whole local days across the end of daylight saving', () => {
    // Sunday 6 April 2025 has 25 hours in Sydney; Monday the 7th starts the next week.
    const sunday = new Date(2025, 3, 6, 23, 30).getTime();
    const week = weekView({ weekOffset: 0, timer: null, entries: [entry('2025-04-06', 60), entry('2025-03-31', 60)] }, sunday, null);
    expect(week.t).toBe(6);
    expect(week.totals).toEqual([60, 0, 0, 0, 0, 0, 60]);
    expect(weekView({ weekOffset: 1, timer: null, entries: [] }, sunday, 0).chosenDay).toBe('2025-03-24');
  });
});
