// The timer view's footer: what is not yet in Xero, and the way to the push view.
import { Button } from '../components/controls';
import { Icon } from '../components/icons';
import type { AppState, Dispatch } from '../state/types';
import { pushFooterText } from './status';

export function PushFooter({ state, nowMs, dispatch, onPush }: {
  state: Pick<AppState, 'unsynced'>; nowMs: number; dispatch: Dispatch; onPush: () => void;
}) {
  const text = pushFooterText(state, nowMs);
  return (
    <div className="flex items-center gap-3">
      <div className="min-w-0 flex-1" data-testid="push-footer">
        <div className="text-[13px] font-medium text-tt-ink">{text.headline}</div>
        {text.detail !== null && (
          <div className={`text-xs ${text.retry ? 'text-tt-warn' : 'text-tt-ink-muted'}`}>
            {text.detail}
            {text.retry && (
              <button
                type="button"
                onClick={() => dispatch({ type: 'retryFailed' })}
                className="cursor-pointer font-semibold underline underline-offset-2"
              >
                Retry now
              </button>
            )}
          </div>
        )}
      </div>
      <Button variant="primary" disabled={state.unsynced.length === 0} onClick={onPush} className="!py-[9px] !text-[13px]">
        Push to Xero
        <Icon name="arrowRight" size={14} />
      </Button>
    </div>
  );
}
