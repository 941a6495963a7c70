// A compact drop-down of every task, grouped by project.
import type { ProjectView, TaskRef } from './picker-model';

export interface TaskSelectProps {
  projects: readonly ProjectView[];
  value: TaskRef | null;
  label: string;
  onChange: (task: TaskRef | null) => void;
  className?: string;
}

export function TaskSelect({ projects, value, label, onChange, className = '' }: TaskSelectProps) {
  return (
    <select
      aria-label={label}
      value={value ? `${value.projectId}|${value.taskId}` : ''}
      onChange={(e) => {
        const [projectId = '', taskId = ''] = e.target.value.split('|');
        onChange(projectId !== '' && taskId !== '' ? { projectId, taskId } : null);
      }}
      className={`rounded-lg border border-tt-line bg-tt-surface px-2 py-1.5 text-sm text-tt-ink ${className}`}
    >
      <option value="">Pick a Xero task</option>
      {projects.map((project) => (
        <optgroup key={project.projectId} label={project.name}>
          {project.tasks.map((task) => (
            <option key={task.taskId} value={`${project.projectId}|${task.taskId}`}>
              {`${project.name} › ${task.name}`}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}
