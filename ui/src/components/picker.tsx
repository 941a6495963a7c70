// Choosing where time goes: the task picker ("NEW ENTRY" / "ASSIGN TASK") and the organisation picker.
import { useEffect, useRef, useState } from 'react';
import { Button, Chip, LoadingCard, MiniDots, SectionLabel, ViewFooter, ViewHeader, ViewShell } from './controls';
import { Icon } from './icons';
import {
  entryById,
  sameTask,
  taskLabel,
  taskOf,
  type AppState,
  type Dispatch,
  type ProjectView,
  type RecentItem,
  type TaskRef,
} from './picker-model';

export const STARTED_AGO: readonly { minutes: number; label: string }[] = [
  { minutes: 0, label: 'Now' },
  { minutes: 5, label: '5m ago' },
  { minutes: 15, label: '15m ago' },
  { minutes: 30, label: '30m ago' },
];

export type PickerState = Pick<
  AppState,
  'projects' | 'recents' | 'timer' | 'draft' | 'lastTask' | 'entries' | 'unsynced' | 'syncing' | 'connection'
>;

// The catalogue narrowed to the tasks whose "{project} {task}" contains the search text; order kept.
export function filterProjects(projects: readonly ProjectView[], search: string): ProjectView[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...projects];
  const kept: ProjectView[] = [];
  for (const project of projects) {
    const tasks = project.tasks.filter((t) => `${project.name} ${t.name}`.toLowerCase().includes(needle));
    if (tasks.length > 0) kept.push({ ...project, tasks });
  }
  return kept;
}

// Recent items whose project and task are both still in the catalogue.
export function liveRecents(recents: readonly RecentItem[], projects: readonly ProjectView[]): RecentItem[] {
  return recents.filter((r) => taskOf(projects, { projectId: r.projectId, taskId: r.taskId }) !== null);
}

export interface TaskPickerProps {
  state: PickerState;
  dispatch: Dispatch;
  assignTo: string | null;
  onDone: () => void;
  onAddTime: (description: string, task: TaskRef | null, at: number) => void;
  addEndsAt?: number;
  addDescription?: string;
}

