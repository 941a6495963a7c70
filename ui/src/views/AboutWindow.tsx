// The small About window: the app's name and version, the update control and the product site's pages.
import appIcon from '../assets/app-icon.png';
import { commands } from '../lib/invoke';
import { useAppInfo } from '../state/hooks';
import { updateStatusText, useUpdateStatus, type UpdateStatus } from '../state/updates';

// Marks of the card's top row that are punched through.
const FILLED = new Set([1, 4, 5, 8, 11, 12]);

const SITE_LINKS = [
  { page: 'home', text: 'Website' },
  { page: 'help', text: 'Guides' },
  { page: 'privacy', text: 'Privacy' },
] as const;

export function AboutUpdateControl({ status }: { status: UpdateStatus | null }) {
  const text = updateStatusText(status);
  if (status?.state === 'ready') {
    return (
      <button
        type="button"
        onClick={() => void commands.restartToUpdate().catch(() => {})}
        className="tt-button bg-tt-accent text-[13px] font-semibold text-tt-accent-ink shadow-[0_2px_0_var(--tt-accent-shadow)]"
      >
        Restart to update to v{status.version}
      </button>
    );
  }
  if (status?.state === 'checking' || status?.state === 'installing') {
    return <span className="text-[13px] text-tt-ink-muted">{text?.text}</span>;
  }
  if (status === null || status.state === 'off') {
    return <span className="text-[13px] text-tt-ink-muted">Development build</span>;
  }
  return (
    <span className="text-[13px] text-tt-ink-muted">
      <button
        type="button"
        onClick={() => void commands.checkForUpdate().catch(() => {})}
        className="cursor-pointer text-tt-ink underline underline-offset-2 hover:text-tt-brand-ink"
      >
        Check for updates
      </button>
      {text && (
        <span title={text.tooltip} className="ml-1.5">
          · {text.text}
        </span>
      )}
    </span>
  );
}

export function AboutWindow() {
  const info = useAppInfo();
  const status = useUpdateStatus();

  return (
    <main
      data-testid="window"
      data-window="about"
      className="flex h-full flex-col items-center border border-tt-edge bg-tt-bg px-7 pb-5 text-center text-tt-ink select-none"
    >
      {/* The window has no title bar or frame of its own: the border is its edge over the windows behind it,
          and the strip across its top is where the user moves it. */}
      <div data-testid="drag-strip" data-tt-drag-region="" className="h-8 w-[calc(100%+56px)] shrink-0" />
      <img src={appIcon} alt="" width={104} height={104} className="tt-pixelated size-[104px]" />
      <h1 className="mt-3 mb-0 font-pixel text-[26px] leading-none font-normal tracking-[2px] text-tt-brand-ink">TICKTALLY</h1>
      <p className="mt-2 mb-0 text-[13px] text-tt-ink-muted">Time tracking straight into Xero Projects.</p>

      <div className="mt-5 w-full bg-tt-card px-4 pt-3 pb-3 text-left shadow-[2px_2px_0_var(--tt-card-shadow)]">
        <div aria-hidden="true" className="flex justify-between">
          {Array.from({ length: 14 }, (_, i) => (
            <span
              key={i}
              data-filled={FILLED.has(i) || undefined}
              className={`block h-3 w-2 rounded-[2px] border-[1.5px] ${
                FILLED.has(i) ? 'border-tt-card-ink bg-tt-card-ink' : 'border-tt-card-muted'
              }`}
            />
          ))}
        </div>
        <div className="my-3 h-px bg-tt-card-divider" />
        <dl className="m-0 flex items-baseline justify-between text-[13px]">
          <dt className="text-tt-card-muted">Version</dt>
          <dd data-testid="about-version" className="m-0 font-mono text-tt-card-ink">
            {info?.version ?? '…'}
          </dd>
        </dl>
      </div>

      <div className="mt-4 flex min-h-8 items-center justify-center" data-testid="about-update">
        <AboutUpdateControl status={status} />
      </div>
      <div className="flex-1" />
      {info?.hasSite && (
        <nav className="flex gap-5 text-[13px]">
          {SITE_LINKS.map((link) => (
            <button
              key={link.page}
              type="button"
              onClick={() => void commands.openSite(link.page).catch(() => {})}
              className="cursor-pointer text-tt-ink-muted underline-offset-2 hover:text-tt-ink hover:underline"
            >
              {link.text}
            </button>
          ))}
        </nav>
      )}
    </main>
  );
}
