// Small controls shared by the task, push, idle and onboarding views, drawn with the theme's tokens.
import type { ButtonHTMLAttributes, ReactNode } from 'react';

type IconName = 'back' | 'check' | 'refresh' | 'search' | 'play' | 'arrowRight' | 'alert';

const PATHS: Record<IconName, ReactNode> = {
  back: <path d="M15 18l-6-6 6-6" />,
  check: <path d="M20 6L9 17l-5-5" />,
  refresh: (
    <>
      <path d="M21 12a9 9 0 1 1-3-6.7" />
      <path d="M21 4v5h-5" />
    </>
  ),
  search: (
    <>
      <circle cx="11" cy="11" r="7" />
      <path d="M20 20l-3.5-3.5" />
    </>
  ),
  play: <path d="M7 4l13 8-13 8z" />,
  arrowRight: <path d="M5 12h14M13 6l6 6-6 6" />,
  alert: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 7v6M12 16.5v.5" />
    </>
  ),
};

export function Icon({ name, size = 16 }: { name: IconName; size?: number }) {
  const filled = name === 'play';
  return (
    <svg
      aria-hidden="true"
      width={filled ? 12 : size}
      height={filled ? 12 : size}
      viewBox="0 0 24 24"
      fill={filled ? 'currentColor' : 'none'}
      stroke="currentColor"
      strokeWidth={filled ? 0 : 2}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {PATHS[name]}
    </svg>
  );
}

export function ViewShell({ children }: { children: ReactNode }) {
  return <div className="flex h-full min-h-0 flex-col bg-tt-bg text-tt-ink">{children}</div>;
}

export function ViewHeader({
  title,
  onBack,
  nav,
  children,
}: {
  title: string;
  onBack: () => void;
  nav?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <header className="flex items-center gap-2 py-3 pr-3.5 pl-2">
      <button
        type="button"
        aria-label="Back to timer"
        title="Back to timer"
        onClick={onBack}
        className="flex size-[34px] shrink-0 cursor-pointer items-center justify-center rounded-lg text-tt-ink hover:bg-tt-surface"
      >
        <Icon name="back" size={18} />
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

type Variant = 'primary' | 'teal' | 'neutral';

const VARIANTS: Record<Variant, string> = {
  primary: 'bg-tt-accent font-semibold text-tt-accent-ink shadow-[0_2px_0_var(--tt-accent-shadow)]',
  teal: 'bg-tt-teal font-semibold text-tt-teal-ink shadow-[0_2px_0_var(--tt-teal-shadow)]',
  neutral: 'border border-tt-line bg-tt-surface text-tt-ink',
};

export function Button({
  variant = 'neutral',
  className = '',
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant }) {
  return <button type="button" {...rest} className={`tt-button ${VARIANTS[variant]} ${className}`} />;
}

export function Chip({ onClick, busy = false, children }: { onClick?: () => void; busy?: boolean; children: ReactNode }) {
  const look = 'inline-flex items-center gap-1.5 rounded-full bg-tt-surface px-2.5 py-[5px] text-xs text-tt-ink-muted';
  if (!onClick) return <span className={look}>{children}</span>;
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={busy}
      aria-busy={busy || undefined}
      className={`${look} cursor-pointer disabled:cursor-default`}
    >
      {children}
    </button>
  );
}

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

// A compact loading mark for lists that are still coming in.
export function LoadingCard({ label = 'LOADING PROJECTS' }: { label?: string }) {
  return (
    <div role="status" className="flex flex-col items-center gap-3 py-8">
      <div className="flex h-[66px] w-[196px] items-center justify-center rounded-md bg-tt-card text-tt-card-ink shadow-[2px_2px_0_var(--tt-card-shadow)]">
        <MiniDots />
      </div>
      <div className="font-pixel text-[11px] text-tt-ink-muted">
        {label}
        <span className="tt-blink">_</span>
      </div>
    </div>
  );
}
