// "RULES": what puts tracked work and meetings on a Xero task, with a form to add one.
import { useState } from 'react';
import { SectionLabel, ViewHeader, ViewShell } from '../../components/controls';
import { Icon } from '../../components/icons';
import { TaskSelect } from '../../components/task-select';
import { taskLabel } from '../../lib/format';
import { commands, type RuleField } from '../../lib/invoke';
import { useTrackingStatus } from '../../state/tracking';
import type { AppState, TaskRef } from '../../state/types';

export const RULE_FIELDS: { value: RuleField; label: string; placeholder: string }[] = [
  { value: 'repo', label: 'Repo', placeholder: 'acme-*' },
  { value: 'title', label: 'Title contains', placeholder: 'Salesforce' },
  { value: 'app', label: 'App', placeholder: 'Figma' },
  { value: 'calendar', label: 'Meeting name', placeholder: 'WIP' },
];

export const NO_TASK = 'Pick the Xero task this goes to.';

export interface RulesViewProps {
  state: Pick<AppState, 'projects'>;
  inWindow: boolean;
  onBack?: () => void;
}

export function RulesView({ state, inWindow, onBack }: RulesViewProps) {
  const tracking = useTrackingStatus();
  const [field, setField] = useState<RuleField>('repo');
  const [pattern, setPattern] = useState('');
  const [task, setTask] = useState<TaskRef | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);

  const placeholder = RULE_FIELDS.find((f) => f.value === field)?.placeholder ?? '';
  const rules = tracking.status?.rules ?? [];
  const alert = formError ?? tracking.error;

  const add = async () => {
    if (pattern.trim() === '' || adding) return;
    if (!task) {
      setFormError(NO_TASK);
      return;
    }
    setAdding(true);
    // The pattern goes as typed; the core decides what surrounding spaces mean.
    const failure = await tracking.run(() => commands.addRule(field, pattern, task.projectId, task.taskId));
    setAdding(false);
    setFormError(failure);
    if (failure === null) setPattern('');
  };

  return (
    <ViewShell>
      {inWindow ? (
        <h2 className="m-0 px-3.5 pt-4 pb-3 font-pixel text-[13px] font-normal text-tt-brand-ink">RULES</h2>
      ) : (
        <ViewHeader title="RULES" onBack={onBack ?? (() => {})} />
      )}
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3.5 pb-4">
        <p className="m-0 text-[13px] text-tt-ink-muted">
          Rules put auto-tracked work and meetings on a Xero task. The most specific one wins: repo, then title, then app.
          Meeting rules match calendar event names. Use * as a wildcard.
        </p>

        <form
          className="flex flex-col gap-2 rounded-[10px] border border-tt-line bg-tt-surface p-3"
          onSubmit={(e) => {
            e.preventDefault();
            void add();
          }}
        >
          <SectionLabel>New rule</SectionLabel>
          <div className="flex gap-2">
            <label className="flex flex-col gap-1 text-xs text-tt-ink-muted">
              Match on
              <select
                value={field}
                onChange={(e) => setField(e.target.value as RuleField)}
                className="h-9 rounded-lg border border-tt-line bg-tt-surface px-2 text-sm text-tt-ink"
              >
                {RULE_FIELDS.map((f) => (
                  <option key={f.value} value={f.value}>
                    {f.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex min-w-0 flex-1 flex-col gap-1 text-xs text-tt-ink-muted">
              Pattern
              <input
                type="text"
                value={pattern}
                placeholder={placeholder}
                onChange={(e) => setPattern(e.target.value)}
                spellCheck={false}
                className="h-9 min-w-0 rounded-lg border border-tt-line bg-tt-surface px-2 font-mono text-sm text-tt-ink placeholder:text-tt-ink-muted/70"
              />
            </label>
          </div>
          <div className="flex items-center gap-2">
            <span className="shrink-0 text-xs text-tt-ink-muted">goes to</span>
            <TaskSelect projects={state.projects} value={task} label="Rule task" onChange={setTask} className="h-9 min-w-0 flex-1 py-0" />
            <button
              type="submit"
              disabled={pattern.trim() === '' || adding}
              className="tt-button h-9 shrink-0 bg-tt-accent px-3 py-0 font-semibold text-tt-accent-ink shadow-[0_2px_0_var(--tt-accent-shadow)]"
            >
              Add
            </button>
          </div>
          {alert !== null && (
            <p role="alert" className="m-0 text-xs text-tt-warn">
              {alert}
            </p>
          )}
        </form>

        {tracking.status !== null && rules.length === 0 ? (
          <p className="m-0 text-sm text-tt-ink-muted">No rules yet. Accepting a best-guess draft offers to save one.</p>
        ) : (
          <ul className="m-0 flex list-none flex-col gap-1.5 p-0">
            {rules.map((rule) => {
              const place = taskLabel(state.projects, { projectId: rule.projectId, taskId: rule.taskId });
              return (
                <li key={rule.id} className="flex items-center gap-2 rounded-lg border border-tt-line-soft bg-tt-surface px-3 py-2">
                  <span className="shrink-0 rounded bg-tt-bg-sunken px-1.5 py-0.5 font-pixel text-[9px] tracking-[1px] text-tt-ink-muted uppercase">
                    {rule.field === 'calendar' ? 'meeting' : rule.field}
                  </span>
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate font-mono text-[13px] text-tt-ink" title={rule.pattern}>
                      {rule.pattern}
                    </span>
                    <span className={`truncate text-xs ${place ? 'text-tt-ink-muted' : 'text-tt-warn'}`}>
                      {place ?? 'Task no longer in Xero'}
                    </span>
                  </span>
                  <button
                    type="button"
                    aria-label={`Delete rule ${rule.field} ${rule.pattern}`}
                    title="Delete rule"
                    onClick={() => void tracking.run(() => commands.deleteRule(rule.id))}
                    className="flex size-7 shrink-0 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-bg-sunken hover:text-tt-ink"
                  >
                    <Icon name="cross" size={14} />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </ViewShell>
  );
}
