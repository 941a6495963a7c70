// The small controls every view shares, drawn with the theme's tokens. All buttons are type "button".
import { useRef, useState, type ButtonHTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';
import { commands } from '../lib/invoke';
import { Icon } from './icons';

// --- layout -----------------------------------------------------------------------------------------

// A column that fills the window's height: header, scrolling body, footer.
export function ViewShell({ children, className = '' }: { children: ReactNode; className?: string }) {
  return <div className={`flex h-full min-h-0 flex-col ${className}`}>{children}</div>;
}

export function ViewHeader({
  title, onBack, nav, children,
}: { title: string; onBack: () => void; nav?: ReactNode; children?: ReactNode }) {
  return (
    <header className="flex items-center gap-2 py-3 pr-3.5 pl-2">
      <button
        type="button"
        aria-label="Back to timer"
        onClick={onBack}
        className="flex size-[34px] shrink-0 cursor-pointer items-center justify-center rounded-lg text-tt-ink hover:bg-tt-surface"
      >
        <Icon name="back" />
      </button>
      <h2 className="m-0 font-pixel text-[13px] font-normal text-tt-brand-ink">{title}</h2>
      {nav !== undefined && (
        <>
          <span className="flex-1" />
          {children}
          {nav}
        </>
      )}
    </header>
  );
}

export function ViewFooter({ children, className = '' }: { children: ReactNode; className?: string }) {
  return (
    <footer className={`shrink-0 border-t border-tt-line bg-tt-bg-sunken px-3.5 py-3 ${className}`}>{children}</footer>
  );
}

export function SectionLabel({ children, className = '' }: { children: ReactNode; className?: string }) {
  return (
    <div className={`font-pixel text-[11px] tracking-[1px] uppercase ${className || 'text-tt-ink-muted'}`}>
      {children}
    </div>
  );
}

// --- buttons ----------------------------------------------------------------------------------------

export type ButtonVariant = 'primary' | 'teal' | 'neutral';

const VARIANTS: Record<ButtonVariant, string> = {
  primary: 'bg-tt-accent font-semibold text-tt-accent-ink shadow-[0_2px_0_var(--tt-accent-shadow)]',
  teal: 'bg-tt-teal font-semibold text-tt-teal-ink shadow-[0_2px_0_var(--tt-teal-shadow)]',
  neutral: 'border border-tt-line bg-tt-surface text-tt-ink',
};

export function Button({
  variant = 'neutral', className = '', ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant }) {
  return <button type="button" {...rest} className={`tt-button ${VARIANTS[variant]} ${className}`} />;
}

export function Chip({ onClick, busy = false, children, title }: {
  onClick?: () => void; busy?: boolean; children: ReactNode; title?: string;
}) {
  const look = 'inline-flex items-center gap-1.5 rounded-full bg-tt-surface px-2.5 py-[5px] text-xs text-tt-ink-muted';
  if (!onClick) return <span className={look} title={title}>{children}</span>;
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      disabled={busy}
      aria-busy={busy || undefined}
      className={`${look} cursor-pointer disabled:cursor-default`}
    >
      {children}
    </button>
  );
}

// A switch that keeps no state of its own: a click reports the opposite value.
export function Toggle({ on, label, onChange }: { on: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={() => onChange(!on)}
      className={`relative h-[22px] w-[38px] shrink-0 cursor-pointer rounded-full transition-colors ${on ? 'bg-tt-teal' : 'bg-tt-line'}`}
    >
      <span
        className={`absolute top-[2px] size-[18px] rounded-full bg-white shadow-sm transition-[left] ${on ? 'left-[18px]' : 'left-[2px]'}`}
      />
    </button>
  );
}

// --- navigation -------------------------------------------------------------------------------------

export type NavPage = 'review' | 'settings' | null;

function NavButton({ label, active, onClick, children }: {
  label: string; active: boolean; onClick: () => void; children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-current={active ? 'page' : undefined}
      onClick={onClick}
      className={`relative flex size-[30px] cursor-pointer items-center justify-center rounded-lg ${
        active ? 'bg-tt-surface-2 text-tt-brand-ink' : 'text-tt-ink-muted hover:bg-tt-surface hover:text-tt-ink'
      }`}
    >
      {children}
    </button>
  );
}

