// The texts the timer view writes about entries that are not yet in Xero.
import { countdown, failedEntries, shortEntryLabel, shortEntryThreshold } from '../lib/format';
import type { AppState, EntryView } from '../state/types';

// Why an entry is not in Xero (yet); null once it is.
export function entryStatusText(entry: EntryView, roundingMinutes: number | null, nowMs: number): string | null {
  if (entry.sync === 'synced') return null;
  if (entry.sync === 'failed') return `Push failed: ${entry.lastError || 'unknown error'}`;
  if (entry.nextPushAt !== null && entry.nextPushAt > nowMs) return `Sends to Xero in ${countdown(entry.nextPushAt - nowMs)}`;
  if (entry.inXero) return 'Edited, not yet updated in Xero';
  if (entry.seconds < shortEntryThreshold(roundingMinutes)) {
    return `${shortEntryLabel(roundingMinutes)}, so it isn't sent automatically. Push it by hand or delete it`;
  }
  return 'Not pushed yet';
}

export interface FooterText {
  headline: string;
  // The second line, and whether it ends in the "Retry now" link.
  detail: string | null;
  retry: boolean;
}

// The two lines of the push footer.
export function pushFooterText(state: Pick<AppState, 'unsynced'>, nowMs: number): FooterText {
  const u = state.unsynced;
  if (u.length === 0) return { headline: 'Everything is in Xero', detail: null, retry: false };
  const headline = `${u.length} ${u.length === 1 ? 'entry' : 'entries'} not in Xero`;
  const failed = failedEntries(state);
  if (failed.length > 0) {
    const times = failed.map((e) => e.nextPushAt).filter((t): t is number => t !== null);
    let when = '';
    if (times.length > 0) {
      const earliest = Math.min(...times);
      when = earliest <= nowMs ? ' · retrying now' : ` · retrying in ${countdown(earliest - nowMs)}`;
    }
    return { headline, detail: `${failed.length} failed${when} · `, retry: true };
  }
  const waiting = u
    .filter((e) => e.sync === 'pending' && e.nextPushAt !== null && e.nextPushAt > nowMs)
    .map((e) => e.nextPushAt as number);
  if (waiting.length > 0) {
    return { headline, detail: `Sending to Xero in ${countdown(Math.min(...waiting) - nowMs)}`, retry: false };
  }
  const untasked = u.filter((e) => e.task === null).length;
  if (untasked > 0) {
    return { headline, detail: `${untasked} ${untasked === 1 ? 'needs' : 'need'} a task first`, retry: false };
  }
  return { headline, detail: null, retry: false };
}
