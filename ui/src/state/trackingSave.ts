// The tracking status the activity-tracking settings show, and its saves. Every save sends the whole
// settings record; saves run one at a time, each built on the record as the saves before it left it, so a
// second quick change can never send an older record that undoes the first.

import { useCallback, useEffect, useRef, useState } from 'react';
import { commands, errorText, tryCommand } from '../lib/invoke';

export interface Schedule {
  on: boolean;
  days: boolean[];
  startMinute: number;
  endMinute: number;
}

export interface AiSettings {
  on: boolean;
  ownKey: boolean;
  model: string;
  onClockOff: boolean;
}

export interface TrackingSettings {
  watching: boolean;
  readTitles: boolean;
  schedule: Schedule;
  ai: AiSettings;
  useGit: boolean;
  neverTrack: string[];
  macCalendar?: boolean;
  skipCalendars: string[];
}

export interface CalendarView {
  id: string;
  name: string;
  account: string | null;
  on: boolean;
  source: string;
}

export interface TrackingStatus {
  settings: TrackingSettings;
  screenRecording: boolean;
  repos: { path: string; name?: string }[];
  aiKeyTail: string | null;
  calendar: { macAccess?: string | null; calendars: CalendarView[] };
  seenApps: { name: string; seconds: number }[];
}

export interface TrackingSaveHook {
  status: TrackingStatus | null;
  error: string | null;
  run(action: () => Promise<unknown>): Promise<string | null>;
  saveSettings(changes: Partial<TrackingSettings>): Promise<string | null>;
}

export function useTrackingSave(): TrackingSaveHook {
  const [status, setStatus] = useState<TrackingStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const started = useRef(0);
  const mounted = useRef(true);
  // The record as the queued saves will leave it; null while no save is queued.
  const newest = useRef<TrackingSettings | null>(null);
  const statusRef = useRef(status);
  statusRef.current = status;
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const queued = useRef(0);

  const reload = useCallback(async () => {
    const id = ++started.current;
    try {
      const next = (await commands.proStatus()) as TrackingStatus;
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

  const saveSettings = useCallback(
    (changes: Partial<TrackingSettings>): Promise<string | null> => {
      const base = newest.current ?? statusRef.current?.settings;
      if (!base) return Promise.resolve(null);
      const record = { ...base, ...changes };
      newest.current = record;
      queued.current += 1;
      const done = queue.current.then(async () => {
        const failure = await tryCommand(() => commands.setTracking(record as unknown as Record<string, unknown>));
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

  return { status, error, run, saveSettings };
}
