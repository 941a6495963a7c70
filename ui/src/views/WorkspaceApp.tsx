// The root of the workspace window: a sidebar of sections, the quick timer bar, and in the Calendar section
// the week calendar with today's entries beside it and a side panel for the editor, picker or push view.
// It keeps its own state hook, so it shows the same data as the popover.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import appIcon from '../assets/app-icon.png';
import { Button, InlineEdit, LoadingCard, SectionLabel } from '../components/controls';
import { Icon, type IconName } from '../components/icons';
import { checkTeamJoin, OnboardingView } from '../components/onboarding';
import { TaskPicker } from '../components/picker';
import { PushView } from '../components/push';
import { TaskSelect } from '../components/task-select';
import { clockShort, dayLabel, localDay, taskOf } from '../lib/format';
import { useAppInfo, useClock } from '../state/hooks';
import type { AppState, Dispatch, EditorTarget, TaskRef } from '../state/types';
import { useAppState } from '../state/useAppState';
import { EntryList } from './EntryRow';
import { FeedbackView } from './FeedbackView';
import { ErrorBar, UndoToast } from './MenuBarApp';
import { PushFooter } from './PushFooter';
import { EntryEditor } from './editor/EntryEditor';
import { ReviewView } from './review/ReviewView';
import { RulesView } from './rules/RulesView';
import { SettingsView } from './SettingsView';
import { WeekCalendar } from './WeekCalendar';

export type Section = 'calendar' | 'review' | 'rules' | 'settings' | 'feedback';

const SECTIONS: { key: Section; label: string; icon: IconName }[] = [
  { key: 'calendar', label: 'Calendar', icon: 'calendar' },
  { key: 'review', label: 'Review', icon: 'inbox' },
  { key: 'rules', label: 'Rules', icon: 'funnel' },
  { key: 'settings', label: 'Settings', icon: 'gear' },
  { key: 'feedback', label: 'Feedback', icon: 'speech' },
];

// The side panel: the entry editor, the push view or the task picker; each may name where to go back to.
export type PanelRoute =
  | { name: 'entry'; target: EditorTarget; back?: PanelRoute }
  | { name: 'push' }
  | {
      name: 'newEntry';
      assignTo: string | null;
      addEndsAt?: number;
      addSeconds?: number;
      addDescription?: string;
      back?: PanelRoute;
    };

const SIDEBAR_KEY = 'ticktally.sidebarCollapsed';
export const TODAY_PANEL_MIN_WIDTH = 1100;

function readCollapsed(): boolean {
  try {
    return window.localStorage.getItem(SIDEBAR_KEY) === '1';
  } catch {
    return false;
  }
}

function writeCollapsed(collapsed: boolean): void {
  try {
    if (collapsed) window.localStorage.setItem(SIDEBAR_KEY, '1');
    else window.localStorage.removeItem(SIDEBAR_KEY);
  } catch {
    // The sidebar state then lives only as long as the page.
  }
}

// Whether the window is wide enough for the today panel beside the calendar.
function useWide(): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= TODAY_PANEL_MIN_WIDTH);
  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= TODAY_PANEL_MIN_WIDTH);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return wide;
}

