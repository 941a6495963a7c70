// "REVIEW": the day's drafts as cards, to accept into entries, dismiss, describe and teach rules from.
// The planner in the core proposes the drafts; this view shows the planned day and sends decisions.
import { useState, type ReactNode } from 'react';
import { Button, SectionLabel, ViewFooter, ViewHeader, ViewShell } from '../../components/controls';
import { Icon } from '../../components/icons';
import { TaskSelect } from '../../components/task-select';
import { addDays, dayLabel, hoursMinutes, localDay, taskOf } from '../../lib/format';
import { commands } from '../../lib/invoke';
import { requestScreenRecording } from '../../state/tracking';
import type { AppState, ProjectView } from '../../state/types';
import { WatchingSwitch } from './cards';
import { LINK } from './classes';
import { DraftList } from './list';
import { acceptAllLabel, draftTask, draftsMinutes, isAssignable, reviewCount, sumOfMinutes, type Draft } from './model';
import { isWithinSchedule, timelineHours } from './schedule';
import { DayTimeline } from './timeline';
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
  const { day, drafts, items, tracking, actions, offers, writingKey, aiFor } = review;
  const [appsOnly, setAppsOnly] = useState(false);
  const [asked, setAsked] = useState(false);
  const { multi, units, selected } = selection;

  const status = tracking.status;
  const watching = status?.settings.watching ?? true;
  const offHours = watching && status !== null && !isWithinSchedule(status.settings.schedule, nowMs);
  const aiOn = review.ai.on;
  const aiReason = review.ai.reason;
  const aiGroups = review.ai.groups;
  const { startHour, endHour, dayStart } = timelineHours(date, drafts);

  const allowTitles = async () => {
    const granted = await requestScreenRecording();
    setAsked(true);
    if (granted) await tracking.reload();
  };

  // --- layout -------------------------------------------------------------------------------------

  const legend = legendProjects(drafts, state.projects);
  const leftOut = day?.leftOut ?? [];
  const leftOutMs = leftOut.reduce((sum, l) => sum + l.ms, 0);
  const switchControl = (
    <WatchingSwitch on={watching} offHours={offHours} onChange={(on) => void tracking.saveSettings({ watching: on })} />
  );

  return (
    <ViewShell>
      {inWindow ? (
        <div className="flex items-center gap-2 px-3.5 pt-4 pb-3">
          <h2 className="m-0 font-pixel text-[13px] font-normal text-tt-brand-ink">REVIEW</h2>
          <span className="flex-1" />
          {switchControl}
        </div>
      ) : (
        <ViewHeader title="REVIEW" onBack={onBack ?? (() => {})} nav={nav ?? null}>
          {switchControl}
        </ViewHeader>
      )}

      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3.5 pb-3">
        {status !== null && !status.screenRecording && status.settings.readTitles && !appsOnly && (
          <section className="rounded-[10px] border border-tt-line bg-tt-surface p-3 text-sm">
            <div className="font-semibold text-tt-ink">Let Ticktally read window titles?</div>
            <p className="mt-1 mb-2 text-xs text-tt-ink-muted">
              Titles tell your projects apart, like which repo an editor has open. macOS calls this Screen Recording, but
              Ticktally never records your screen. Titles stay on this Mac. Without it, Ticktally tracks app names only.
            </p>
            <div className="flex flex-wrap gap-2">
              <Button variant="teal" className="px-3 py-1.5 text-xs" onClick={() => void allowTitles()}>
                Allow window titles
              </Button>
              {asked && (
                <Button className="px-3 py-1.5 text-xs" onClick={() => void commands.openScreenRecordingSettings().catch(() => {})}>
                  Open System Settings
                </Button>
              )}
              <Button className="px-3 py-1.5 text-xs" onClick={() => setAppsOnly(true)}>
                Apps only
              </Button>
            </div>
          </section>
        )}

        <section data-testid="review-day" className="rounded-[10px] border border-tt-line bg-tt-surface px-3 pt-2 pb-3">
          <div className="mb-2 flex items-center gap-1">
            <button type="button" aria-label="Previous day" onClick={() => setDate((d) => addDays(d, -1))} className={DAY_BUTTON}>
              <Icon name="chevronLeft" />
            </button>
            <SectionLabel className="text-tt-ink">{date === today ? `Today · ${dayLabel(date)}` : dayLabel(date)}</SectionLabel>
            <button
              type="button"
              aria-label="Next day"
              disabled={date >= today}
              onClick={() => setDate((d) => addDays(d, 1))}
              className={DAY_BUTTON}
            >
              <Icon name="chevronRight" />
            </button>
            <span className="flex-1" />
            <span className="font-mono text-xs text-tt-ink-muted">{`${hoursMinutes(sumOfMinutes(drafts))} seen`}</span>
          </div>
          <DayTimeline
            drafts={drafts}
            state={state}
            dayStart={dayStart}
            startHour={startHour}
            endHour={endHour}
            nowMs={date === today ? nowMs : undefined}
            onPick={pick}
          />
          {legend.length > 0 && (
            <div className="mt-2 flex flex-wrap gap-x-3 gap-y-1 text-[11px] text-tt-ink-muted">
              {legend.map((p) => (
                <span key={p.projectId} className="inline-flex items-center gap-1">
                  <span className="size-2 rounded-[2px]" style={{ background: `var(--tt-proj-${p.colour})` }} />
                  {p.name}
                </span>
              ))}
            </div>
          )}
        </section>

        <div className="flex flex-col gap-1">
          {/* Two groups that never break inside: where both do not fit, the right one moves whole to a second row. */}
          <div data-testid="review-heading" className="flex flex-wrap items-center justify-between gap-x-3 gap-y-1.5">
            <div className="flex items-center gap-2 whitespace-nowrap">
              <SectionLabel>Suggested</SectionLabel>
              {(units.length > 1 || multi) && (
                <button type="button" onClick={() => (multi ? selection.leave() : selection.start())} className={`inline-flex items-center gap-1 ${LINK}`}>
                  {!multi && <Icon name="checkbox" size={12} />}
                  {multi ? 'Done' : 'Select multiple'}
                </button>
              )}
            </div>
            <div className="ml-auto flex items-center gap-2 whitespace-nowrap">
              {aiOn && aiGroups.length > 0 && (
                <button
                  type="button"
                  disabled={writingKey !== null || aiReason !== null}
                  title={aiReason ?? 'Write these descriptions with AI'}
                  onClick={() => void actions.write('all', aiGroups)}
                  className={`inline-flex items-center gap-1 ${LINK} text-tt-focus`}
                >
                  <Icon name="sparkle" size={12} />
                  {writingKey === 'all' ? 'Writing…' : 'Write all with AI'}
                </button>
              )}
              <span className="text-xs text-tt-ink-muted">{reviewCount(drafts)}</span>
            </div>
          </div>
          {aiOn && aiGroups.length > 0 && aiReason !== null && <p className="m-0 text-xs text-tt-warn">{aiReason}</p>}
        </div>

        {review.error !== null && (
          <div role="alert" className="flex items-start gap-2 text-xs text-tt-warn">
            <span className="min-w-0 flex-1 break-words">{review.error}</span>
            <button type="button" onClick={review.clearError} className="shrink-0 cursor-pointer font-semibold underline underline-offset-2">
              Dismiss
            </button>
          </div>
        )}
        {(day?.notes ?? []).map((note, i) => (
          <p key={i} role="status" className="m-0 text-xs text-tt-warn">
            {note}
          </p>
        ))}

        {day !== null && drafts.length === 0 ? (
          <p className="m-0 text-sm text-tt-ink-muted">
            {watching
              ? 'Nothing to review yet. Drafts appear here as Ticktally sees you work.'
              : 'Watching is paused. Turn it on to get drafts from your day.'}
          </p>
        ) : (
          <DraftList
            items={items}
            state={state}
            offers={offers}
            writingKey={writingKey}
            highlight={highlight}
            aiFor={aiFor}
            descriptionOf={review.descriptionOf}
            ticks={selection}
            actions={actions}
          />
        )}

        {day !== null && leftOut.length > 0 && (
          <p className="m-0 flex items-center gap-1.5 text-xs text-tt-ink-muted">
            <Icon name="noEntry" size={12} />
            {`${hoursMinutes(Math.round(leftOutMs / 60_000))} left out: ${leftOut.map((l) => l.reason).join(', ')}`}
          </p>
        )}
      </div>

      {/* In the window the footer is a card of the column's width; in the popover it spans the popover. */}
      <ViewFooter className={`flex flex-col gap-2 ${inWindow ? 'mx-3.5 mb-4 rounded-[10px] border' : ''}`}>
        {multi ? (
          <>
            <div className="flex items-center gap-2 text-xs text-tt-ink-muted">
              <span className="flex-1">
                {selected.size === 0
                  ? 'Tick the drafts to change'
                  : `${selection.count} selected · ${hoursMinutes(draftsMinutes(selection.drafts))}`}
              </span>
              <button
                type="button"
                onClick={selection.toggleAll}
                className={LINK}
              >
                {selection.allSelected ? 'Select none' : 'Select all'}
              </button>
            </div>
            <div className="flex items-center gap-2">
              <TaskSelect
                projects={state.projects}
                value={selection.task}
                label="Task for the selected drafts"
                onChange={selection.setTask}
                className="min-w-0 flex-1"
              />
              <Button variant="teal" disabled={selected.size === 0 || selection.task === null} onClick={() => void selection.assign()}>
                Assign
              </Button>
              <Button disabled={selected.size === 0} onClick={() => void selection.dismiss()}>
                Dismiss
              </Button>
            </div>
          </>
        ) : (
          <div className="flex items-center gap-2">
            <Button variant="primary" className="min-w-0 flex-1" disabled={!drafts.some(isAssignable)} onClick={() => void actions.acceptAll()}>
              {acceptAllLabel(drafts, items)}
            </Button>
            <Button onClick={onRules}>Rules</Button>
            {!inWindow && (
              <Button title="Open the Ticktally window" onClick={() => void commands.openWorkspace().catch(() => {})}>
                Window
              </Button>
            )}
          </div>
        )}
        <p className="m-0 text-center text-[11px] text-tt-ink-muted">
          Activity is read on this Mac and never uploaded. Only accepted entries go to Xero.
        </p>
      </ViewFooter>
    </ViewShell>
  );
}

const DAY_BUTTON =
  'flex size-6 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-bg-sunken hover:text-tt-ink disabled:cursor-default disabled:opacity-30';

// The projects of the day's drafts that the catalogue knows, in order of first appearance.
export function legendProjects(drafts: readonly Draft[], projects: readonly ProjectView[]): ProjectView[] {
  const shown: ProjectView[] = [];
  for (const d of drafts) {
    const found = taskOf(projects, draftTask(d));
    if (found && !shown.includes(found.project)) shown.push(found.project);
  }
  return shown;
}
