import { describe, expect, it } from 'vitest';
import { currentTiming, initialTexts, switchMode, tidyDuration, timingChanged, type TimingBase } from './timing';

const at = (h: number, m = 0, s = 0, day = 5) => new Date(2025, 2, day, h, m, s).getTime();
const edit = (over: Partial<TimingBase> = {}): TimingBase => ({
  date: '2025-03-05', startedAtMs: at(10, 0), seconds: 4530, anchor: 'start', ...over,
});

describe('the timing form in duration mode', () => {
  it('shows 4,530 s as 1h 16m and keeps the exact seconds while untouched', () => {
    const base = edit();
    const texts = initialTexts(base);
    expect(texts).toMatchObject({ duration: '1h 16m', start: '10:00', end: '11:15' });
    const timing = currentTiming(texts, base);
    expect(timing).toEqual({ startedAt: at(10, 0), seconds: 4530 });
    expect(timingChanged(timing, texts, base)).toBe(false);
  });

  it('saves a typed 1h 15m as 4,500 s', () => {
    const base = edit();
    const texts = { ...initialTexts(base), duration: '1h 15m' };
    const timing = currentTiming(texts, base);
    expect(timing).toEqual({ startedAt: at(10, 0), seconds: 4500 });
    expect(timingChanged(timing, texts, base)).toBe(true);
  });

  it.each([
    ['90m', 5400],
    ['1.5', 5400],
    ['1:30', 5400],
    ['45', 2700 * 60],
    ['abc', null],
    ['0m', null],
    ['', null],
  ])('reads %s', (text, seconds) => {
    const base = edit();
    const timing = currentTiming({ ...initialTexts(base), duration: text }, base);
    expect(timing?.seconds ?? null).toBe(seconds);
  });

  it('counts a stored start with seconds as changed only once the timing is edited, then cut to the minute', () => {
    const base = edit({ startedAtMs: at(10, 0, 42) });
    const texts = initialTexts(base);
    expect(timingChanged(currentTiming(texts, base), texts, base)).toBe(false);
    const moved = { ...texts, start: '10:05' };
    expect(currentTiming(moved, base)).toEqual({ startedAt: at(10, 5), seconds: 4530 });
    expect(timingChanged(currentTiming(moved, base), moved, base)).toBe(true);
  });

  it('edits an entry without a start from 09:00 on its day', () => {
    const base = edit({ startedAtMs: null, seconds: 1800 });
    const texts = initialTexts(base);
    expect(texts.start).toBe('09:00');
    const timing = currentTiming(texts, base);
    expect(timing).toEqual({ startedAt: at(9, 0), seconds: 1800 });
    expect(timingChanged(timing, texts, base)).toBe(false);
  });

  it('keeps the end and moves the start when adding time', () => {
    const base: TimingBase = { date: '2025-03-05', startedAtMs: at(10, 0), seconds: 3600, anchor: 'end' };
    const texts = initialTexts(base);
    expect(texts).toMatchObject({ start: '10:00', end: '11:00', duration: '1h' });
    expect(currentTiming({ ...texts, duration: '30m' }, base)).toEqual({ startedAt: at(10, 30), seconds: 1800 });
    expect(currentTiming({ ...texts, date: '2025-03-04' }, base)).toEqual({ startedAt: at(10, 0, 0, 4), seconds: 3600 });
  });

  it('rewrites a parsed duration when the field is left', () => {
    const base = edit();
    expect(tidyDuration({ ...initialTexts(base), duration: '90' }, base).duration).toBe('90h');
    expect(tidyDuration({ ...initialTexts(base), duration: '90m' }, base).duration).toBe('1h 30m');
    expect(tidyDuration({ ...initialTexts(base), duration: 'soon' }, base).duration).toBe('soon');
  });
});

describe('the timing form in range mode', () => {
  it.each([
    ['23:30', '00:15', 2700],
    ['09:00', '09:00', 86400],
    ['09:00', '10:30', 5400],
  ])('%s to %s lasts %i s', (start, end, seconds) => {
    const base = edit();
    const texts = { ...initialTexts(base), mode: 'range' as const, start, end };
    expect(currentTiming(texts, base)?.seconds).toBe(seconds);
  });

  it('refuses a half-typed time', () => {
    const base = edit();
    expect(currentTiming({ ...initialTexts(base), mode: 'range', end: '1' }, base)).toBeNull();
  });

  it('carries the timing over when switching modes', () => {
    const base = edit();
    const range = switchMode({ ...initialTexts(base), duration: '2h' }, base, 'range');
    expect(range).toMatchObject({ mode: 'range', start: '10:00', end: '12:00' });
    const back = switchMode({ ...range, end: '12:30' }, base, 'duration');
    expect(back).toMatchObject({ mode: 'duration', duration: '2h 30m' });
  });
});