export function Nav({ current, waiting, onReview, onSettings }: {
  current: NavPage; waiting: number; onReview: () => void; onSettings: () => void;
}) {
  return (
    <nav className="flex items-center gap-0.5">
      <NavButton label={waiting > 0 ? `Review, ${waiting} waiting` : 'Review'} active={current === 'review'} onClick={onReview}>
        <Icon name="inbox" />
        {waiting > 0 && (
          <span
            data-testid="review-badge"
            className="absolute -top-1 -right-1 min-w-[15px] rounded-full bg-tt-accent px-1 font-mono text-[9px] leading-[15px] font-semibold text-tt-accent-ink"
          >
            {waiting > 99 ? '99+' : waiting}
          </span>
        )}
      </NavButton>
      <NavButton label="Open window" active={false} onClick={() => void commands.openWorkspace().catch(() => {})}>
        <Icon name="window" />
      </NavButton>
      <NavButton label="Settings" active={current === 'settings'} onClick={onSettings}>
        <Icon name="gear" />
      </NavButton>
    </nav>
  );
}

// --- text -------------------------------------------------------------------------------------------

// A borderless field that commits its trimmed text when the user leaves it. It starts from value when
// first shown; callers give it a key to start it afresh when the value changes elsewhere.
export function InlineEdit({ value, placeholder, label, onCommit, className = '' }: {
  value: string; placeholder: string; label: string; onCommit: (text: string) => void; className?: string;
}) {
  const [text, setText] = useState(value);
  const cancelled = useRef(false);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') e.currentTarget.blur();
    if (e.key === 'Escape') {
      cancelled.current = true;
      setText(value);
      e.currentTarget.blur();
    }
  };
  const onBlur = () => {
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    const trimmed = text.trim();
    if (trimmed !== value) onCommit(trimmed);
  };
  return (
    <input
      type="text"
      aria-label={label}
      placeholder={placeholder}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={onBlur}
      // A text wider than the field ends in an ellipsis while it is not being edited; the whole text is the tooltip.
      title={text === '' ? undefined : text}
      className={`w-full min-w-0 rounded-[4px] border-0 bg-transparent p-0 text-ellipsis outline-none placeholder:opacity-70 focus:ring-2 focus:ring-tt-focus/50 ${className}`}
    />
  );
}

// --- busy marks -------------------------------------------------------------------------------------

export function MiniDots({ width = 7 }: { width?: number }) {
  return (
    <span aria-hidden="true" className="inline-flex items-center gap-[3px]">
      {[0, 0.15, 0.3].map((delay) => (
        <span
          key={delay}
          className="tt-mini inline-block h-[7px] rounded-[1px] bg-current"
          style={{ width, animationDelay: `${delay}s` }}
        />
      ))}
    </span>
  );
}

// Columns of holes punched into the card, one character per row.
const HOLE_COLUMNS = ['101', '010', '110', '001', '011', '100', '101', '010'];

export function LoadingCard({ label = 'LOADING PROJECTS' }: { label?: string }) {
  return (
    <div role="status" className="flex flex-col items-center gap-3 py-6">
      {/* The hard shadow follows the cut corner, so it is drawn as a filter around the clipped card. */}
      <div className="drop-shadow-[2px_2px_0_var(--tt-card-shadow)]">
      <div
        className="relative w-[196px] bg-tt-card py-[10px]"
        style={{ clipPath: 'polygon(16px 0, 100% 0, 100% 100%, 0 100%, 0 16px)' }}
      >
        <span className="tt-head absolute top-0 left-[20px] block h-[4px] w-[12px] bg-[var(--tt-accent-head)]" />
        <div className="mx-auto grid w-fit grid-cols-[repeat(8,18px)] grid-rows-[repeat(3,22px)]">
          {[0, 1, 2].map((row) =>
            HOLE_COLUMNS.map((pattern, col) => (
              <span
                key={`${row}-${col}`}
                className="relative flex items-center justify-center"
                style={{ gridRow: row + 1, gridColumn: col + 1 }}
              >
                <span className="absolute size-[2px] bg-tt-card-divider" />
                {pattern[row] === '1' && (
                  <span
                    className="tt-hole relative block h-[14px] w-[8px] bg-tt-bg"
                    style={{ animationDelay: `${(col * 0.15 + row * 0.03).toFixed(2)}s` }}
                  />
                )}
              </span>
            )),
          )}
        </div>
      </div>
      </div>
      <div className="font-pixel text-[11px] tracking-[1px] text-tt-ink-muted">
        {label}
        <span className="tt-blink">_</span>
      </div>
    </div>
  );
}
