// Tracking answers for the fake native side: a status with defaults, and a review day per date.
import type { Draft, TrackingStatus } from '../lib/invoke';
import type { FakeShell } from './fakeShell';

export function trackingStatus(over: Partial<TrackingStatus> = {}, settings: Partial<TrackingStatus['settings']> = {}): TrackingStatus {
  return {
    settings: {
      watching: true,
      readTitles: true,
      schedule: { on: false, days: [true, true, true, true, true, false, false], startMinute: 540, endMinute: 1050 },
      ai: { on: false, ownKey: false, model: 'haiku', onClockOff: false },
      useGit: true,
      neverTrack: [],
      macCalendar: false,
      skipCalendars: [],
      ...settings,
    },
    screenRecording: true,
    rules: [],
    repos: [],
    aiKeyTail: null,
    ai: 'none',
    aiIncluded: true,
    calendar: { macAccess: 'notAsked', calendars: [] },
    seenApps: [],
    ...over,
  };
}

export interface FakeTracking {
  status: TrackingStatus;
  drafts: Draft[];
  leftOut: { reason: string; ms: number }[];
  notes: string[];
}

export function installTracking(shell: FakeShell, drafts: Draft[] = [], status = trackingStatus()): FakeTracking {
  const t: FakeTracking = { status, drafts, leftOut: [], notes: [] };
  shell.answers.set('pro_status', () => t.status);
  shell.answers.set('review_day', () => ({ drafts: t.drafts, leftOut: t.leftOut, notes: t.notes }));
  return t;
}
