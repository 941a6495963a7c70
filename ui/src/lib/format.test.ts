import { describe, expect, it } from 'vitest';
import { clockShort, localDay, weekMonday, windowLabel } from './format';

describe('clockShort', () => {
  it.each([
    [0, '0:00:00'],
    [-5, '0:00:00'],
    [59.99, '0:00:59'],
    [60, '0:01:00'],
    [3725, '1:02:05'],
    [36000, '10:00:00'],
    [100 * 3600 + 1, '100:00:01'],
  ])('%s s is %s', (seconds, text) => {
    expect(clockShort(seconds)).toBe(text);
  });
});

describe('weekMonday', () => {
  it.each([
    [new Date(2025, 2, 3), '2025-03-03'], // a Monday is its own week's start
    [new Date(2025, 2, 9, 23, 59), '2025-03-03'], // Sunday belongs to the week before it
    [new Date(2025, 2, 5), '2025-03-03'],
    [new Date(2025, 0, 1), '2024-12-30'], // across a year
    [new Date(2024, 2, 2), '2024-02-26'], // across a leap February
  ])('%s gives %s', (date, monday) => {
    expect(weekMonday(date)).toBe(monday);
  });

  it('writes days with padded parts', () => {
    expect(localDay(new Date(987, 0, 5))).toBe('0987-01-05');
  });
});

describe('windowLabel', () => {
  it.each([
    ['', 'main'],
    ['?window=workspace', 'workspace'],
    ['?window=about', 'about'],
    ['?window=About', 'main'],
    ['?window=settings', 'main'],
    ['?x=1&window=about', 'about'],
  ])('%j is %s', (search, label) => {
    expect(windowLabel(search)).toBe(label);
  });
});

import {
  acceleratorFromKeyEvent, addDays, clockLong, compactDuration, countdown, dayBar, dayFieldText, dayLabel, entryById,
  failedEntries, formatShortcutSymbols, homePath, shortcutWords, hoursMinutes, parseDayText, parseDayTime, parseDurationText, parseSpan,
  relativeTime, roundedMinutes, shortEntryLabel, shortEntryThreshold, taskLabel, taskOf, timeOfDay, weekTotals,
} from './format';
import type { EntryView, ProjectView } from '../state/types';

describe('the time zone of these tests', () => {
  it('has daylight saving', () => {
    // Sydney: +11 in January, +10 in July.
    expect(new Date(2025, 0, 15).getTimezoneOffset()).toBe(-660);
    expect(new Date(2025, 6, 15).getTimezoneOffset()).toBe(-600);
  });
});

describe('durations', () => {
  it.each([
    [3725, '01:02:05'],
    [0, '00:00:00'],
    [-1, '00:00:00'],
    [36000, '10:00:00'],
    [359999, '99:59:59'],
  ])('clockLong(%s) = %s', (s, text) => expect(clockLong(s)).toBe(text));

  it.each([
    [75, '1h 15m'],
    [5, '0h 05m'],
    [0, '0h 00m'],
    [725, '12h 05m'],
    [59.6, '1h 00m'],
    [-3, '0h 00m'],
  ])('hoursMinutes(%s) = %s', (m, text) => expect(hoursMinutes(m)).toBe(text));

  it.each([
    [5400, '1h 30m'],
    [3600, '1h'],
    [600, '10m'],
    [29, '0m'],
    [3570, '1h'], // 59.5 minutes round up to the hour
  ])('compactDuration(%s) = %s', (s, text) => expect(compactDuration(s)).toBe(text));

  it.each([
    [20 * 60, 15, 15],
    [23 * 60, 15, 30],
    [60, 15, 15],
    [1, null, 1],
    [1, 6, 6],
    [0, null, 1],
    [90, null, 2],
    [89, null, 1],
    [45 * 60, 30, 60],
  ])('roundedMinutes(%s s, %s) = %s', (s, r, m) => expect(roundedMinutes(s, r)).toBe(m));

  it.each([
    [15, 600, 'Under 10 min'],
    [6, 240, 'Under 4 min'],
    [30, 1200, 'Under 20 min'],
    [1, 0, 'Under 0 min'],
    [2, 60, 'Under 1 min'],
    [null, 60, 'Under a minute'],
  ])('short entries under rounding %s: %s s, %s', (r, threshold, label) => {
    expect(shortEntryThreshold(r)).toBe(threshold);
    expect(shortEntryLabel(r)).toBe(label);
  });
});