export function TaskPicker({ state, dispatch, assignTo, onDone, onAddTime, addEndsAt, addDescription }: TaskPickerProps) {
  const assigned = assignTo === null ? null : entryById(state, assignTo);
  const assigning = assignTo !== null;
  const [description, setDescription] = useState(
    () => assigned?.description ?? addDescription ?? state.timer?.description ?? state.draft,
  );
  const [minutesAgo, setMinutesAgo] = useState(0);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<TaskRef | null>(() =>
    assigned ? assigned.task : (state.timer?.task ?? state.lastTask),
  );
  const searchRef = useRef<HTMLInputElement>(null);
  useEffect(() => searchRef.current?.focus(), []);

  const shown = filterProjects(state.projects, search);
  const recents = search.trim() === '' ? liveRecents(state.recents, state.projects) : [];
  const selectedLabel = taskLabel(state.projects, selected);
  const connected = state.connection === 'connected';

  const clockOn = (task: TaskRef | null) => {
    dispatch({ type: 'clockOn', description: description.trim(), task, minutesAgo });
    onDone();
  };
  const pickRecent = (item: RecentItem) => {
    const task = { projectId: item.projectId, taskId: item.taskId };
    if (assigning) {
      setSelected(task);
      return;
    }
    dispatch({ type: 'clockOn', description: item.description, task, minutesAgo });
    onDone();
  };

  return (
    <ViewShell>
      <ViewHeader
        title={assigning ? 'ASSIGN TASK' : 'NEW ENTRY'}
        onBack={onDone}
        nav={
          // Without a connection there is nothing to refresh from: the way to connect stands in its place.
          !connected ? (
            <Chip onClick={() => dispatch({ type: 'showConnect' })}>Connect to Xero</Chip>
          ) : state.syncing ? (
            <Chip onClick={() => dispatch({ type: 'sync' })} busy>
              <MiniDots width={5} />
              Refreshing
            </Chip>
          ) : (
            <Chip onClick={() => dispatch({ type: 'sync' })}>
              <Icon name="refresh" size={12} />
              Refresh projects
            </Chip>
          )
        }
      />

      <div className="flex flex-col gap-3 px-3.5 pb-2">
        <label className="flex flex-col gap-1 text-xs text-tt-ink-muted">
          Description
          <input
            type="text"
            value={description}
            readOnly={assigning}
            placeholder="What are you working on?"
            onChange={(e) => setDescription(e.target.value)}
            className={`rounded-lg border border-tt-line bg-tt-surface px-3 py-2 text-sm text-tt-ink outline-none focus:border-tt-focus ${assigning ? 'opacity-60' : ''}`}
          />
        </label>

        {!assigning && (
          <div role="radiogroup" aria-label="Started" className="flex flex-col gap-1">
            <span className="text-xs text-tt-ink-muted" aria-hidden="true">
              Started
            </span>
            <div className="grid grid-cols-4 gap-1">
              {STARTED_AGO.map((choice) => {
                const on = choice.minutes === minutesAgo;
                return (
                  <button
                    key={choice.minutes}
                    type="button"
                    role="radio"
                    aria-checked={on}
                    onClick={() => setMinutesAgo(choice.minutes)}
                    className={`cursor-pointer rounded-md px-2 py-1.5 text-xs ${
                      on
                        ? 'bg-tt-accent font-semibold text-tt-accent-ink'
                        : 'border border-tt-line bg-tt-surface text-tt-ink-muted'
                    }`}
                  >
                    {choice.label}
                  </button>
                );
              })}
            </div>
          </div>
        )}

        <label className="flex flex-col gap-1 text-xs text-tt-ink-muted">
          Xero project and task
          <span className="flex items-center gap-2 rounded-lg border border-tt-line bg-tt-surface px-3 py-2 text-tt-ink-muted focus-within:border-tt-focus">
            <Icon name="search" size={14} />
            <input
              ref={searchRef}
              type="search"
              value={search}
              placeholder="Search projects or tasks"
              onChange={(e) => setSearch(e.target.value)}
              className="min-w-0 flex-1 bg-transparent text-sm text-tt-ink outline-none"
            />
          </span>
        </label>
      </div>

      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3.5 pb-3">
        {recents.length > 0 && (
          <section className="flex flex-col gap-1.5">
            <SectionLabel>Recent</SectionLabel>
            {recents.map((item) => {
              const place = `${item.projectName} › ${item.taskName}`;
              const spoken = `${item.description || 'no description'}, ${place}`;
              const current =
                assigning && sameTask(selected, { projectId: item.projectId, taskId: item.taskId });
              return (
                <button
                  key={`${item.description}|${item.projectId}|${item.taskId}`}
                  type="button"
                  aria-label={assigning ? `Use ${spoken}` : `Clock on: ${spoken}`}
                  onClick={() => pickRecent(item)}
                  className={`flex cursor-pointer items-center gap-2 rounded-lg border bg-tt-surface px-3 py-2 text-left ${
                    current ? 'border-tt-focus' : 'border-tt-line-soft'
                  }`}
                >
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate text-sm">
                      {item.description || <span className="text-tt-ink-muted">No description</span>}
                    </span>
                    <span className="truncate text-xs text-tt-ink-muted">{place}</span>
                  </span>
                  {!assigning && <Icon name="play" />}
                </button>
              );
            })}
          </section>
        )}

        {state.syncing && state.projects.length === 0 ? (
          <LoadingCard />
        ) : shown.length === 0 && !connected ? (
          <div className="flex flex-col items-start gap-2">
            <p className="m-0 text-sm text-tt-ink-muted">
              Xero isn't connected, so there are no tasks to pick or refresh. Connect to Xero first, and its projects
              and tasks show here.
            </p>
            <Button variant="primary" onClick={() => dispatch({ type: 'showConnect' })} className="!py-1.5 !text-[13px]">
              Connect to Xero
            </Button>
          </div>
        ) : shown.length === 0 ? (
          <p className="m-0 text-sm text-tt-ink-muted">
            No Xero tasks match. Tasks are created in Xero; hit Refresh projects after adding one.
          </p>
        ) : (
          shown.map((project) => (
            <section key={project.projectId} className="flex flex-col gap-1">
              <div className="flex items-baseline gap-2 text-sm">
                <span aria-hidden="true" className="inline-block size-2 shrink-0 bg-tt-teal" />
                <span className="font-semibold">{project.name}</span>
                {project.contact !== '' && <span className="truncate text-xs text-tt-ink-muted">{project.contact}</span>}
              </div>
              {project.tasks.map((task) => {
                const ref = { projectId: project.projectId, taskId: task.taskId };
                const on = sameTask(selected, ref);
                return (
                  <button
                    key={task.taskId}
                    type="button"
                    aria-pressed={on}
                    onClick={() => setSelected(ref)}
                    onDoubleClick={() => {
                      if (!assigning) clockOn(ref);
                    }}
                    className={`flex w-full cursor-pointer items-center gap-2 rounded-lg border px-3 py-2 text-left text-sm ${
                      on ? 'border-tt-focus bg-tt-surface' : 'border-transparent hover:bg-tt-surface'
                    }`}
                  >
                    <span className={`min-w-0 flex-1 truncate ${on ? 'font-semibold' : ''}`}>{task.name}</span>
                    {task.charge !== null && <span className="text-xs text-tt-ink-muted">{task.charge}</span>}
                    {on && <Icon name="check" size={14} />}
                  </button>
                );
              })}
            </section>
          ))
        )}
      </div>

      <ViewFooter className="flex flex-col gap-2">
        <p data-testid="picker-target" className="m-0 truncate text-xs text-tt-ink-muted">
          {selected === null ? (
            'Pick a Xero task'
          ) : (
            <>
              {assigning ? 'Assigning to ' : 'Logging to '}
              <span className="text-tt-ink">{selectedLabel ?? 'a task no longer in Xero'}</span>
            </>
          )}
        </p>
        {assigning ? (
          <Button
            variant="teal"
            className="w-full"
            disabled={selected === null}
            onClick={() => {
              if (selected === null || assignTo === null) return;
              dispatch({ type: 'assign', localId: assignTo, task: selected });
              onDone();
            }}
          >
            Assign task
          </Button>
        ) : (
          <div className="flex gap-2">
            <Button variant="teal" className="flex-1" onClick={() => clockOn(selected)}>
              <Icon name="play" />
              Clock on
            </Button>
            <Button
              onClick={() => onAddTime(description.trim(), selected, addEndsAt ?? Date.now())}
            >
              Add past time
            </Button>
          </div>
        )}
      </ViewFooter>
    </ViewShell>
  );
}

