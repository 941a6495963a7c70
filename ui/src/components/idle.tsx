// The question about time away from the computer while the timer ran; it has no way out but an answer.
import { useEffect, useId, useRef } from 'react';
import { SectionLabel } from './controls';
import { timeOfDay, type Dispatch, type IdleChoice, type IdleSpan } from './picker-model';

export const IDLE_CHOICES: readonly { choice: IdleChoice; label: string; detail: string }[] = [
  { choice: 'keep', label: 'Keep it', detail: 'Count it as work' },
  { choice: 'discard', label: 'Drop it', detail: 'Take it off this entry' },
  { choice: 'split', label: 'Split it out', detail: 'Save it as its own entry to assign' },
];

// The away time as "40 min" or "1h 5m"; never below a minute.
export function awayText(span: IdleSpan): string {
  const n = Math.max(1, Math.round((span.to - span.from) / 60000));
  return n < 60 ? `${n} min` : `${Math.floor(n / 60)}h ${n % 60}m`;
}

export function IdleDialog({ idle, dispatch }: { idle: IdleSpan; dispatch: Dispatch }) {
  const headingId = useId();
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);

  return (
    <div className="absolute inset-0 z-50 flex flex-col justify-end bg-black/45">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        className="flex flex-col gap-3 rounded-t-[14px] border-t border-tt-line bg-tt-bg p-4 text-tt-ink"
      >
        <SectionLabel className="text-tt-brand-ink">Away from your desk</SectionLabel>
        <h2 id={headingId} className="m-0 text-[15px] leading-snug font-semibold">
          {`You were away ${awayText(idle)}, ${timeOfDay(idle.from)} to ${timeOfDay(idle.to)}. The timer kept running.`}
        </h2>
        <div className="flex flex-col gap-2">
          {IDLE_CHOICES.map(({ choice, label, detail }, index) => (
            <button
              key={choice}
              ref={index === 0 ? first : undefined}
              type="button"
              onClick={() => dispatch({ type: 'resolveIdle', choice })}
              className="flex w-full cursor-pointer items-baseline gap-2 rounded-lg border border-tt-line bg-tt-surface px-3.5 py-3 text-left text-sm text-tt-ink focus:border-tt-focus focus:outline-none"
            >
              <span className="font-semibold">{label}</span>
              <span className="text-tt-ink-muted">{detail}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
