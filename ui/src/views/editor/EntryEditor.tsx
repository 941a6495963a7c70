// "EDIT ENTRY" and "ADD PAST TIME": the description (with AI writing), the task line and the timing of one
// entry; resume and delete for a saved one. Saving sends the description first and the timing second.
import { useEffect, useState, type ReactNode } from 'react';
import { SectionLabel, ViewHeader, ViewShell } from '../../components/controls';
import { Icon } from '../../components/icons';
import { dayLabel, entryById, localDay, taskLabel } from '../../lib/format';
import { commands, errorText } from '../../lib/invoke';
import { useTrackingStatus } from '../../state/tracking';
import type { AppActions, AppState, Dispatch, EditorTarget, EntryView } from '../../state/types';
import { TimingForm } from './TimingForm';

export interface EntryEditorProps {
  state: Pick<AppState, 'entries' | 'unsynced' | 'projects' | 'timer'>;
  target: EditorTarget;
  dispatch: Dispatch;
  actions: Pick<AppActions, 'describe' | 'retime' | 'addPastTime' | 'deleteEntry'>;
  onDone: () => void;
  onBack: () => void;
  onChangeTask: (localId: string) => void;
}

const NO_KEY_TIP = 'Add your Anthropic key in Settings to write descriptions with AI';
const AI_TIP = 'Write it from the apps and windows seen while this ran';
const LINK = 'inline-flex cursor-pointer items-center gap-1.5 text-[13px] font-medium underline-offset-2 hover:underline disabled:cursor-default disabled:opacity-60';

export function EntryEditor({ state, target, dispatch, actions, onDone, onBack, onChangeTask }: EntryEditorProps) {
  const entry = target.kind === 'entry' ? entryById(state, target.localId) : null;
  if (target.kind === 'entry' && entry === null) return null;
  return (
    <EditorBody
      state={state}
      target={target}
      entry={entry}
      dispatch={dispatch}
      actions={actions}
      onDone={onDone}
      onBack={onBack}
      onChangeTask={onChangeTask}
    />
  );
}

