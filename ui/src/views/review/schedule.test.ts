import { describe, expect, it } from 'vitest';
import type { Schedule } from '../../lib/invoke';
import { describeSchedule, formatMinuteOfDay, hourLabel, isWithinSchedule, labelHours, parseMinuteOfDay, timelineHours } from './schedule';

const days = (...on: number[]) => [0, 1, 2, 3, 4, 5, 6].map((i) => on.includes(i));
const schedule = (over: Partial<Schedule>): Schedule => ({ on: true, days: days(0, 1, 2, 3, 4), startMinute: 540, endMinute: 1050, ...over });
// 3 March 2025 is a Monday.
const when = (day: number, h: number, m = 0) => new Date(2025, 2, 3 + day, h, m).getTime();

describe('isWithinSchedule', () => {
  it.each([
    ['the schedule is off', schedule({ on: false, days: days() }), when(5, 3), true],
    ['Monday 09:00, the first minute', schedule({}), when(0, 9), true],
    ['Monday 17:30, the end is outside', schedule({}), when(0, 17, 30), false],
    ['Saturday noon, a day off', schedule({}), when(5, 12), false],
    ['overnight: Saturday 03:00 belongs to Friday night', schedule({ startMinute: 1320, endMinute: 360 }), when(5, 3), true],
    ['overnight: Monday 03:00 belongs to Sunday, which is off', schedule({ startMinute: 1320, endMinute: 360 }), when(0, 3), false],
    ['overnight: Monday 23:00', schedule({ startMinute: 1320, endMinute: 360 }), when(0, 23), true],
    ['overnight: Monday 12:00', schedule({ startMinute: 1320, endMinute: 360 }), when(0, 12), false],
    ['overnight: Monday 03:00 after a Sunday that counts', schedule({ startMinute: 1320, endMinute: 360, days: days(6) }), when(0, 3), true],
    ['equal minutes: the whole day', schedule({ startMinute: 600, endMinute: 600 }), when(2, 23, 59), true],
    ['equal minutes on a day off', schedule({ startMinute: 600, endMinute: 600 }), when(6, 10), false],
  ])('%s', (_, s, ms, expected) => {
    expect(isWithinSchedule(s, ms)).toBe(expected);
  });
});

describe('minutes of the day', () => {
  it.each([
    ['9:05', 545],
    ['09:05', 545],
    ['23:59', 1439],
    ['00:00', 0],
    ['24:00', null],
    ['9:5', null],
    ['12:60', null],
    ['123:00', null],
    [' 9:05', null],
  ])('parses %s', (text, minute) => {
    expect(parseMinuteOfDay(text)).toBe(minute);
  });

  it('writes two padded parts', () => {
    expect(formatMinuteOfDay(1050)).toBe('17:30');
    expect(formatMinuteOfDay(65)).toBe('01:05');
  });
});

describe('describeSchedule', () => {
  it.each([
    [days(0, 1, 2, 3, 4), 540, 1050, 'Mon–Fri, 09:00–17:30'],
    [days(0, 1), 540, 1050, 'Mon, Tue, 09:00–17:30'],
    [days(0, 1, 2), 540, 1050, 'Mon–Wed, 09:00–17:30'],
    [days(0, 5, 6), 540, 1050, 'Mon, Sat, Sun, 09:00–17:30'],
    [days(0, 2, 4), 1320, 360, 'Mon, Wed, Fri, 22:00–06:00'],
    [days(0, 1, 2, 3, 4, 5, 6), 600, 600, 'Every day, all day'],
    [days(), 540, 1050, 'No days, 09:00–17:30'],
  ])('%j %i–%i reads %s', (d, startMinute, endMinute, text) => {
    expect(describeSchedule({ on: true, days: d, startMinute, endMinute })).toBe(text);
  });
});

describe('the day bar', () => {
  const at = (h: number, m = 0) => new Date(2025, 2, 5, h, m).getTime();

  it('widens to the drafts and labels every third hour when more than 13 show', () => {
    const { startHour, endHour, dayStart } = timelineHours('2025-03-05', [{ startedAt: at(7, 30), endedAt: at(20, 10) }]);
    expect([startHour, endHour]).toEqual([7, 21]);
    expect(dayStart).toBe(at(7));
    expect(labelHours(startHour, endHour)).toEqual([7, 10, 13, 16, 19, 21]);
  });

  it('shows 9 to 18 without drafts, labelled every second hour', () => {
    const { startHour, endHour } = timelineHours('2025-03-05', []);
    expect([startHour, endHour]).toEqual([9, 18]);
    expect(labelHours(9, 18)).toEqual([9, 11, 13, 15, 18]);
  });

  it.each([
    [0, '12am'],
    [9, '9am'],
    [12, '12pm'],
    [15, '3pm'],
    [24, '12am'],
  ])('labels hour %i as %s', (hour, label) => {
    expect(hourLabel(hour)).toBe(label);
  });
});
