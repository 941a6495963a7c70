// A day typed and shown in the app's own format ("WED 16 DEC"), never the web view's locale: the field
// reads day before month whatever the system says. Up and Down step a day; a day after `max` is refused.
import { useState } from 'react';
import { addDays, dayFieldText, parseDayText } from '../../lib/format';

export interface DateFieldProps {
  value: string; // YYYY-MM-DD
  max: string; // YYYY-MM-DD
  className?: string;
  // The day, or '' while the text is no day up to max.
  onChange: (day: string) => void;
}

export function DateField({ value, max, className = '', onChange }: DateFieldProps) {
  const [text, setText] = useState(() => dayFieldText(value, max));
  const accept = (day: string | null) => (day !== null && day <= max ? day : null);

  const day = accept(parseDayText(text, max));
  const step = (n: number) => {
    const next = day === null ? null : accept(addDays(day, n));
    if (next === null) return;
    setText(dayFieldText(next, max));
    onChange(next);
  };

  return (
    <input
      type="text"
      value={text}
      placeholder="16 Dec"
      spellCheck={false}
      autoComplete="off"
      aria-invalid={day === null}
      title={day === null ? 'Enter a day up to today, like 16 Dec' : undefined}
      onChange={(e) => {
        setText(e.target.value);
        onChange(accept(parseDayText(e.target.value, max)) ?? '');
      }}
      onBlur={() => day !== null && setText(dayFieldText(day, max))}
      onKeyDown={(e) => {
        if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
        e.preventDefault();
        step(e.key === 'ArrowUp' ? 1 : -1);
      }}
      className={className}
    />
  );
}
