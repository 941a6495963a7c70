// The timing of the entry editor's form, read from its texts: a duration with a fixed start or end, or a
// start and an end on one day (an end at or before the start runs into the next day).

import { compactDuration, localDay, parseDayTime, parseDurationText, parseSpan, timeOfDay } from '../../lib/format';

export type TimingMode = 'duration' | 'range';
export type Anchor = 'start' | 'end';

export interface TimingTexts {
  mode: TimingMode;
  date: string;
  start: string;
  end: string;
  duration: string;
}

export interface TimingBase {
  date: string;
  startedAtMs: number | null;
  seconds: number;
  anchor: Anchor;
}

export interface Timing {
  startedAt: number;
  seconds: number;
}

// Where the form starts: the stored start, or 09:00 on the day for an entry without one.
export function baseStart(base: TimingBase): number {
  if (base.startedAtMs !== null && base.startedAtMs !== undefined) return base.startedAtMs;
  return parseDayTime(base.date, '09:00') ?? 0;
}

export function initialTexts(base: TimingBase): TimingTexts {
  const start = baseStart(base);
  return {
    mode: 'duration',
    date: base.date,
    start: timeOfDay(start),
    end: timeOfDay(start + base.seconds * 1000),
    duration: compactDuration(base.seconds),
  };
}

export function currentTiming(texts: TimingTexts, base: TimingBase): Timing | null {
  if (texts.mode === 'range') return parseSpan(texts.date, texts.start, texts.end);
  // Untouched, the duration keeps its seconds; the text shows them rounded to the minute.
  const seconds = texts.duration === compactDuration(base.seconds) ? base.seconds : parseDurationText(texts.duration);
  if (seconds === null) return null;
  const anchorTime = parseDayTime(texts.date, base.anchor === 'start' ? texts.start : texts.end);
  if (anchorTime === null) return null;
  return base.anchor === 'start' ? { startedAt: anchorTime, seconds } : { startedAt: anchorTime - seconds * 1000, seconds };
}

export function timingChanged(timing: Timing | null, texts: TimingTexts, base: TimingBase): boolean {
  if (timing === null) return false;
  const start = baseStart(base);
  const minuteStart = start - (((start % 60_000) + 60_000) % 60_000);
  return timing.seconds !== base.seconds || timing.startedAt !== minuteStart || texts.date !== base.date;
}

// Switching the mode carries the current timing over into the other texts.
export function switchMode(texts: TimingTexts, base: TimingBase, mode: TimingMode): TimingTexts {
  if (mode === texts.mode) return texts;
  const timing = currentTiming(texts, base);
  if (timing === null) return { ...texts, mode };
  return {
    ...texts,
    mode,
    start: timeOfDay(timing.startedAt),
    end: timeOfDay(timing.startedAt + timing.seconds * 1000),
    duration: compactDuration(timing.seconds),
  };
}

// Leaving the duration field writes a parsed duration the way the app writes durations.
export function tidyDuration(texts: TimingTexts, base: TimingBase): TimingTexts {
  if (texts.duration === compactDuration(base.seconds)) return texts;
  const seconds = parseDurationText(texts.duration);
  return seconds === null ? texts : { ...texts, duration: compactDuration(seconds) };
}

export function todayText(nowMs: number): string {
  return localDay(new Date(nowMs));
}
