// The update status the Settings footer and the About window show, kept fresh by the update-changed event.
import { useEffect, useState } from 'react';
import { commands, subscribe } from '../lib/invoke';

export type UpdateStatus =
  | { state: 'off' }
  | { state: 'idle' }
  | { state: 'checking' }
  | { state: 'upToDate'; checkedAtMs?: number }
  | { state: 'installing'; version: string }
  | { state: 'ready'; version: string }
  | { state: 'failed'; message: string; checkedAtMs?: number };

export interface UpdateText {
  text: string;
  tooltip?: string;
}

export function updateStatusText(status: UpdateStatus | null): UpdateText | null {
  switch (status?.state) {
    case 'checking':
      return { text: 'Checking…' };
    case 'upToDate':
      return { text: 'Up to date' };
    case 'installing':
      return { text: `Installing v${status.version}…` };
    case 'failed':
      return { text: "Couldn't update", tooltip: status.message };
    default:
      return null;
  }
}

function isStatus(value: unknown): value is UpdateStatus {
  return typeof value === 'object' && value !== null && typeof (value as { state?: unknown }).state === 'string';
}

// The last status answered; a failed call keeps the one held before.
export function useUpdateStatus(): UpdateStatus | null {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    let live = true;
    const load = () => {
      commands
        .updateStatus()
        .then((answer) => {
          if (live && isStatus(answer)) setStatus(answer);
        })
        .catch(() => {});
    };
    load();
    const stop = subscribe('update-changed', load);
    return () => {
      live = false;
      stop();
    };
  }, []);
  return status;
}
