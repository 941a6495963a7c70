// The frame's types and display rules, as the task, push, idle and onboarding views use them.

export type {
  AppState,
  Dispatch,
  EntryView,
  IdleChoice,
  IdleSpan,
  JoinXeroResult,
  Organisation,
  ProjectView,
  PushResult,
  RecentItem,
  RunningTimer,
  TaskRef,
  TeamChoice,
  UiAction,
} from '../state/types';

export {
  dayLabel,
  entryById,
  formatShortcutSymbols,
  hoursMinutes,
  roundedMinutes,
  sameTask,
  shortEntryLabel,
  shortEntryThreshold,
  taskLabel,
  taskOf,
  timeOfDay,
} from '../lib/format';