function EditorBody({ state, target, entry, dispatch, actions, onDone, onBack, onChangeTask }: EntryEditorProps & { entry: EntryView | null }) {
  const tracking = useTrackingStatus();
  const [description, setDescription] = useState(entry?.description ?? (target.kind === 'add' ? target.description : ''));
  const [describable, setDescribable] = useState(false);
  const [writing, setWriting] = useState(false);
  const [writeError, setWriteError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const [taskError, setTaskError] = useState<string | null>(null);

  const aiOn = tracking.status?.settings.ai.on === true;
  const noKey = tracking.status?.ai === 'none';
  const localId = entry?.localId ?? null;
  const task = entry ? entry.task : target.kind === 'add' ? target.task : null;
  const place = taskLabel(state.projects, task);
  const date = entry ? entry.date : target.kind === 'add' ? localDay(new Date(target.at)) : '';
  const trimmed = description.trim();

  // The answer for an entry the editor has left is dropped; a failure leaves the flag as it was.
  useEffect(() => {
    if (!aiOn || localId === null) return;
    let live = true;
    commands
      .entryDescribable(localId)
      .then((yes) => live && setDescribable(yes === true))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [aiOn, localId]);

  const saveDescription = async (): Promise<string | null> => {
    if (!entry || trimmed === entry.description) return null;
    return actions.describe(entry.localId, trimmed);
  };

  const changeTask = async () => {
    if (!entry) return;
    const failure = await saveDescription();
    setTaskError(failure);
    if (failure === null) onChangeTask(entry.localId);
  };

  const write = async () => {
    if (!entry) return;
    setWriteError(null);
    setWriting(true);
    try {
      const text = await commands.writeEntryDescription(entry.localId);
      if (typeof text === 'string') setDescription(text);
    } catch (reason) {
      setWriteError(errorText(reason));
    }
    setWriting(false);
  };

  const remove = async () => {
    if (!entry || deleting) return;
    setDeleting(true);
    setDeleteError(null);
    const failure = await actions.deleteEntry(entry.localId, 'Entry deleted');
    setDeleting(false);
    if (failure === null) onDone();
    else setDeleteError(failure);
  };

  const showAi = entry !== null && entry.startedAtMs !== null && entry.startedAtMs !== undefined && aiOn && describable;

  const field = (
    <div className="flex flex-col gap-1">
      <div className="flex items-center gap-2">
        <label htmlFor="entry-description" className="text-xs text-tt-ink-muted">
          Description
        </label>
        <span className="flex-1" />
        {showAi && (
          <button
            type="button"
            disabled={writing || noKey}
            title={noKey ? NO_KEY_TIP : AI_TIP}
            onClick={() => void write()}
            className="inline-flex cursor-pointer items-center gap-1 rounded-md px-1.5 py-0.5 text-xs text-tt-focus hover:bg-tt-bg-sunken disabled:cursor-default disabled:opacity-50"
          >
            <Icon name="sparkle" size={12} />
            {writing ? 'Writing…' : 'Write with AI'}
          </button>
        )}
      </div>
      <input
        id="entry-description"
        type="text"
        value={description}
        placeholder="What did you work on?"
        onChange={(e) => setDescription(e.target.value)}
        className="rounded-lg border border-tt-line bg-tt-surface px-2.5 py-2 text-sm text-tt-ink placeholder:text-tt-ink-muted/70"
      />
      {writeError !== null && <p className="m-0 text-xs text-tt-warn">{writeError}</p>}
    </div>
  );

  return (
    <ViewShell>
      <ViewHeader title={entry ? 'EDIT ENTRY' : 'ADD PAST TIME'} onBack={onBack} />
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3.5 pb-3">
        <SectionLabel>{dayLabel(date)}</SectionLabel>
        <div className="flex items-center gap-2 text-[13px]">
          {place !== null ? (
            <span className="min-w-0 flex-1 truncate text-tt-ink-muted" title={place}>
              {place}
            </span>
          ) : (
            <span className="inline-flex min-w-0 flex-1 items-center gap-1 text-tt-warn">
              <Icon name="alert" size={13} />
              No Xero task yet
            </span>
          )}
          {entry && (
            <button type="button" onClick={() => void changeTask()} className={`${LINK} shrink-0 text-tt-focus`}>
              {entry.task ? 'Change task' : 'Pick a task'}
            </button>
          )}
        </div>
        {taskError !== null && <p role="alert" className="m-0 text-xs text-tt-warn">{taskError}</p>}

        {entry ? (
          <TimingForm
            date={entry.date}
            startedAtMs={entry.startedAtMs ?? null}
            seconds={entry.seconds}
            edited={entry.edited}
            onSave={async (startedAt, seconds, changed) => {
              const failure = await saveDescription();
              if (failure !== null) return failure;
              if (changed) {
                const retimed = await actions.retime(entry.localId, startedAt, seconds);
                if (retimed !== null) return retimed;
              }
              onDone();
              return null;
            }}
            onRevert={() => {
              dispatch({ type: 'revertTiming', localId: entry.localId });
              onDone();
            }}
            onCancel={onBack}
          >
            {field}
          </TimingForm>
        ) : (
          target.kind === 'add' && (
            <AddForm target={target} date={date} description={trimmed} actions={actions} onDone={onDone} onBack={onBack}>
              {field}
            </AddForm>
          )
        )}

        {entry?.inXero && <p className="m-0 text-xs text-tt-ink-muted">Already in Xero. Your changes update the entry there.</p>}
      </div>

      {entry && (
        <div className="flex shrink-0 flex-col gap-2 border-t border-tt-line px-3.5 py-3">
          <button
            type="button"
            onClick={() => {
              dispatch({ type: 'clockOn', description: entry.description, task: entry.task });
              onDone();
            }}
            className={`${LINK} self-start text-tt-ink`}
          >
            <Icon name="play" size={10} />
            {state.timer ? 'Resume this (stops the running timer)' : 'Resume this'}
          </button>
          <button type="button" disabled={deleting} onClick={() => void remove()} className={`${LINK} self-start text-tt-warn`}>
            <Icon name="bin" size={14} />
            {deleting ? 'Deleting…' : entry.inXero ? 'Delete from Ticktally and Xero' : 'Delete entry'}
          </button>
          {deleteError !== null && (
            <p role="alert" className="m-0 text-xs break-words text-tt-warn">
              {`Couldn't delete it: ${deleteError}`}
            </p>
          )}
        </div>
      )}
    </ViewShell>
  );
}

function AddForm({ target, date, description, actions, onDone, onBack, children }: {
  target: Extract<EditorTarget, { kind: 'add' }>;
  date: string;
  description: string;
  actions: Pick<AppActions, 'addPastTime'>;
  onDone: () => void;
  onBack: () => void;
  children: ReactNode;
}) {
  const seconds = target.seconds ?? 3600;
  return (
    <TimingForm
      date={date}
      dateEditable
      startedAtMs={target.at - seconds * 1000}
      seconds={seconds}
      anchor="end"
      edited={false}
      saveLabel="Add entry"
      onSave={async (startedAt, secs) => {
        const failure = await actions.addPastTime(description, target.task, startedAt, secs);
        if (failure === null) onDone();
        return failure;
      }}
      onCancel={onBack}
    >
      {children}
    </TimingForm>
  );
}
