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