export interface OrganisationPickerProps {
  state: Pick<AppState, 'organisations' | 'tenantId' | 'orgName'>;
  chooseOrganisation: (tenantId: string) => Promise<string | null>;
  onDone: () => void;
}

export function OrganisationPicker({ state, chooseOrganisation, onDone }: OrganisationPickerProps) {
  const [choosing, setChoosing] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const choose = async (tenantId: string) => {
    if (tenantId === state.tenantId) {
      onDone();
      return;
    }
    setChoosing(tenantId);
    setError(null);
    const failure = await chooseOrganisation(tenantId);
    if (failure !== null) {
      setChoosing(null);
      setError(failure);
      return;
    }
    onDone();
  };

  return (
    <ViewShell>
      <ViewHeader title="PICK ORGANISATION" onBack={onDone} />
      <p className="m-0 px-3.5 pb-3 text-sm text-tt-ink-muted">
        Your Xero login can reach several organisations. Pick the one whose projects you track time to. You can switch
        later in Settings.
      </p>
      <div className="flex min-h-0 flex-1 flex-col gap-1.5 overflow-y-auto px-3.5 pb-3">
        {state.organisations.map((org) => {
          const current = org.tenantId === state.tenantId;
          return (
            <button
              key={org.tenantId}
              type="button"
              aria-pressed={current}
              disabled={choosing !== null}
              aria-busy={choosing === org.tenantId || undefined}
              onClick={() => void choose(org.tenantId)}
              className={`flex w-full cursor-pointer items-center gap-2 rounded-lg px-3 py-2.5 text-left text-sm disabled:cursor-not-allowed ${
                current
                  ? 'bg-tt-accent font-semibold text-tt-accent-ink'
                  : 'border border-tt-line bg-tt-surface text-tt-ink'
              }`}
            >
              <span className="min-w-0 flex-1 truncate">{org.name}</span>
              {choosing === org.tenantId ? <MiniDots width={5} /> : current && <Icon name="check" size={14} />}
            </button>
          );
        })}
      </div>
      <ViewFooter className="flex flex-col gap-2">
        {error !== null && (
          <p role="alert" className="m-0 text-sm break-words text-tt-warn">
            {error}
          </p>
        )}
        <Button variant="teal" className="w-full" disabled={choosing !== null} onClick={onDone}>
          {state.orgName ? `Continue with ${state.orgName}` : 'Continue with this organisation'}
        </Button>
      </ViewFooter>
    </ViewShell>
  );
}
