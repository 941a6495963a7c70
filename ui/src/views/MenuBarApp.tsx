// The root of the popover under the tray icon: a one-level view stack with the timer view as home,
// and over it the idle dialog, the undo bar and the error bar.
import { useState, type ReactNode } from 'react';
import { LoadingCard, Nav, ViewHeader, ViewShell } from '../components/controls';
import { IdleDialog } from '../components/idle';
import { checkTeamJoin, OnboardingView } from '../components/onboarding';
import { OrganisationPicker, TaskPicker } from '../components/picker';
import { PushView } from '../components/push';
import { localDay } from '../lib/format';
import { useAppInfo, useClock, useWaitingDrafts } from '../state/hooks';
import type { PopoverRoute, UndoRecord } from '../state/types';
import { useAppState } from '../state/useAppState';
import { SettingsView } from './SettingsView';
import { TimerView } from './TimerView';
import { ReviewView } from './review/ReviewView';
import { RulesView } from './rules/RulesView';
import { EntryEditor } from './editor/EntryEditor';

const HOME: PopoverRoute = { name: 'main' };

export function UndoToast({ record, onUndo, onDismiss }: { record: UndoRecord; onUndo: () => void; onDismiss: () => void }) {
  return (
    // It only fades in: a scale would move "Undo" under the pointer while it can already be clicked.
    <div role="status" className="tt-fade flex shrink-0 items-center gap-3 border-t border-tt-line bg-tt-teal px-3.5 py-2.5 text-[13px] text-tt-teal-ink">
      <span className="min-w-0 flex-1 truncate">{record.label}</span>
      <button type="button" onClick={onUndo} className="cursor-pointer font-semibold underline underline-offset-2">
        Undo
      </button>
      <button type="button" onClick={onDismiss} className="cursor-pointer opacity-80 hover:opacity-100">
        Dismiss
      </button>
    </div>
  );
}

export function ErrorBar({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div role="alert" className="flex shrink-0 items-start gap-3 border-t border-tt-warn/40 bg-tt-surface px-3.5 py-2.5 text-[13px] text-tt-warn">
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{text}</span>
      <button type="button" onClick={onDismiss} className="shrink-0 cursor-pointer font-semibold underline underline-offset-2">
        Dismiss
      </button>
    </div>
  );
}

