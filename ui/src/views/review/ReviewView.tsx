// "REVIEW": the day's drafts as cards, to accept into entries, dismiss, describe and teach rules from.
// The planner in the core proposes the drafts; this view shows the planned day and sends decisions.
import { useState, type ReactNode } from 'react';
import { ViewShell } from '../../components/controls';
import { localDay } from '../../lib/format';
import type { AppState } from '../../state/types';
import { WatchingSwitch } from './cards';
import { DayCard } from './day';
import { AcceptBar, ReviewFooter, SelectionBar } from './footer';
import { ReviewTitle, SuggestedHeading } from './heading';
import { DraftList } from './list';
import { acceptAllLabel, isAssignable, reviewCount } from './model';
import { DayNotices, EmptyDay, LeftOut, TitlesPrompt } from './notices';
import { isWithinSchedule } from './schedule';
import { useHighlight } from './useHighlight';
import { useReviewDrafts } from './useReviewDrafts';
import { useSelection } from './useSelection';

export type ReviewState = Pick<AppState, 'projects' | 'roundingMinutes' | 'entries'>;

export interface ReviewViewProps {
  state: ReviewState;
  nowMs: number;
  inWindow: boolean;
  onBack?: () => void;
  onRules: () => void;
  nav?: ReactNode;
  // After every draft operation: the host reloads its state, which holds the entries accepted drafts become.
  onChanged?: () => void;
}

export function ReviewView({ state, nowMs, inWindow, onBack, onRules, nav, onChanged }: ReviewViewProps) {
  const today = localDay(new Date(nowMs));
  const [date, setDate] = useState(today);
  const review = useReviewDrafts(date, state.roundingMinutes, onChanged);
  const selection = useSelection(review.items, review.actions);
  const { highlight, pick } = useHighlight(review.items);
  const { day, drafts, items, tracking, actions } = review;

  const status = tracking.status;
  const watching = status?.settings.watching ?? true;
  const offHours = watching && status !== null && !isWithinSchedule(status.settings.schedule, nowMs);

  return (
    <ViewShell>
      <ReviewTitle inWindow={inWindow} onBack={onBack} nav={nav}>
        <WatchingSwitch on={watching} offHours={offHours} onChange={(on) => void tracking.saveSettings({ watching: on })} />
      </ReviewTitle>

      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3.5 pb-3">
        <TitlesPrompt needed={status !== null && !status.screenRecording && status.settings.readTitles} onGranted={tracking.reload} />
        <DayCard date={date} today={today} drafts={drafts} state={state} nowMs={nowMs} onDate={setDate} onPick={pick} />
        <SuggestedHeading
          multi={selection.multi}
          canSelect={selection.units.length > 1}
          onMulti={selection.multi ? selection.leave : selection.start}
          ai={review.ai}
          writingKey={review.writingKey}
          onWriteAll={() => void actions.write('all', review.ai.groups)}
          count={reviewCount(drafts)}
        />
        <DayNotices error={review.error} notes={day?.notes ?? []} onDismiss={review.clearError} />
        {day !== null && drafts.length === 0 ? (
          <EmptyDay watching={watching} />
        ) : (
          <DraftList
            items={items}
            state={state}
            offers={review.offers}
            writingKey={review.writingKey}
            highlight={highlight}
            aiFor={review.aiFor}
            descriptionOf={review.descriptionOf}
            ticks={selection}
            actions={actions}
          />
        )}
        {day !== null && <LeftOut leftOut={day.leftOut ?? []} />}
      </div>

      <ReviewFooter inWindow={inWindow}>
        {selection.multi ? (
          <SelectionBar selection={selection} projects={state.projects} />
        ) : (
          <AcceptBar
            label={acceptAllLabel(drafts, items)}
            disabled={!drafts.some(isAssignable)}
            inWindow={inWindow}
            onAcceptAll={() => void actions.acceptAll()}
            onRules={onRules}
          />
        )}
      </ReviewFooter>
    </ViewShell>
  );
}
