// The Xero pill in the timer view's header: connection, sync state and the last sync's age.
import { MiniDots } from '../components/controls';
import { Icon } from '../components/icons';
import { relativeTime } from '../lib/format';
import type { AppState } from '../state/types';

const PILL = 'inline-flex items-center gap-1.5 rounded-full border border-tt-line bg-tt-surface px-2.5 py-[5px] text-xs';

export function XeroChip({ state, nowMs, onSync }: {
  state: Pick<AppState, 'connection' | 'syncing' | 'syncFailed' | 'lastSyncedAtMs'>; nowMs: number; onSync: () => void;
}) {
  if (state.connection !== 'connected') {
    return (
      <span className={PILL} title="Not connected to Xero">
        <span className="size-[7px] rounded-full bg-tt-ink-muted/60" />
        <span className="font-semibold text-tt-ink">Xero</span>
        <span className="text-tt-ink-muted">offline</span>
      </span>
    );
  }
  if (state.syncing) {
    return (
      <button type="button" disabled aria-busy="true" aria-label="Syncing with Xero" title="Syncing with Xero" className={PILL}>
        <span className="text-tt-ok">
          <MiniDots width={3} />
        </span>
        <span className="font-semibold text-tt-ink">Xero</span>
        <span className="text-tt-ink-muted">syncing</span>
      </button>
    );
  }
  const age = state.lastSyncedAtMs === null ? 'not synced' : relativeTime(nowMs - state.lastSyncedAtMs);
  const label = state.syncFailed ? 'Xero sync failed. Retry' : `Xero synced ${age}. Sync now`;
  return (
    <button type="button" aria-label={label} title={label} onClick={onSync} className={`${PILL} cursor-pointer hover:border-tt-focus`}>
      <span className={`size-[7px] rounded-full ${state.syncFailed ? 'bg-tt-warn' : 'bg-tt-ok'}`} />
      <span className="font-semibold text-tt-ink">Xero</span>
      {state.syncFailed ? <span className="text-tt-warn">failed</span> : <span className="text-tt-ink-muted">{age}</span>}
      <span className="text-tt-ink-muted">
        <Icon name="refresh" size={11} />
      </span>
    </button>
  );
}
