// Working hours of the tracking settings and the hours of the review's day bar.

import { dateOfDay, weekdayIndex } from '../../lib/format';
import type { Schedule } from '../../lib/invoke';

export function isWithinSchedule(schedule: Schedule, ms: number): boolean {
  if (!schedule.on) return true;
  const at = new Date(ms);
  const d = weekdayIndex(at);
  const m = at.getHours() * 60 + at.getMinutes();
  const { startMinute: start, endMinute: end } = schedule;
  const day = (i: number) => schedule.days[(i + 7) % 7] === true;
  if (start === end) return day(d);
  if (start < end) return day(d) && start <= m && m < end;
  // Overnight: the evening of this day, or the small hours after the previous one.
  return (day(d) && m >= start) || (day(d - 1) && m < end);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatMinuteOfDay(minute: number): string {
  return `${pad2(Math.floor(minute / 60))}:${pad2(minute % 60)}`;
}

export function parseMinuteOfDay(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return h * 60 + min;
}

const SHORT_DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

export function describeSchedule(schedule: Schedule): string {
  const set = SHORT_DAYS.map((_, i) => schedule.days[i] === true);
  const indices = set.flatMap((on, i) => (on ? [i] : []));
  let days: string;
  if (indices.length === 0) days = 'No days';
  else if (indices.length === 7) days = 'Every day';
  else if (indices.length > 2 && indices[indices.length - 1]! - indices[0]! === indices.length - 1)
    days = `${SHORT_DAYS[indices[0]!]}–${SHORT_DAYS[indices[indices.length - 1]!]}`;
  else days = indices.map((i) => SHORT_DAYS[i]).join(', ');
  const time =
    schedule.startMinute === schedule.endMinute
      ? 'all day'
      : `${formatMinuteOfDay(schedule.startMinute)}–${formatMinuteOfDay(schedule.endMinute)}`;
  return `${days}, ${time}`;
}

const HOUR_MS = 3_600_000;

// The hours the day bar shows: at least 9 to 18, widened to hold every draft.
export function timelineHours(
  day: string,
  drafts: readonly { startedAt: number; endedAt: number }[],
): { startHour: number; endHour: number; dayStart: number } {
  const midnight = dateOfDay(day).getTime();
  let startHour = 9;
  let endHour = 18;
  for (const d of drafts) {
    startHour = Math.min(startHour, Math.max(0, Math.floor((d.startedAt - midnight) / HOUR_MS)));
    endHour = Math.max(endHour, Math.floor((d.endedAt - midnight) / HOUR_MS) + 1);
  }
  endHour = Math.min(endHour, 24);
  return { startHour, endHour, dayStart: midnight + startHour * HOUR_MS };
}

export function hourLabel(hour: number): string {
  if (hour === 0 || hour === 24) return '12am';
  if (hour === 12) return '12pm';
  return hour > 12 ? `${hour - 12}pm` : `${hour}am`;
}

// The hours that get a label under the bar.
export function labelHours(startHour: number, endHour: number): number[] {
  const step = endHour - startHour + 1 > 13 ? 3 : 2;
  const hours: number[] = [];
  for (let h = startHour; h <= endHour; h++) {
    if (h === endHour) hours.push(h);
    else if ((h - startHour) % step === 0 && !(endHour - h < step / 2 + 0.5)) hours.push(h);
  }
  return hours;
}
