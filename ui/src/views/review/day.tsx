// The card of the shown day: moving between days (never past today), the hours seen, the timeline of the
// day's drafts and a legend of their projects.
import { SectionLabel } from '../../components/controls';
import { Icon } from '../../components/icons';
import { addDays, dayLabel, hoursMinutes, taskOf } from '../../lib/format';
import type { AppState, ProjectView } from '../../state/types';
import { draftTask, sumOfMinutes, type Draft } from './model';
import { timelineHours } from './schedule';
import { DayTimeline } from './timeline';

const DAY_BUTTON =
  'flex size-6 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-bg-sunken hover:text-tt-ink disabled:cursor-default disabled:opacity-30';

export interface DayCardProps {
  date: string;
  today: string;
  drafts: readonly Draft[];
  state: Pick<AppState, 'projects'>;
  nowMs: number;
  onDate: (change: (date: string) => string) => void;
  onPick: (draftId: number) => void;
}

export function DayCard({ date, today, drafts, state, nowMs, onDate, onPick }: DayCardProps) {
  const { startHour, endHour, dayStart } = timelineHours(date, drafts);
  const legend = legendProjects(drafts, state.projects);
  return (
    <section data-testid="review-day" className="rounded-[10px] border border-tt-line bg-tt-surface px-3 pt-2 pb-3">
      <div className="mb-2 flex items-center gap-1">
        <button type="button" aria-label="Previous day" onClick={() => onDate((d) => addDays(d, -1))} className={DAY_BUTTON}>
          <Icon name="chevronLeft" />
        </button>
        <SectionLabel className="text-tt-ink">{date === today ? `Today · ${dayLabel(date)}` : dayLabel(date)}</SectionLabel>
        <button
          type="button"
          aria-label="Next day"
          disabled={date >= today}
          onClick={() => onDate((d) => addDays(d, 1))}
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
        onPick={onPick}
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
  );
}

// The projects of the day's drafts that the catalogue knows, in order of first appearance.
export function legendProjects(drafts: readonly Draft[], projects: readonly ProjectView[]): ProjectView[] {
  const shown: ProjectView[] = [];
  for (const d of drafts) {
    const found = taskOf(projects, draftTask(d));
    if (found && !shown.includes(found.project)) shown.push(found.project);
  }
  return shown;
}
