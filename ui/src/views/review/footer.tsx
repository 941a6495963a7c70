// The review's footer: "Accept all" with Rules (and Window in the popover), or in multi-select what is
// ticked and what to do with it; under either, where the activity stays.
import type { ReactNode } from 'react';
import { Button, ViewFooter } from '../../components/controls';
import { TaskSelect } from '../../components/task-select';
import { hoursMinutes } from '../../lib/format';
import { commands } from '../../lib/invoke';
import type { ProjectView } from '../../state/types';
import { LINK } from './classes';
import { draftsMinutes } from './model';
import type { Selection } from './useSelection';

// In the window the footer is a card of the column's width; in the popover it spans the popover.
export function ReviewFooter({ inWindow, children }: { inWindow: boolean; children: ReactNode }) {
  return (
    <ViewFooter className={`flex flex-col gap-2 ${inWindow ? 'mx-3.5 mb-4 rounded-[10px] border' : ''}`}>
      {children}
      <p className="m-0 text-center text-[11px] text-tt-ink-muted">
        Activity is read on this computer and never uploaded. Only accepted entries go to Xero.
      </p>
    </ViewFooter>
  );
}

export function AcceptBar({ label, disabled, inWindow, onAcceptAll, onRules }: {
  label: string; disabled: boolean; inWindow: boolean; onAcceptAll: () => void; onRules: () => void;
}) {
  return (
    <div className="flex items-center gap-2">
      <Button variant="primary" className="min-w-0 flex-1" disabled={disabled} onClick={onAcceptAll}>
        {label}
      </Button>
      <Button onClick={onRules}>Rules</Button>
      {!inWindow && (
        <Button title="Open the Ticktally window" onClick={() => void commands.openWorkspace().catch(() => {})}>
          Window
        </Button>
      )}
    </div>
  );
}

export function SelectionBar({ selection, projects }: {
  selection: Pick<Selection, 'selected' | 'count' | 'drafts' | 'allSelected' | 'task' | 'toggleAll' | 'setTask' | 'assign' | 'dismiss'>;
  projects: ProjectView[];
}) {
  const { selected, count, drafts, allSelected, task } = selection;
  return (
    <>
      <div className="flex items-center gap-2 text-xs text-tt-ink-muted">
        <span className="flex-1">
          {selected.size === 0 ? 'Tick the drafts to change' : `${count} selected · ${hoursMinutes(draftsMinutes(drafts))}`}
        </span>
        <button type="button" onClick={selection.toggleAll} className={LINK}>
          {allSelected ? 'Select none' : 'Select all'}
        </button>
      </div>
      <div className="flex items-center gap-2">
        <TaskSelect
          projects={projects}
          value={task}
          label="Task for the selected drafts"
          onChange={selection.setTask}
          className="min-w-0 flex-1"
        />
        <Button variant="teal" disabled={selected.size === 0 || task === null} onClick={() => void selection.assign()}>
          Assign
        </Button>
        <Button disabled={selected.size === 0} onClick={() => void selection.dismiss()}>
          Dismiss
        </Button>
      </div>
    </>
  );
}