describe('dayBar', () => {
  const bar = (s: number, live: boolean) => dayBar(s, live).join(' ');
  it.each([
    [2.5 * 3600, false, 'filled filled partial empty empty empty empty empty empty empty'],
    [2.5 * 3600, true, 'filled filled live empty empty empty empty empty empty empty'],
    [2 * 3600, false, 'filled filled empty empty empty empty empty empty empty empty'],
    [10.5 * 3600, false, 'filled filled filled filled filled filled filled filled filled filled'],
    [12 * 3600, true, 'filled filled filled filled filled filled filled filled filled filled'],
    [0, true, 'live empty empty empty empty empty empty empty empty empty'],
    [0, false, 'empty empty empty empty empty empty empty empty empty empty'],
  ])('%s s, live %s', (s, live, cells) => expect(bar(s, live)).toBe(cells));
});

describe('days and times', () => {
  it.each([
    ['2025-03-03', 'MON 3 MAR'],
    ['2025-10-05', 'SUN 5 OCT'], // the day the clocks go forward
    ['2024-12-31', 'TUE 31 DEC'],
    ['2026-09-14', 'MON 14 SEPT'],
  ])('dayLabel(%s) = %s', (day, label) => expect(dayLabel(day)).toBe(label));

  // Today is Wednesday 16 Dec 2026 in these cases; every typed day reads day before month.
  it.each([
    ['16 Dec', '2026-12-16'],
    ['WED 16 DEC', '2026-12-16'],
    ['wed, 16 december', '2026-12-16'],
    ['3 sept', '2026-09-03'],
    ['3 Sep 2024', '2024-09-03'],
    ['3/12', '2026-12-03'], // 3 December, not 12 March
    ['3.12.25', '2025-12-03'],
    ['12/3', '2026-03-12'],
    ['17 Dec', '2025-12-17'], // no year: the latest such day up to today
    ['2026-12-01', '2026-12-01'],
    ['today', '2026-12-16'],
    ['Yesterday', '2026-12-15'],
    ['31/2', null],
    ['29 Feb', '2024-02-29'],
    ['16 Decimal', null],
    ['12/16/2026', null],
    ['', null],
  ])('parseDayText(%j) = %s', (text, day) => expect(parseDayText(text, '2026-12-16')).toBe(day));

  it('writes the date field as the day label, with the year only outside this year', () => {
    expect(dayFieldText('2026-12-16', '2026-12-16')).toBe('WED 16 DEC');
    expect(dayFieldText('2025-03-05', '2026-12-16')).toBe('WED 5 MAR 2025');
    expect(parseDayText(dayFieldText('2025-03-05', '2026-12-16'), '2026-12-16')).toBe('2025-03-05');
  });

  it.each([
    [new Date(2025, 2, 3, 9, 5).getTime(), '09:05'],
    [new Date(2025, 3, 6, 23, 59).getTime(), '23:59'],
    [new Date(2025, 9, 5, 3, 0).getTime(), '03:00'], // just after the gap of 02:00-03:00
  ])('timeOfDay(%s) = %s', (ms, text) => expect(timeOfDay(ms)).toBe(text));

  it.each([
    [90_000, '1m ago'],
    [59_999, 'just now'],
    [0, 'just now'],
    [3_599_999, '59m ago'],
    [3_600_000, '1h ago'],
    [86_400_000 * 2 + 5, '2d ago'],
  ])('relativeTime(%s) = %s', (ms, text) => expect(relativeTime(ms)).toBe(text));

  it.each([
    [61_000, '2m'],
    [0, '1s'],
    [-5000, '1s'],
    [59_001, '1m'], // 59.001 s count as 60
    [58_500, '59s'],
    [45_000, '45s'],
    [3_600_000, '1h'],
    [5_400_000, '2h'],
  ])('countdown(%s) = %s', (ms, text) => expect(countdown(ms)).toBe(text));

  it.each([
    ['/Users/me/code/x', '~/code/x'],
    ['/Users/me', '~'],
    ['C:\\Users\\Me\\code', '~\\code'],
    ['d:\\users\\me', '~'],
    ['/home/me/code', '/home/me/code'],
    ['/var/Users/me', '/var/Users/me'],
  ])('homePath(%j) = %j', (path, text) => expect(homePath(path)).toBe(text));

  it('steps whole local days across the changes of daylight saving', () => {
    expect(addDays('2025-10-04', 1)).toBe('2025-10-05');
    expect(addDays('2025-10-05', 1)).toBe('2025-10-06');
    expect(addDays('2025-04-06', 1)).toBe('2025-04-07');
    expect(addDays('2025-03-03', -1)).toBe('2025-03-02');
    expect(addDays(new Date(2025, 11, 29, 23, 30), 7)).toBe('2026-01-05');
  });

  it('adds a week’s entries to their weekdays and leaves the other weeks out', () => {
    const e = (date: string, seconds: number) => ({ date, seconds });
    const totals = weekTotals(
      [e('2025-10-06', 60), e('2025-10-05', 100), e('2025-09-29', 7), e('2025-10-05', 20), e('2025-10-12', 1)],
      '2025-10-01',
    );
    expect(totals).toEqual([7, 0, 0, 0, 0, 0, 120]);
  });
});