export function MenuBarApp() {
  const frame = useAppState();
  const { state, dispatch, actions } = frame;
  const nowMs = useClock();
  const [route, setRoute] = useState<PopoverRoute>(HOME);
  const [picked, setPicked] = useState<number | null>(null);
  const info = useAppInfo();
  // Failures of the actions that answer their outcome (discard, undo) go to the same error bar.
  const [actionError, setActionError] = useState<string | null>(null);
  const report = (pending: Promise<string | null>) => {
    setActionError(null);
    void pending.then(setActionError);
  };
  const errorText = frame.error ?? actionError;
  const waiting = useWaitingDrafts(localDay(new Date(nowMs)), state.loaded);

  const home = () => setRoute(HOME);
  const nav = (current: 'review' | 'settings' | null) => (
    <Nav
      current={current}
      waiting={waiting.length}
      onReview={() => setRoute({ name: 'autoTrack' })}
      onSettings={() => setRoute({ name: 'settings' })}
    />
  );

  let body: ReactNode;
  if (!state.loaded) {
    body = (
      <div className="flex flex-1 items-center justify-center">
        <LoadingCard label="LOADING" />
      </div>
    );
  } else if (state.connection === 'none') {
    // The onboarding view fills the popover until the user connects, joins a team or tracks offline.
    body = (
      <OnboardingView
        shortcut={state.shortcut}
        connecting={frame.connecting}
        error={frame.error}
        onConnect={() =>
          void frame.connect().then((organisations) => setRoute(organisations > 1 ? { name: 'organisation' } : HOME))
        }
        onSkip={() => {
          dispatch({ type: 'workOffline' });
          setRoute(HOME);
        }}
        onJoinTeamCode={actions.joinTeamCode}
        onJoinTeamXero={actions.joinTeamXero}
        checkJoin={checkTeamJoin}
        inWindow={false}
      />
    );
  } else {
    switch (route.name) {
      case 'main':
        body = (
          <TimerView
            state={state}
            nowMs={nowMs}
            dispatch={dispatch}
            onPickTask={() => setRoute({ name: 'newEntry', assignTo: null })}
            onAssign={(localId) => setRoute({ name: 'newEntry', assignTo: localId })}
            onEditTime={(localId) => setRoute({ name: 'entry', target: { kind: 'entry', localId } })}
            onDiscard={() => report(actions.discardTimer())}
            onPush={() => setRoute({ name: 'push' })}
            onReview={() => setRoute({ name: 'autoTrack' })}
            picked={picked}
            onPick={setPicked}
            nav={nav(null)}
            waiting={waiting}
          />
        );
        break;
      case 'newEntry': {
        const back = route.back;
        body = (
          <TaskPicker
            state={state}
            dispatch={dispatch}
            assignTo={route.assignTo ?? null}
            onDone={() => setRoute(back ?? HOME)}
            onAddTime={(description, task, at) =>
              setRoute({ name: 'entry', target: { kind: 'add', description, task, at } })
            }
          />
        );
        break;
      }
      case 'push':
        body = (
          <PushView
            state={state}
            onPush={frame.push}
            onAssign={(localId) => setRoute({ name: 'newEntry', assignTo: localId, back: { name: 'push' } })}
            onEdit={(localId) => setRoute({ name: 'entry', target: { kind: 'entry', localId }, back: { name: 'push' } })}
            onDone={home}
            nav={nav(null)}
          />
        );
        break;
      case 'settings':
        body = (
          <SettingsView
            state={state}
            nowMs={nowMs}
            version={info?.version ?? null}
            hasSite={info?.hasSite ?? false}
            dispatch={dispatch}
            actions={actions}
            onAutoTrack={() => setRoute({ name: 'autoTrack' })}
            onBack={home}
            nav={nav('settings')}
            inWindow={false}
          />
        );
        break;
      case 'organisation':
        body = <OrganisationPicker state={state} chooseOrganisation={actions.chooseOrganisation} onDone={home} />;
        break;
      case 'autoTrack':
        body = (
          <ReviewView
            state={state}
            nowMs={nowMs}
            inWindow={false}
            onBack={home}
            onRules={() => setRoute({ name: 'rules' })}
            nav={nav('review')}
            onChanged={() => void frame.reload()}
          />
        );
        break;
      case 'entry': {
        if (!route.target) {
          body = null;
          break;
        }
        const back = route.back ?? HOME;
        const here = route;
        body = (
          <EntryEditor
            // A new target starts the editor afresh.
            key={JSON.stringify(route.target)}
            state={state}
            target={route.target}
            dispatch={dispatch}
            actions={actions}
            onDone={() => setRoute(back)}
            onBack={() => setRoute(back)}
            onChangeTask={(localId) => setRoute({ name: 'newEntry', assignTo: localId, back: here })}
          />
        );
        break;
      }
      case 'rules':
        body = <RulesView state={state} inWindow={false} onBack={() => setRoute({ name: 'autoTrack' })} />;
        break;
      default:
        // The entry editor, the review, rules and settings come with their own views; until then the
        // route holds only the way back.
        body = (
          <ViewShell>
            <ViewHeader title="" onBack={() => setRoute(route.back ?? HOME)} />
          </ViewShell>
        );
    }
  }

  const overlays = state.loaded && state.connection !== 'none';
  return (
    <main
      data-testid="window"
      data-window="main"
      className="relative flex h-full flex-col overflow-hidden rounded-[14px] border border-tt-line bg-tt-bg text-tt-ink"
    >
      <div className="flex min-h-0 flex-1 flex-col">{body}</div>
      {frame.deleted && (
        <UndoToast
          record={frame.deleted}
          onUndo={() => report(actions.undoDelete())}
          onDismiss={actions.dismissDeleted}
        />
      )}
      {overlays && errorText !== null && (
        <ErrorBar
          text={errorText}
          onDismiss={() => {
            frame.clearError();
            setActionError(null);
          }}
        />
      )}
      {overlays && state.idle && <IdleDialog idle={state.idle} dispatch={dispatch} />}
    </main>
  );
}
