// The building blocks of the settings: a headed section, a card of rows, and a row with its control.
import type { ReactNode } from 'react';

export function SettingsSection({ heading, children }: { heading: ReactNode; children: ReactNode }) {
  return (
    <section className="mt-5 first:mt-0">
      <div className="mb-2 px-1">
        {typeof heading === 'string' ? (
          <h3 className="m-0 font-pixel text-[11px] font-normal tracking-[1px] text-tt-ink-muted">{heading}</h3>
        ) : (
          heading
        )}
      </div>
      {children}
    </section>
  );
}

export function SettingsCard({ children, className = '' }: { children: ReactNode; className?: string }) {
  return (
    <div className={`flex flex-col rounded-[10px] border border-tt-line bg-tt-surface ${className}`}>{children}</div>
  );
}

// Every row but the first of its card has a thin line above it.
export function SettingsRow({ title, detail, control, children }: {
  title: ReactNode; detail?: ReactNode; control?: ReactNode; children?: ReactNode;
}) {
  return (
    <div className="border-t border-tt-line-soft px-3.5 py-3 first:border-t-0">
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-sm text-tt-ink">{title}</div>
          {detail !== undefined && detail !== null && <div className="mt-0.5 text-xs text-tt-ink-muted">{detail}</div>}
        </div>
        {control}
      </div>
      {children}
    </div>
  );
}

// A row of equal options of which one is chosen.
export function OptionGroup<T>({ label, options, value, onChange, columns = 4 }: {
  label: string;
  options: readonly { value: T; text: string }[];
  value: T;
  onChange: (value: T) => void;
  columns?: number;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="mt-2.5 grid gap-1.5" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
      {options.map((o) => {
        const chosen = o.value === value;
        return (
          <button
            key={o.text}
            type="button"
            role="radio"
            aria-checked={chosen}
            onClick={() => onChange(o.value)}
            className={`cursor-pointer rounded-md py-1.5 text-[13px] ${
              chosen
                ? 'bg-tt-accent font-semibold text-tt-accent-ink shadow-[0_2px_0_var(--tt-accent-shadow)]'
                : 'border border-tt-line bg-tt-bg text-tt-ink hover:border-tt-focus'
            }`}
          >
            {o.text}
          </button>
        );
      })}
    </div>
  );
}

export function InlineAlert({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <p role="alert" className="m-0 mt-2 text-xs text-tt-warn">
      {text}
    </p>
  );
}
