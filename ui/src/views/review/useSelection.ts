// Multi-select: whether it is on, the units ticked and the task to give them. Assigning or dismissing the
// ticked drafts leaves it; a failure keeps it, ticks and all, for another try.
import { useState } from 'react';
import type { TaskRef } from '../../state/types';
import { selectableUnits, type Draft, type DraftItem, type SelectUnit } from './model';
import type { ReviewActions } from './useReviewDrafts';

export interface Selection {
  multi: boolean;
  units: SelectUnit[];
  selected: ReadonlySet<string>;
  // The ticked units still in the list, and their drafts.
  count: number;
  drafts: Draft[];
  allSelected: boolean;
  task: TaskRef | null;
  canTick(key: string): boolean;
  toggle(key: string): void;
  toggleAll(): void;
  start(): void;
  leave(): void;
  setTask(task: TaskRef | null): void;
  assign(): Promise<void>;
  dismiss(): Promise<void>;
}

export function useSelection(items: readonly DraftItem[], actions: Pick<ReviewActions, 'retask' | 'dismiss'>): Selection {
  const [multi, setMulti] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const [task, setTask] = useState<TaskRef | null>(null);

  const units = selectableUnits(items);
  const ticked = units.filter((u) => selected.has(u.key));
  const drafts = ticked.flatMap((u) => u.drafts);
  const allSelected = units.length > 0 && units.every((u) => selected.has(u.key));

  const leave = () => {
    setMulti(false);
    setSelected(new Set());
    setTask(null);
  };

  return {
    multi,
    units,
    selected,
    count: ticked.length,
    drafts,
    allSelected,
    task,
    canTick: (key) => multi && units.some((u) => u.key === key),
    toggle: (key) =>
      setSelected((old) => {
        const next = new Set(old);
        if (!next.delete(key)) next.add(key);
        return next;
      }),
    toggleAll: () => setSelected(allSelected ? new Set() : new Set(units.map((u) => u.key))),
    start: () => setMulti(true),
    leave,
    setTask,
    assign: async () => {
      if (!task) return;
      if ((await actions.retask(drafts, task)) === null) leave();
    },
    dismiss: async () => {
      if ((await actions.dismiss(drafts)) === null) leave();
    },
  };
}
