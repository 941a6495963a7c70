// The hooks of the tracking views: the tracking status (settings, rules, AI mode) and one day's review.
// Both run their operations through tryCommand and read their data again afterwards, as the state hook does.

import { useCallback, useEffect, useRef, useState } from 'react';
import { commands, errorText, subscribe, tryCommand, type Draft, type ReviewDay, type TrackingSettings, type TrackingStatus } from '../lib/invoke';
import { oneAtATime } from './hooks';

// Asks the system to let the app read window titles; whether it may, with a failed request as a no.
export async function requestScreenRecording(): Promise<boolean> {
  try {
    return (await commands.requestScreenRecording()) === true;
  } catch {
    return false;
  }
}

export interface TrackingStatusHook {
  status: TrackingStatus | null;
  error: string | null;
  // Runs the action, reloads the status and answers the action's error text or null.
  run(action: () => Promise<unknown>): Promise<string | null>;
  // Sends the loaded settings with the given members replaced; answers null at once while nothing is loaded.
  saveSettings(partial: Partial<TrackingSettings>): Promise<string | null>;
  reload(): Promise<void>;
}

export function useTrackingStatus(): TrackingStatusHook {
  const [status, setStatus] = useState<TrackingStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const statusRef = useRef(status);
  statusRef.current = status;
  const started = useRef(0);
  const mounted = useRef(true);

  const reload = useCallback(async () => {
    const id = ++started.current;
    try {
      const next = await commands.proStatus();
      if (id !== started.current || !mounted.current) return;
      setStatus(next);
      setError(null);
    } catch (reason) {
      if (id !== started.current || !mounted.current) return;
      setError(errorText(reason));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      const failure = await tryCommand(action);
      await reload();
      return failure;
    },
    [reload],
  );

  // Saves run one at a time, each built on the record as the saves before it left it, so a second quick
  // change never sends an older record that undoes the first (every save sends the whole record).
  const newest = useRef<TrackingSettings | null>(null);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const queued = useRef(0);
  const saveSettings = useCallback(
    (partial: Partial<TrackingSettings>): Promise<string | null> => {
      const base = newest.current ?? statusRef.current?.settings;
      if (!base) return Promise.resolve(null);
      const settings = { ...base, ...partial };
      newest.current = settings;
      queued.current += 1;
      const done = queue.current.then(async () => {
        const failure = await tryCommand(() => commands.setTracking(settings as unknown as Record<string, unknown>));
        queued.current -= 1;
        // Once the last queued save has run, the stored record is what the next change builds on.
        if (queued.current === 0) newest.current = null;
        await reload();
        return failure;
      });
      queue.current = done;
      return done;
    },
    [reload],
  );

  return { status, error, run, saveSettings, reload };
}

export interface ReviewDayHook {
  day: ReviewDay<Draft> | null;
  error: string | null;
  // Runs the action, reloads the day, keeps a failure as the hook's error and answers it.
  run(action: () => Promise<unknown>): Promise<string | null>;
  clearError(): void;
}

// `onChanged` runs after every operation, so the window's own state (its entries) follows the accepted drafts.
export function useReviewDay(date: string, onChanged?: () => void): ReviewDayHook {
  const [day, setDay] = useState<ReviewDay<Draft> | null>(null);
  const changed = useRef(onChanged);
  changed.current = onChanged;
  const [error, setError] = useState<string | null>(null);
  const started = useRef(0);
  const mounted = useRef(true);

  // Loads may overlap (a timer-changed event during an accept); only the latest may write.
  const load = useCallback(async () => {
    const id = ++started.current;
    try {
      const next = await commands.reviewDay(date);
      if (id !== started.current || !mounted.current) return;
      setDay(next);
      setError(null);
    } catch (reason) {
      if (id !== started.current || !mounted.current) return;
      setError(errorText(reason));
    }
  }, [date]);

  useEffect(() => {
    mounted.current = true;
    void load();
    const stop = subscribe('timer-changed', oneAtATime(load));
    return () => {
      mounted.current = false;
      stop();
    };
  }, [load]);

  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      const failure = await tryCommand(action);
      changed.current?.();
      await load();
      if (failure !== null && mounted.current) setError(failure);
      return failure;
    },
    [load],
  );

  const clearError = useCallback(() => setError(null), []);
  return { day, error, run, clearError };
}
