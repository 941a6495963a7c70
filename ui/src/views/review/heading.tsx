// The review's headings: the view's title with the watching switch, and the line above the list with
// multi-select, "Write all with AI" and the count of drafts to review.
import type { ReactNode } from 'react';
import { SectionLabel, ViewHeader } from '../../components/controls';
import { Icon } from '../../components/icons';
import { LINK } from './classes';
import type { ReviewAi } from './useReviewDrafts';

// In the window the title stands alone; in the popover it is the header with Back and the nav.
export function ReviewTitle({ inWindow, onBack, nav, children }: {
  inWindow: boolean; onBack?: () => void; nav?: ReactNode; children: ReactNode;
}) {
  return inWindow ? (
    <div className="flex items-center gap-2 px-3.5 pt-4 pb-3">
      <h2 className="m-0 font-pixel text-[13px] font-normal text-tt-brand-ink">REVIEW</h2>
      <span className="flex-1" />
      {children}
    </div>
  ) : (
    <ViewHeader title="REVIEW" onBack={onBack ?? (() => {})} nav={nav ?? null}>
      {children}
    </ViewHeader>
  );
}

export function SuggestedHeading({ multi, canSelect, onMulti, ai, writingKey, onWriteAll, count }: {
  multi: boolean; canSelect: boolean; onMulti: () => void; ai: ReviewAi; writingKey: string | null; onWriteAll: () => void;
  count: string;
}) {
  const writeAll = ai.on && ai.groups.length > 0;
  return (
    <div className="flex flex-col gap-1">
      {/* Two groups that never break inside: where both do not fit, the right one moves whole to a second row. */}
      <div data-testid="review-heading" className="flex flex-wrap items-center justify-between gap-x-3 gap-y-1.5">
        <div className="flex items-center gap-2 whitespace-nowrap">
          <SectionLabel>Suggested</SectionLabel>
          {(canSelect || multi) && (
            <button type="button" onClick={onMulti} className={`inline-flex items-center gap-1 ${LINK}`}>
              {!multi && <Icon name="checkbox" size={12} />}
              {multi ? 'Done' : 'Select multiple'}
            </button>
          )}
        </div>
        <div className="ml-auto flex items-center gap-2 whitespace-nowrap">
          {writeAll && (
            <button
              type="button"
              disabled={writingKey !== null || ai.reason !== null}
              title={ai.reason ?? 'Write these descriptions with AI'}
              onClick={onWriteAll}
              className={`inline-flex items-center gap-1 ${LINK} text-tt-focus`}
            >
              <Icon name="sparkle" size={12} />
              {writingKey === 'all' ? 'Writing…' : 'Write all with AI'}
            </button>
          )}
          <span className="text-xs text-tt-ink-muted">{count}</span>
        </div>
      </div>
      {writeAll && ai.reason !== null && <p className="m-0 text-xs text-tt-warn">{ai.reason}</p>}
    </div>
  );
}
