// The bar of the shown day: one block per draft in its project's colour, hour marks, labels and a tooltip.
import { useState } from 'react';
import { hoursMinutes, taskLabel, taskOf, timeOfDay } from '../../lib/format';
import { draftMinutes, draftTask, type Draft } from './model';
import { hourLabel, labelHours } from './schedule';
import type { CardState } from './cards';

const HOUR_MS = 3_600_000;
const STRIPES = 'repeating-linear-gradient(135deg, var(--tt-ink-muted) 0 3px, transparent 3px 6px)';

export interface DayTimelineProps {
  drafts: readonly Draft[];
  state: CardState;
  dayStart: number;
  startHour: number;
  endHour: number;
  nowMs?: number;
  onPick: (draftId: number) => void;
}

export function DayTimeline({ drafts, state, dayStart, startHour, endHour, nowMs, onPick }: DayTimelineProps) {
  const [hover, setHover] = useState<number | null>(null);
  const width = (endHour - startHour) * HOUR_MS;
  const pos = (t: number) => ((t - dayStart) / width) * 100;
  const shown = drafts.find((d) => d.id === hover) ?? null;
  const nowAt = nowMs === undefined ? null : pos(nowMs);
  const hours = Array.from({ length: endHour - startHour - 1 }, (_, i) => startHour + i + 1);

  let tooltip = null;
  if (shown) {
    const centre = (pos(shown.startedAt) + pos(shown.endedAt)) / 2;
    const place = taskLabel(state.projects, draftTask(shown));
    tooltip = (
      <div
        role="tooltip"
        className="pointer-events-none absolute bottom-full z-10 mb-1.5 w-max max-w-[230px] -translate-x-1/2 rounded-md border border-tt-line bg-tt-surface px-2.5 py-1.5 text-xs text-tt-ink shadow-md"
        style={{ left: `${Math.min(85, Math.max(15, centre))}%` }}
      >
        <div className="font-semibold [overflow-wrap:anywhere]">{shown.description || 'No description'}</div>
        <div className="font-mono text-tt-ink-muted">
          {`${timeOfDay(shown.startedAt)}–${timeOfDay(shown.endedAt)} · ${hoursMinutes(draftMinutes(shown))}`}
        </div>
        <div className="text-tt-ink-muted">{place ?? 'No task yet'}</div>
        {shown.sources !== '' && <div className="text-tt-ink-muted [overflow-wrap:anywhere]">{shown.sources}</div>}
      </div>
    );
  }

  return (
    <div data-testid="day-timeline" className="relative">
      {tooltip}
      <div className="relative h-[22px] overflow-hidden rounded-[4px] bg-tt-bg-sunken">
        {hours.map((h) => (
          <span
            key={h}
            aria-hidden="true"
            className="absolute top-0 h-full w-px bg-tt-line"
            style={{ left: `${((h - startHour) / (endHour - startHour)) * 100}%` }}
          />
        ))}
        {drafts.map((d) => {
          const found = taskOf(state.projects, draftTask(d));
          const left = pos(d.startedAt);
          const label = `${d.description || 'No description'}, ${timeOfDay(d.startedAt)} to ${timeOfDay(d.endedAt)}`;
          return (
            <button
              key={d.id}
              type="button"
              aria-label={label}
              onClick={() => onPick(d.id)}
              onMouseEnter={() => setHover(d.id)}
              onMouseLeave={() => setHover((h) => (h === d.id ? null : h))}
              onFocus={() => setHover(d.id)}
              onBlur={() => setHover((h) => (h === d.id ? null : h))}
              className="absolute top-[3px] h-[16px] cursor-pointer rounded-[2px] outline-offset-0 hover:outline-2 hover:outline-tt-ink focus-visible:outline-2 focus-visible:outline-tt-ink"
              style={{
                left: `${left}%`,
                width: `${Math.max(0.5, pos(d.endedAt) - left)}%`,
                background: found ? `var(--tt-proj-${found.project.colour})` : STRIPES,
                opacity: d.state === 'dismissed' ? 0.25 : 1,
              }}
            />
          );
        })}
        {nowAt !== null && nowAt > 0 && nowAt < 100 && (
          <span
            data-testid="timeline-now"
            aria-hidden="true"
            className="absolute top-0 h-full w-[2px] bg-tt-live"
            style={{ left: `${nowAt}%` }}
          />
        )}
      </div>
      <div className="relative mt-1 h-[14px] font-mono text-[10px] text-tt-ink-muted">
        {labelHours(startHour, endHour).map((h) => {
          const at = ((h - startHour) / (endHour - startHour)) * 100;
          const shift = h === startHour ? '0' : h === endHour ? '-100%' : '-50%';
          return (
            <span key={h} className="absolute top-0 whitespace-nowrap" style={{ left: `${at}%`, transform: `translateX(${shift})` }}>
              {hourLabel(h)}
            </span>
          );
        })}
      </div>
    </div>
  );
}