describe('parseDayTime and parseSpan', () => {
  it.each([
    ['2025-03-03', '09:05', new Date(2025, 2, 3, 9, 5).getTime()],
    ['2025-3-3', '09:05', null],
    ['2025-03-03', '9:05', null],
    ['2025-03-03', '09:05:00', null],
    ['2025-13-03', '09:05', null],
    ['next week', '09:05', null],
  ])('%s %s', (day, time, ms) => expect(parseDayTime(day, time)).toBe(ms));

  it.each([
    ['22:00', '06:00', new Date(2025, 2, 3, 22, 0).getTime(), 8 * 3600],
    ['09:00', '10:30', new Date(2025, 2, 3, 9, 0).getTime(), 5400],
    ['09:00', '09:00', new Date(2025, 2, 3, 9, 0).getTime(), 24 * 3600],
  ])('a span from %s to %s', (start, end, startedAt, seconds) => {
    expect(parseSpan('2025-03-03', start, end)).toEqual({ startedAt, seconds });
  });

  it('measures a span across the night the clocks go back by real time', () => {
    // Sydney, 6 April 2025: 03:00 becomes 02:00 again, so 01:00 to 04:00 lasts four hours.
    expect(parseSpan('2025-04-06', '01:00', '04:00')?.seconds).toBe(4 * 3600);
  });

  it('gives nothing for a bad time', () => {
    expect(parseSpan('2025-03-03', '9', '10:00')).toBeNull();
  });
});

describe('parseDurationText', () => {
  it.each([
    ['1h 15m', 4500],
    ['1.5', 5400],
    ['1:30', 5400],
    ['90m', 5400],
    ['1h 30', 5400],
    ['  1H 15M ', 4500],
    ['1h30m', 5400],
    ['15', 54000],
    ['.5', 1800],
    ['2 hours 5 mins', 7500],
    ['45 min', 2700],
    ['1 hr 1 minute', 3660],
    ['0:45', 2700],
    ['10m 5m', 900], // minutes may repeat
    ['2h 1h', null],
    ['abc', null],
    ['0', null],
    ['1:75', null],
    ['1:5', null],
    ['', null],
    ['1h x', null],
    ['-1h', null],
  ])('%j gives %s', (text, seconds) => expect(parseDurationText(text)).toBe(seconds));
});