export function WorkspaceApp() {
  const frame = useAppState();
  const { state, dispatch, actions } = frame;
  const nowMs = useClock();
  const wide = useWide();
  const [section, setSection] = useState<Section>('calendar');
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [panel, setPanel] = useState<PanelRoute | null>(null);
  const info = useAppInfo();

  const toggleSidebar = () => {
    const next = !collapsed;
    setCollapsed(next);
    writeCollapsed(next);
  };
  const openEntry = (localId: string) => setPanel({ name: 'entry', target: { kind: 'entry', localId } });

  if (!state.loaded) {
    return (
      <main data-testid="window" data-window="workspace" className="flex h-full items-center justify-center bg-tt-bg text-tt-ink">
        <LoadingCard label="LOADING" />
      </main>
    );
  }

  let content: ReactNode;
  if (state.connection === 'none') {
    content = (
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-[520px] py-6">
          <OnboardingView
            shortcut={state.shortcut}
            connecting={frame.connecting}
            error={frame.error}
            onConnect={() => void frame.connect()}
            onSkip={() => dispatch({ type: 'workOffline' })}
            onJoinTeamCode={actions.joinTeamCode}
            onJoinTeamXero={actions.joinTeamXero}
            checkJoin={checkTeamJoin}
            inWindow
          />
        </div>
      </div>
    );
  } else if (section === 'calendar') {
    content = (
      <div className="relative flex min-h-0 flex-1">
        <WeekCalendar
          state={state}
          nowMs={nowMs}
          dispatch={dispatch}
          onOpen={openEntry}
          onAddAt={(ms) => setPanel({ name: 'newEntry', assignTo: null, addEndsAt: ms + 3_600_000 })}
          onAddMeeting={(m) =>
            setPanel({
              name: 'newEntry',
              assignTo: null,
              addEndsAt: m.endedAt,
              addSeconds: Math.round((m.endedAt - m.startedAt) / 1000),
              addDescription: m.title,
            })
          }
        />
        {wide && (
          <TodayPanel
            state={state}
            nowMs={nowMs}
            dispatch={dispatch}
            onOpen={openEntry}
            onAssign={(localId) => setPanel({ name: 'newEntry', assignTo: localId })}
          />
        )}
        {panel && (
          <aside
            aria-label="Entry"
            className="absolute inset-y-0 right-0 z-30 flex w-[360px] max-w-full flex-col border-l border-tt-line bg-tt-bg shadow-[-10px_0_28px_rgba(0,0,0,0.22)]"
          >
            <SidePanel route={panel} setPanel={setPanel} frame={frame} />
          </aside>
        )}
      </div>
    );
  } else {
    let view: ReactNode;
    switch (section) {
      case 'settings':
        view = (
          <SettingsView
            state={state}
            nowMs={nowMs}
            version={info?.version ?? null}
            hasSite={info?.hasSite ?? false}
            dispatch={dispatch}
            actions={actions}
            onAutoTrack={() => setSection('review')}
            inWindow
          />
        );
        break;
      case 'feedback':
        view = <FeedbackView state={state} available={info?.hasFeedback ?? false} version={info?.version ?? null} />;
        break;
      case 'review':
        view = (
          <ReviewView
            state={state}
            nowMs={nowMs}
            inWindow
            onRules={() => setSection('rules')}
            onChanged={() => void frame.reload()}
          />
        );
        break;
      default:
        view = <RulesView state={state} inWindow />;
    }
    // Settings and Review scroll inside themselves, so their footers stay at the foot of the window.
    const pinned = section === 'settings' || section === 'review';
    content = (
      <div className={`min-h-0 flex-1 ${pinned ? 'flex flex-col' : 'overflow-y-auto'}`}>
        <div className={`mx-auto w-full max-w-[760px] px-6 pt-5 ${pinned ? 'flex min-h-0 flex-1 flex-col' : 'pb-6'}`}>
          {view}
        </div>
      </div>
    );
  }

  const connected = state.connection !== 'none';
  return (
    <main data-testid="window" data-window="workspace" className="flex h-full bg-tt-bg text-tt-ink">
      <Sidebar collapsed={collapsed} section={section} onToggle={toggleSidebar} onSelect={setSection} />
      <div className="flex min-w-0 flex-1 flex-col">
        <QuickTimerBar state={state} nowMs={nowMs} dispatch={dispatch} />
        {content}
        {connected && (
          <div className="shrink-0 border-t border-tt-line bg-tt-bg-sunken px-4 py-2.5">
            <PushFooter
              state={state}
              nowMs={nowMs}
              dispatch={dispatch}
              onPush={() => {
                setSection('calendar');
                setPanel({ name: 'push' });
              }}
            />
          </div>
        )}
        {frame.deleted && (
          <UndoToast
            record={frame.deleted}
            onUndo={() => void actions.undoDelete()}
            onDismiss={actions.dismissDeleted}
          />
        )}
        {connected && frame.error !== null && <ErrorBar text={frame.error} onDismiss={frame.clearError} />}
      </div>
    </main>
  );
}

