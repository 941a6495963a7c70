// Small hooks the windows share: the ticking clock, the app's own details and the count of drafts waiting
// for review.

import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { commands, subscribe, type AppInfo, type ReviewDraft } from '../lib/invoke';

// The current time in epoch ms, refreshed on an interval while the view is mounted and its page is
// visible. A hidden page (the popover between clicks) does not tick: it would re-render every second for
// no one and keep the web process busy. On showing, the time is read again at once and rendered before
// the page paints, so what the user sees is computed from the clock, never from ticks counted meanwhile.
export function useClock(intervalMs = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let id: ReturnType<typeof setInterval> | undefined;
    const start = () => {
      if (id === undefined) id = setInterval(() => setNow(Date.now()), intervalMs);
    };
    const stop = () => {
      if (id !== undefined) clearInterval(id);
      id = undefined;
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') {
        stop();
        return;
      }
      flushSync(() => setNow(Date.now()));
      start();
    };
    if (document.visibilityState !== 'hidden') start();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stop();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [intervalMs]);
  return now;
}

// Calls the handler when the window gains focus, after the page's next paint: a window shown by a click
// first paints what it holds (kept fresh by events while hidden) and only then reads everything again, so
// a large reload never holds back the first frame. Answers the function that stops it.
export function onFocusAfterPaint(handler: () => void): () => void {
  let frame: number | undefined;
  let task: ReturnType<typeof setTimeout> | undefined;
  const onFocus = () => {
    if (frame !== undefined || task !== undefined) return;
    frame = requestAnimationFrame(() => {
      frame = undefined;
      task = setTimeout(() => {
        task = undefined;
        handler();
      }, 0);
    });
  };
  window.addEventListener('focus', onFocus);
  return () => {
    window.removeEventListener('focus', onFocus);
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(task);
  };
}

// A load run for events, one at a time: an event while it runs asks for one more run after it instead of a
// second load beside it, so a burst of changes costs a window two reads of its state, not one per change,
// and the last read still starts after the last change.
export function oneAtATime(load: () => Promise<unknown>): () => void {
  let running = false;
  let again = false;
  const run = async () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        await load();
      } while (again);
    } finally {
      running = false;
    }
  };
  return () => void run().catch(() => {});
}

// The version and what this build offers, read once per window; null until the answer comes, and after a
// failure, which leaves the window without them rather than showing an error.
export function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    commands
      .appInfo()
      .then((answer) => live && setInfo(answer))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return info;
}

// The open drafts of a day, reloaded when the day changes, on timer-changed and on window focus.
// A failed load keeps the last list: the count is a hint, not something to report.
export function useWaitingDrafts(date: string, enabled: boolean): ReviewDraft[] {
  const [drafts, setDrafts] = useState<ReviewDraft[]>([]);
  const started = useRef(0);

  const load = useCallback(async () => {
    const id = ++started.current;
    try {
      const day = await commands.reviewDay(date);
      if (id === started.current) setDrafts(day?.drafts ?? []);
    } catch {
      // Keep the last list.
    }
  }, [date]);

  useEffect(() => {
    if (!enabled) return;
    void load();
    const stop = subscribe('timer-changed', oneAtATime(load));
    const stopFocus = onFocusAfterPaint(() => void load());
    return () => {
      stop();
      stopFocus();
    };
  }, [enabled, load]);

  return enabled ? drafts.filter((d) => d.state === 'open') : [];
}

// The window's own commands in flight, for the reloads that events ask for: those wait until the window's
// commands have answered (at most `waitMs`), so a storm of changes made elsewhere does not queue the
// window's reads in front of what its user just did.
export interface OwnCommands {
  // Runs a command of the window's own, counted while it runs.
  run<T>(action: () => Promise<T>): Promise<T>;
  // Resolves once no command of the window's own runs, or after waitMs.
  settled(waitMs: number): Promise<void>;
}

export function ownCommands(): OwnCommands {
  let running = 0;
  let waiting: (() => void)[] = [];
  return {
    async run(action) {
      running += 1;
      try {
        return await action();
      } finally {
        running -= 1;
        // Woken a task later, after what the caller does on the answer (its own reload) has started.
        if (running === 0) {
          setTimeout(() => {
            if (running !== 0) return;
            const wake = waiting;
            waiting = [];
            for (const w of wake) w();
          }, 0);
        }
      }
    },
    settled(waitMs) {
      if (running === 0) return Promise.resolve();
      return new Promise((resolve) => {
        const timer = setTimeout(resolve, waitMs);
        waiting.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    },
  };
}
