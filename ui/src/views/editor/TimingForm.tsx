// The timing card of the entry editor: a duration, or a start and an end, on a day; with the description
// field above and Save, Cancel and "Undo edit" below. Nothing leaves until Save.
import { useState, type ReactNode } from 'react';
import { clockShort, localDay } from '../../lib/format';
import { DateField } from './DateField';
import {
  currentTiming, initialTexts, switchMode, tidyDuration, timingChanged, type Anchor, type TimingBase, type TimingMode,
  type TimingTexts,
} from './timing';

export interface TimingFormProps {
  date: string;
  dateEditable?: boolean;
  startedAtMs: number | null;
  seconds: number;
  anchor?: Anchor;
  edited: boolean;
  saveLabel?: string;
  onSave: (startedAt: number, seconds: number, changed: boolean) => Promise<string | null>;
  onRevert?: () => void;
  onCancel: () => void;
  children?: ReactNode;
}

const FIELD = 'rounded-lg border border-tt-line bg-tt-surface px-2 py-1.5 font-mono text-sm text-tt-ink';
const LABEL = 'flex flex-col gap-1 text-xs text-tt-ink-muted';

export function TimingForm({
  date, dateEditable = false, startedAtMs, seconds, anchor = 'start', edited, saveLabel = 'Save', onSave, onRevert, onCancel,
  children,
}: TimingFormProps) {
  const base: TimingBase = { date, startedAtMs, seconds, anchor };
  const [texts, setTexts] = useState<TimingTexts>(() => initialTexts(base));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const timing = currentTiming(texts, base);
  const set = (part: Partial<TimingTexts>) => setTexts((t) => ({ ...t, ...part }));

  const setMode = (mode: TimingMode) => {
    setTexts((t) => switchMode(t, base, mode));
    setError(null);
  };

  const submit = async () => {
    if (saving) return;
    if (timing === null) {
      setError(texts.mode === 'duration' ? 'Enter a duration, like 1h 15m.' : 'Enter a start and end time.');
      return;
    }
    setSaving(true);
    const failure = await onSave(timing.startedAt, timing.seconds, timingChanged(timing, texts, base));
    setSaving(false);
    setError(failure);
  };

  return (
    <form
      className="flex flex-col gap-3 rounded-[10px] border border-tt-line bg-tt-surface p-3"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      {children}
      <div role="radiogroup" aria-label="Edit by" className="grid grid-cols-2 gap-1 rounded-lg bg-tt-bg-sunken p-0.5">
        {(
          [
            ['duration', 'Duration'],
            ['range', 'Start & end'],
          ] as const
        ).map(([mode, label]) => (
          <button
            key={mode}
            type="button"
            role="radio"
            aria-checked={texts.mode === mode}
            onClick={() => setMode(mode)}
            className={`cursor-pointer rounded-md py-1 text-xs ${
              texts.mode === mode ? 'bg-tt-surface font-semibold text-tt-ink shadow-sm' : 'text-tt-ink-muted'
            }`}
          >
            {label}
          </button>
        ))}
      </div>
      {dateEditable && (
        <label className={`${LABEL} self-start`}>
          Date
          <DateField
            value={texts.date}
            max={localDay(new Date())}
            onChange={(day) => set({ date: day })}
            className={`${FIELD} w-[148px] uppercase aria-[invalid=true]:border-tt-warn`}
          />
        </label>
      )}
      <div className="flex items-end gap-2">
        {texts.mode === 'duration' ? (
          <label className={`${LABEL} min-w-0 flex-1`}>
            Duration
            <input
              type="text"
              value={texts.duration}
              placeholder="1h 15m"
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => set({ duration: e.target.value })}
              onBlur={() => setTexts((t) => tidyDuration(t, base))}
              className={`${FIELD} min-w-0`}
            />
          </label>
        ) : (
          <>
            {/* Never narrower than their own width: a time field cut shows "08:" for 08:30. */}
            <label className={`${LABEL} flex-1`}>
              Start
              <input type="time" value={texts.start} onChange={(e) => set({ start: e.target.value })} className={FIELD} />
            </label>
            <label className={`${LABEL} flex-1`}>
              End
              <input type="time" value={texts.end} onChange={(e) => set({ end: e.target.value })} className={FIELD} />
            </label>
          </>
        )}
        <span data-testid="timing-readout" className="shrink-0 pb-2 font-mono text-sm text-tt-ink tabular-nums">
          {timing ? clockShort(timing.seconds) : '–'}
        </span>
      </div>
      {error !== null && (
        <p role="alert" className="m-0 text-xs break-words text-tt-warn">
          {error}
        </p>
      )}
      <div className="flex items-center gap-2">
        <button
          type="submit"
          disabled={saving || timing === null}
          className="tt-button bg-tt-accent py-2 font-semibold text-tt-accent-ink shadow-[0_2px_0_var(--tt-accent-shadow)]"
        >
          {saving ? 'Saving…' : saveLabel}
        </button>
        <button type="button" onClick={onCancel} className="tt-button border border-tt-line bg-tt-surface py-2 text-tt-ink">
          Cancel
        </button>
        <span className="flex-1" />
        {edited && onRevert && (
          <button type="button" onClick={onRevert} className="cursor-pointer text-xs text-tt-ink-muted underline underline-offset-2 hover:text-tt-ink">
            Undo edit
          </button>
        )}
      </div>
    </form>
  );
}
