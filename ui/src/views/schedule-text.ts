// How the watching schedule is written in the settings, and how a typed time of day is read.
import type { Schedule } from '../state/trackingSave';

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatMinuteOfDay(minute: number): string {
  return `${pad2(Math.floor(minute / 60))}:${pad2(minute % 60)}`;
}

// "9:05" or "09:05"; hours above 23 or minutes above 59 give null.
export function parseMinuteOfDay(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h > 23 || min > 59 ? null : h * 60 + min;
}

const SHORT_DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

// "Mon–Fri, 09:00–17:30"; a run of three or more days is a range, never across the week's end.
export function describeSchedule(schedule: Schedule): string {
  const set = SHORT_DAYS.flatMap((_, i) => (schedule.days[i] === true ? [i] : []));
  const first = set[0] ?? 0;
  const last = set[set.length - 1] ?? 0;
  let days: string;
  if (set.length === 0) days = 'No days';
  else if (set.length === 7) days = 'Every day';
  else if (set.length > 2 && last - first === set.length - 1) days = `${SHORT_DAYS[first]}–${SHORT_DAYS[last]}`;
  else days = set.map((i) => SHORT_DAYS[i]).join(', ');
  const time =
    schedule.startMinute === schedule.endMinute
      ? 'all day'
      : `${formatMinuteOfDay(schedule.startMinute)}–${formatMinuteOfDay(schedule.endMinute)}`;
  return `${days}, ${time}`;
}
