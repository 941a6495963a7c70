// Drafts for the review's tests, on Wednesday 5 March 2025 in local time.
import type { Draft } from '../lib/invoke';

export const at = (h: number, m = 0) => new Date(2025, 2, 5, h, m).getTime();

export function draft(id: number, from: [number, number], to: [number, number], over: Partial<Draft> = {}): Draft {
  return {
    id,
    date: '2025-03-05',
    startedAt: at(...from),
    endedAt: at(...to),
    description: `Draft ${id}`,
    sources: '',
    projectId: null,
    taskId: null,
    rule: null,
    state: 'open',
    entryId: null,
    commits: [],
    kind: 'activity',
    suggestedRule: null,
    titles: [],
    ...over,
  };
}

export const onDesign = { projectId: 'p1', taskId: 't1' };
export const onBuild = { projectId: 'p1', taskId: 't2' };
