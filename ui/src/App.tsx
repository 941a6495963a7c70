import { useCallback, useEffect, useRef, useState } from 'react';
import { clockShort, weekMonday, type WindowLabel } from './lib/format';
import { commands, errorText, listen, type AppInfo, type Timer } from './lib/invoke';

// The current time, refreshed every second while the page shows it.
function useNow(intervalMs = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(id);
  }, [intervalMs]);
  return now;
}

interface Loaded {
  info: AppInfo | null;
  timer: Timer | null;
}

export default function App({ window: label }: { window: WindowLabel }) {
  const [state, setState] = useState<Loaded>({ info: null, timer: null });
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Loads may overlap: only the one that started last may write the state.
  const lastLoad = useRef(0);

  const reload = useCallback(async () => {
    const id = ++lastLoad.current;
    try {
      const [info, timerState] = await Promise.all([
        commands.appInfo(),
        commands.timerState(weekMonday(new Date())),
      ]);
      if (id !== lastLoad.current) return;
      setState({ info, timer: timerState.timer });
    } catch (reason) {
      if (id !== lastLoad.current) return;
      setError(errorText(reason));
    } finally {
      if (id === lastLoad.current) setLoaded(true);
    }
  }, []);

  useEffect(() => {
    void reload();
    let stop: (() => void) | undefined;
    let gone = false;
    void listen('timer-changed', () => void reload()).then((unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    });
    const onFocus = () => void reload();
    window.addEventListener('focus', onFocus);
    return () => {
      gone = true;
      stop?.();
      window.removeEventListener('focus', onFocus);
    };
  }, [reload]);

  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
      await reload();
    }
  };

  const now = useNow();
  const timer = state.timer;
  const running = timer !== null;

  return (
    <main className="flex min-h-full flex-col bg-tt-bg text-tt-ink">
      <header className="flex items-center gap-2 border-b border-tt-line-soft px-4 py-3">
        <h1 className="font-pixel text-[15px] tracking-wide text-tt-brand-ink">Ticktally</h1>
        <span
          data-testid="version"
          className="rounded-full bg-tt-surface px-2 py-0.5 font-mono text-[11px] text-tt-ink-muted"
        >
          {state.info ? state.info.version : '…'}
        </span>
        <span className="flex-1" />
        <span
          data-testid="window"
          className="rounded-full border border-tt-line px-2 py-0.5 font-pixel text-[10px] uppercase tracking-wider text-tt-ink-muted"
        >
          {label}
        </span>
      </header>

      <section className="flex flex-1 flex-col gap-4 p-4">
        <div
          data-testid="timer"
          data-running={running ? 'true' : 'false'}
          className="rounded-[14px] bg-tt-card p-4 text-tt-card-ink shadow-[3px_3px_0_var(--tt-card-shadow)]"
        >
          <div className="flex items-center gap-2 font-pixel text-[11px] tracking-[1px] text-tt-card-muted uppercase">
            {running && <span className="tt-blink inline-block size-2 rounded-full bg-tt-live" />}
            {running ? 'Clocked on' : 'Timer'}
          </div>
          {running ? (
            <>
              <div data-testid="elapsed" className="mt-1 font-digits text-[64px] leading-none tabular-nums">
                {clockShort((now - timer.startedAt) / 1000)}
              </div>
              <div data-testid="timer-description" className="mt-2 truncate text-sm">
                {timer.description || <span className="text-tt-card-muted italic">No description</span>}
              </div>
            </>
          ) : (
            <div className="mt-1 font-digits text-[40px] leading-tight text-tt-card-muted">
              {loaded ? 'Not clocked on' : 'Loading…'}
            </div>
          )}
        </div>

        <div className="grid grid-cols-2 gap-3">
          <button
            type="button"
            data-testid="clock-on"
            disabled={busy || running}
            onClick={() => void run(() => commands.startTimer(''))}
            className="tt-button bg-tt-accent font-semibold text-tt-accent-ink shadow-[0_2px_0_var(--tt-accent-shadow)]"
          >
            Clock on
          </button>
          <button
            type="button"
            data-testid="clock-off"
            disabled={busy || !running}
            onClick={() => void run(() => commands.stopTimer())}
            className="tt-button bg-tt-teal font-semibold text-tt-teal-ink shadow-[0_2px_0_var(--tt-teal-shadow)]"
          >
            Clock off
          </button>
        </div>

        {error !== null && (
          <div
            role="alert"
            data-testid="error"
            className="flex items-start gap-3 rounded-lg border border-tt-warn/40 bg-tt-surface px-3 py-2 text-sm text-tt-warn"
          >
            <span className="flex-1 break-words">{error}</span>
            <button type="button" className="text-xs underline" onClick={() => setError(null)}>
              Dismiss
            </button>
          </div>
        )}
      </section>

      <footer className="border-t border-tt-line-soft bg-tt-bg-sunken px-4 py-2 font-mono text-[11px] text-tt-ink-muted">
        {state.info ? `Store schema ${state.info.schemaVersion}` : '\u00a0'}
      </footer>
    </main>
  );
}