// --- sidebar ----------------------------------------------------------------------------------------

function Sidebar({ collapsed, section, onToggle, onSelect }: {
  collapsed: boolean; section: Section; onToggle: () => void; onSelect: (s: Section) => void;
}) {
  const toggleLabel = collapsed ? 'Open sidebar' : 'Close sidebar';
  return (
    <nav
      aria-label="Sections"
      data-collapsed={collapsed || undefined}
      className={`flex shrink-0 flex-col border-r border-tt-line bg-tt-bg-sunken ${collapsed ? 'w-[60px] items-center' : 'w-[190px]'}`}
    >
      <div className={`flex items-center gap-2 pt-3 pb-4 ${collapsed ? 'flex-col px-0' : 'px-3'}`}>
        <img src={appIcon} alt="" width={28} height={28} className="tt-pixelated size-7" />
        {!collapsed && <span className="flex-1 font-pixel text-[13px] text-tt-brand-ink">TICKTALLY</span>}
        <button
          type="button"
          aria-label={toggleLabel}
          title={toggleLabel}
          aria-expanded={!collapsed}
          onClick={onToggle}
          className="flex size-7 cursor-pointer items-center justify-center rounded-md text-tt-ink-muted hover:bg-tt-surface hover:text-tt-ink"
        >
          <Icon name="panel" size={16} />
        </button>
      </div>
      <ul className={`m-0 flex list-none flex-col gap-0.5 p-0 ${collapsed ? 'items-center' : 'px-2'}`}>
        {SECTIONS.map((s) => {
          const current = s.key === section;
          const look = current ? 'bg-tt-surface text-tt-brand-ink font-semibold' : 'text-tt-ink-muted hover:bg-tt-surface/70 hover:text-tt-ink';
          return (
            <li key={s.key}>
              {collapsed ? (
                <button
                  type="button"
                  aria-label={s.label}
                  title={s.label}
                  aria-current={current ? 'page' : undefined}
                  onClick={() => onSelect(s.key)}
                  className={`flex size-10 cursor-pointer items-center justify-center rounded-lg ${look}`}
                >
                  <Icon name={s.icon} size={18} />
                </button>
              ) : (
                <button
                  type="button"
                  aria-current={current ? 'page' : undefined}
                  onClick={() => onSelect(s.key)}
                  className={`flex w-full cursor-pointer items-center gap-2.5 rounded-lg px-2.5 py-2 text-left text-[13.5px] ${look}`}
                >
                  <Icon name={s.icon} size={16} />
                  {s.label}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <span className="flex-1" />
      {!collapsed && (
        <p className="m-0 px-4 pb-4 text-[11.5px] leading-snug text-tt-ink-muted">
          The timer here is the same one as in the tray. Closing this window keeps Ticktally running.
        </p>
      )}
    </nav>
  );
}

// --- quick timer bar --------------------------------------------------------------------------------

const RECENTS_LINGER_MS = 150;

export function QuickTimerBar({ state, nowMs, dispatch }: {
  state: Pick<AppState, 'timer' | 'projects' | 'recents' | 'lastTask'>; nowMs: number; dispatch: Dispatch;
}) {
  const [text, setText] = useState('');
  const [picked, setPicked] = useState<{ task: TaskRef | null } | null>(null);
  const [focused, setFocused] = useState(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(blurTimer.current), []);
  const timer = state.timer;

  const start = (description: string, task: TaskRef | null) => {
    dispatch({ type: 'clockOn', description: description.trim(), task });
    setText('');
    setPicked(null);
  };

  const bar = 'relative flex shrink-0 items-center gap-3 border-b border-tt-line bg-tt-bg-sunken px-4 py-2.5';
  if (timer) {
    const known = taskOf(state.projects, timer.task) ? timer.task : null;
    return (
      <div className={bar} data-testid="quick-timer">
        <span aria-hidden="true" className="tt-blink block size-2.5 shrink-0 rounded-[2px] bg-tt-live" />
        {/* At the window's least width the task list gives way first; the description keeps room to read. */}
        <div className="min-w-[140px] flex-1">
          <InlineEdit
            key={timer.description}
            value={timer.description}
            label="Timer description"
            placeholder="What are you working on?"
            onCommit={(description) => dispatch({ type: 'describeTimer', description })}
            className="text-[14px] font-medium text-tt-ink"
          />
        </div>
        <TaskSelect
          projects={state.projects}
          value={known}
          label="Timer task"
          onChange={(task) => task && dispatch({ type: 'retask', task })}
          className="w-[240px] min-w-[112px]"
        />
        <span data-testid="quick-elapsed" className="shrink-0 font-mono text-[15px] tabular-nums text-tt-ink">
          {clockShort((nowMs - timer.startedAtMs) / 1000)}
        </span>
        <Button onClick={() => dispatch({ type: 'clockOff' })} className="shrink-0 !border-tt-live/50 !py-1.5 !text-[13px] whitespace-nowrap !text-tt-live">
          <span aria-hidden="true" className="block size-2 rounded-[1px] bg-tt-live" />
          Clock off
        </Button>
      </div>
    );
  }

  const task = picked ? picked.task : state.lastTask;
  const needle = text.trim().toLowerCase();
  const recents = focused
    ? state.recents
        .filter((r) => taskOf(state.projects, { projectId: r.projectId, taskId: r.taskId }))
        .filter((r) => r.description.toLowerCase().includes(needle))
        .slice(0, 5)
    : [];
  return (
    <div className={bar} data-testid="quick-timer">
      <span aria-hidden="true" className="block size-2.5 shrink-0 rounded-[2px] bg-tt-ink-muted/40" />
      <input
        type="text"
        aria-label="What are you working on?"
        placeholder="What are you working on?"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => {
          clearTimeout(blurTimer.current);
          setFocused(true);
        }}
        onBlur={() => {
          blurTimer.current = setTimeout(() => setFocused(false), RECENTS_LINGER_MS);
        }}
        onKeyDown={(e) => e.key === 'Enter' && start(text, task)}
        className="min-w-[140px] flex-1 border-0 bg-transparent p-0 text-[14px] text-tt-ink outline-none placeholder:text-tt-ink-muted/80"
      />
      <TaskSelect
        projects={state.projects}
        value={task}
        label="Task for the timer"
        onChange={(t) => setPicked({ task: t })}
        className="w-[240px] min-w-[112px]"
      />
      <span className="shrink-0 font-mono text-[15px] tabular-nums text-tt-ink-muted">0:00:00</span>
      <Button variant="primary" onClick={() => start(text, task)} className="shrink-0 !py-1.5 !text-[13px] whitespace-nowrap">
        <Icon name="play" size={11} />
        Clock on
      </Button>
      {recents.length > 0 && (
        <ul
          aria-label="Recent"
          className="absolute top-full left-4 z-40 m-0 mt-1 w-[420px] max-w-[calc(100%-32px)] list-none rounded-lg border border-tt-line bg-tt-surface p-1 shadow-lg"
        >
          {recents.map((r, i) => (
            <li key={`${r.description}-${r.taskId}-${i}`}>
              <button
                type="button"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => start(r.description, { projectId: r.projectId, taskId: r.taskId })}
                className="flex w-full cursor-pointer flex-col rounded-md px-2.5 py-1.5 text-left hover:bg-tt-bg"
              >
                <span className="truncate text-[13px] text-tt-ink">{r.description || 'No description'}</span>
                <span className="truncate text-xs text-tt-ink-muted">
                  {r.projectName} › {r.taskName}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// --- today ------------------------------------------------------------------------------------------

function TodayPanel({ state, nowMs, dispatch, onOpen, onAssign }: {
  state: AppState; nowMs: number; dispatch: Dispatch; onOpen: (localId: string) => void; onAssign: (localId: string) => void;
}) {
  const today = localDay(new Date(nowMs));
  const thisWeek = state.weekOffset === 0;
  const entries = thisWeek ? state.entries.filter((e) => e.date === today) : [];
  const running = state.timer ? Math.max(0, (nowMs - state.timer.startedAtMs) / 1000) : 0;
  const total = entries.reduce((sum, e) => sum + e.seconds, 0) + running;
  return (
    <section aria-label="Today" className="flex w-[340px] shrink-0 flex-col border-l border-tt-line">
      <div className="flex items-center gap-2 border-b border-tt-line px-4 py-3">
        <SectionLabel className="text-tt-brand-ink">Today · {dayLabel(today)}</SectionLabel>
        <span className="flex-1" />
        <span data-testid="today-total" className="font-mono text-xs font-medium tabular-nums text-tt-ink">
          {clockShort(total)}
        </span>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-4 pb-3">
        {!thisWeek ? (
          <p className="m-0 py-6 text-center text-[13px] text-tt-ink-muted">
            <button
              type="button"
              onClick={() => dispatch({ type: 'setWeek', offset: 0 })}
              className="cursor-pointer font-medium text-tt-brand-ink underline underline-offset-2"
            >
              Back to this week
            </button>{' '}
            to see today.
          </p>
        ) : entries.length === 0 ? (
          <p className="m-0 py-6 text-center text-[13px] text-tt-ink-muted">Nothing tracked yet today.</p>
        ) : (
          <EntryList
            entries={entries}
            label="Today's entries"
            state={state}
            nowMs={nowMs}
            dispatch={dispatch}
            onAssign={onAssign}
            onEditTime={onOpen}
          />
        )}
      </div>
    </section>
  );
}

// --- side panel -------------------------------------------------------------------------------------

function SidePanel({ route, setPanel, frame }: {
  route: PanelRoute; setPanel: (r: PanelRoute | null) => void; frame: ReturnType<typeof useAppState>;
}) {
  const { state, dispatch } = frame;
  switch (route.name) {
    case 'push':
      return (
        <PushView
          state={state}
          onPush={frame.push}
          onAssign={(localId) => setPanel({ name: 'newEntry', assignTo: localId, back: { name: 'push' } })}
          onEdit={(localId) => setPanel({ name: 'entry', target: { kind: 'entry', localId }, back: { name: 'push' } })}
          onDone={() => setPanel(null)}
        />
      );
    case 'newEntry':
      return (
        <TaskPicker
          state={state}
          dispatch={dispatch}
          assignTo={route.assignTo}
          addEndsAt={route.addEndsAt}
          addDescription={route.addDescription}
          onDone={() => setPanel(route.back ?? null)}
          onAddTime={(description, task, at) =>
            setPanel({ name: 'entry', target: { kind: 'add', description, task, at, seconds: route.addSeconds } })
          }
        />
      );
    case 'entry': {
      const back = route.back ?? null;
      return (
        <EntryEditor
          // A new target starts the editor afresh.
          key={JSON.stringify(route.target)}
          state={state}
          target={route.target}
          dispatch={dispatch}
          actions={frame.actions}
          onDone={() => setPanel(back)}
          onBack={() => setPanel(back)}
          onChangeTask={(localId) => setPanel({ name: 'newEntry', assignTo: localId, back: route })}
        />
      );
    }
  }
}