describe('shortcuts', () => {
  it.each([
    ['CommandOrControl+Alt+Shift+P', '⌥⇧⌘P'],
    ['Shift+CommandOrControl+k', '⇧⌘K'],
    ['p', 'P'],
    ['Ctrl + Option + space', '⌃⌥SPACE'],
    ['Hyper+Cmd+1', 'Hyper⌘1'],
  ])('on a Mac %j shows %s', (accelerator, text) => expect(formatShortcutSymbols(accelerator, true)).toBe(text));

  it.each([
    ['CommandOrControl+Alt+Shift+P', 'Ctrl+Alt+Shift+P'],
    ['Shift+CmdOrCtrl+k', 'Ctrl+Shift+K'],
    ['Super+Alt+t', 'Alt+Super+T'],
    ['f5', 'F5'],
  ])('elsewhere %j shows %s', (accelerator, text) => expect(formatShortcutSymbols(accelerator, false)).toBe(text));

  // What a screen reader says: the keys pressed, never the stored form of the accelerator.
  it.each([
    ['CommandOrControl+Alt+Shift+P', false, 'Ctrl Alt Shift P'],
    ['Shift+CmdOrCtrl+k', false, 'Ctrl Shift K'],
    ['Super+Alt+t', false, 'Alt Super T'],
    ['CommandOrControl+Alt+Shift+P', true, 'Option Shift Command P'],
    ['Hyper+Cmd+1', true, 'Hyper Command 1'],
  ])('%j is read out (Mac %s) as %s', (accelerator, mac, words) => expect(shortcutWords(accelerator, mac)).toBe(words));

  const press = (over: Partial<Parameters<typeof acceleratorFromKeyEvent>[0]>) => ({
    key: 'a', code: 'KeyA', metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...over,
  });
  it.each([
    [press({ key: 'Shift', code: 'ShiftLeft', shiftKey: true }), true, null],
    [press({ key: '!', code: 'Digit1', metaKey: true, shiftKey: true }), true, 'CommandOrControl+Shift+1'],
    [press({ key: 'p', code: 'KeyP', ctrlKey: true, altKey: true, shiftKey: true }), false, 'CommandOrControl+Alt+Shift+P'],
    [press({ key: 'p', code: 'KeyP', ctrlKey: true, metaKey: true }), true, 'CommandOrControl+Control+P'],
    [press({ key: 'p', code: 'KeyP', metaKey: true }), false, 'Super+P'],
    [press({ key: 'F5', code: 'F5' }), false, 'F5'],
    [press({ key: 'Unidentified', code: '' }), false, null],
    [press({ key: 'Control', code: 'ControlLeft', ctrlKey: true }), false, null],
  ])('%o on a Mac %s records %s', (event, mac, accelerator) =>
    expect(acceleratorFromKeyEvent(event, mac)).toBe(accelerator));
});

describe('state queries', () => {
  const projects: ProjectView[] = [
    { projectId: 'p1', name: 'Acme', contact: '', colour: 1, tasks: [{ taskId: 't1', name: 'Design', charge: 'Hourly' }] },
    { projectId: 'p2', name: 'Beta', contact: 'Beta Pty', colour: 2, tasks: [] },
  ];
  const entry = (localId: string, sync: EntryView['sync']): EntryView => ({
    localId, description: '', task: null, date: '2025-03-03', seconds: 60, sync, lastError: null, nextPushAt: null,
    startedAtMs: 0, inXero: false, xeroProjectId: null, edited: false,
  });

  it('finds a task only when both its project and the task exist', () => {
    expect(taskLabel(projects, { projectId: 'p1', taskId: 't1' })).toBe('Acme › Design');
    expect(taskOf(projects, { projectId: 'p1', taskId: 't2' })).toBeNull();
    expect(taskOf(projects, { projectId: 'p3', taskId: 't1' })).toBeNull();
    expect(taskLabel(projects, null)).toBeNull();
  });

  it('looks an entry up in the week first, then among the unsynced', () => {
    const week = { ...entry('1', 'synced'), description: 'week' };
    const state = { entries: [week], unsynced: [{ ...entry('1', 'pending'), description: 'old' }, entry('2', 'failed')] };
    expect(entryById(state, '1')?.description).toBe('week');
    expect(entryById(state, '2')?.sync).toBe('failed');
    expect(entryById(state, '3')).toBeNull();
    expect(failedEntries(state).map((e) => e.localId)).toEqual(['2']);
  });
});
