// The state hook of a window: loads the application state, keeps it fresh and turns the views' actions
// into commands. After every command, on window focus (once the page has painted) and on every
// timer-changed event the whole state is read again.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { addDays, weekMonday } from '../lib/format';
import { commands, errorText, subscribe, tryCommand } from '../lib/invoke';
import { onFocusAfterPaint, oneAtATime, ownCommands } from './hooks';
import { computeState, EMPTY_RAW, readOffline, writeOffline, type RawState, type UiState } from './appState';
import type {
  AppActions, AppState, AppStateHook, Dispatch, JoinXeroResult, PushResult, TaskRef, UiAction, UndoRecord,
} from './types';

const UNDO_MS = 10_000;
// The longest a reload for an event waits for the window's own commands.
const OWN_COMMANDS_WAIT_MS = 2_000;
const SYNC_DONE_MS = 1_500;

// The Monday, weeks weeks before this one, as the first day the load asks for.
export function sinceFor(weekOffset: number, now = new Date()): string {
  return addDays(weekMonday(now), -7 * weekOffset);
}

export function useAppState(): AppStateHook {
  const [raw, setRaw] = useState<RawState | null>(null);
  const [ui, setUi] = useState<UiState>(() => ({
    loaded: false,
    weekOffset: 0,
    connectView: false,
    offline: readOffline(),
    syncPhase: 'idle',
    syncFailed: false,
    draft: '',
  }));
  const [error, setError] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(false);
  const [deleted, setDeleted] = useState<UndoRecord | null>(null);

  const state = useMemo(() => computeState(raw ?? EMPTY_RAW, ui), [raw, ui]);
  const stateRef = useRef<AppState>(state);
  stateRef.current = state;
  const weekRef = useRef(ui.weekOffset);
  weekRef.current = ui.weekOffset;

  // Loads may overlap; only the one that started last may write, so an old answer never replaces a newer one.
  const started = useRef(0);
  const mounted = useRef(true);

  // The changes events told of, and how many of them the last load that started reads.
  const changesHeard = useRef(0);
  const changesRead = useRef(0);

  const reload = useCallback(async () => {
    const id = ++started.current;
    changesRead.current = changesHeard.current;
    const since = sinceFor(weekRef.current);
    try {
      const [status, projects, timerState, settings, recents] = await Promise.all([
        commands.xeroStatus(),
        commands.listProjects(),
        commands.timerState(since),
        commands.getSettings(),
        commands.recents(),
      ]);
      if (id !== started.current || !mounted.current) return;
      setRaw({ status, projects, timerState, settings, recents });
    } catch (reason) {
      if (id !== started.current || !mounted.current) return;
      setError(errorText(reason));
      setRaw((last) => last ?? EMPTY_RAW);
    }
    setUi((u) => (u.loaded ? u : { ...u, loaded: true }));
  }, []);

  // A reload for a change made elsewhere lets the window's own commands go first: each of them reloads
  // when it has answered, and a load that started after the change reads it, so the event's is skipped.
  const own = useRef(ownCommands()).current;
  const reloadForEvent = useCallback(async () => {
    await own.settled(OWN_COMMANDS_WAIT_MS);
    if (changesRead.current >= changesHeard.current) return;
    await reload();
  }, [own, reload]);

  useEffect(() => {
    mounted.current = true;
    const load = oneAtATime(reloadForEvent);
    const stop = subscribe('timer-changed', () => {
      changesHeard.current += 1;
      load();
    });
    const stopFocus = onFocusAfterPaint(() => void reload());
    return () => {
      mounted.current = false;
      stop();
      stopFocus();
    };
  }, [reload, reloadForEvent]);

  // On mount and whenever the shown week changes.
  useEffect(() => {
    void reload();
  }, [reload, ui.weekOffset]);

  const undoTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const setUndo = useCallback((record: UndoRecord | null) => {
    clearTimeout(undoTimer.current);
    setDeleted(record);
    if (record) undoTimer.current = setTimeout(() => setDeleted(null), UNDO_MS);
  }, []);
  const deletedRef = useRef(deleted);
  deletedRef.current = deleted;
  useEffect(() => () => clearTimeout(undoTimer.current), []);

  // Runs a command with its failure in the error bar, then reloads.
  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      setError(null);
      const failure = await own.run(() => tryCommand(action));
      if (failure !== null) setError(failure);
      await reload();
    },
    [own, reload],
  );

  // Runs a command and answers its failure instead of showing it, then reloads.
  const answer = useCallback(
    async (action: () => Promise<unknown>) => {
      const failure = await own.run(() => tryCommand(action));
      await reload();
      return failure;
    },
    [own, reload],
  );

  const syncRunning = useRef(false);
  const doneTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(doneTimer.current), []);

  const sync = useCallback(async () => {
    if (syncRunning.current) return;
    syncRunning.current = true;
    clearTimeout(doneTimer.current);
    setUi((u) => ({ ...u, syncPhase: 'syncing', syncFailed: false }));
    setError(null);
    const failure = await tryCommand(() => commands.xeroSync());
    syncRunning.current = false;
    if (failure === null) {
      setUi((u) => ({ ...u, syncPhase: 'done' }));
      doneTimer.current = setTimeout(
        () => setUi((u) => (u.syncPhase === 'done' ? { ...u, syncPhase: 'idle' } : u)),
        SYNC_DONE_MS,
      );
    } else {
      setUi((u) => ({ ...u, syncPhase: 'idle', syncFailed: true }));
      setError(failure);
    }
    await reload();
  }, [reload]);

  const ids = (task: TaskRef | null): [string | null, string | null] => [task?.projectId ?? null, task?.taskId ?? null];

  const dispatch: Dispatch = useCallback(
    (action: UiAction) => {
      const current = stateRef.current;
      switch (action.type) {
        case 'clockOn':
          setUi((u) => ({ ...u, draft: '' }));
          void run(() => commands.startTimer(action.description, ...ids(action.task), action.minutesAgo ?? null));
          return;
        case 'clockOff':
          // The timer this window shows; where another one runs by now, the core refuses and the reload shows it.
          void run(() => commands.stopTimer(current.timer));
          return;
        case 'assign':
          void run(() => commands.assignEntry(action.localId, ...ids(action.task)));
          return;
        case 'describe':
          void run(() => commands.describeEntry(action.localId, action.description));
          return;
        case 'describeTimer':
          void run(() => commands.updateTimer(action.description, ...ids(current.timer?.task ?? null)));
          return;
        case 'retask':
          void run(() => commands.updateTimer(current.timer?.description ?? '', ...ids(action.task)));
          return;
        case 'sync':
          void sync();
          return;
        case 'setWeek':
          // Leaving the shown week leaves its error behind, as every other action does.
          setError(null);
          setUi((u) => ({ ...u, weekOffset: Math.max(0, Math.floor(action.offset)) }));
          return;
        case 'retryFailed':
          void run(() => commands.retryFailed());
          return;
        case 'setRounding':
          void run(() => commands.setRounding(action.minutes));
          return;
        case 'setAutoPush':
          void run(() => commands.setAutoPush(action.on));
          return;
        case 'setCrashReports':
          void run(() => commands.setCrashReports(action.on));
          return;
        case 'setPreference': {
          const set = {
            showElapsed: commands.setShowElapsed,
            countUnpushed: commands.setCountUnpushed,
            openAtLogin: commands.setOpenAtLogin,
          }[action.key];
          void run(() => set(action.value));
          return;
        }
        case 'setIdleMinutes':
          void run(() => commands.setIdleMinutes(action.minutes));
          return;
        case 'resolveIdle':
          void run(() => commands.resolveIdle(action.choice));
          return;
        case 'revertTiming':
          void run(() => commands.revertEntryTiming(action.localId));
          return;
        case 'disconnect':
          writeOffline(false);
          setUi((u) => ({ ...u, offline: false }));
          void run(() => commands.xeroDisconnect());
          return;
        case 'workOffline':
          // An error of onboarding (a failed sign-in) does not follow the user into the timer view.
          setError(null);
          writeOffline(true);
          setUi((u) => ({ ...u, offline: true, connectView: false }));
          return;
        case 'showConnect':
          setError(null);
          setUi((u) => ({ ...u, connectView: true }));
          return;
        case 'setDraft':
          setUi((u) => ({ ...u, draft: action.description }));
          return;
      }
    },
    [run, sync],
  );

  // Leaving the connect view for a connection of its own: the offline choice no longer applies.
  const connected = useCallback(() => {
    writeOffline(false);
    setUi((u) => ({ ...u, offline: false, connectView: false }));
  }, []);

  const actions: AppActions = useMemo(
    () => ({
      changeShortcut: (accelerator) => answer(() => commands.setShortcut(accelerator)),
      chooseOrganisation: (tenantId) => answer(() => commands.xeroChooseOrganisation(tenantId)),
      addOrganisation: () => answer(() => commands.xeroConnect()),
      refreshTeam: () => answer(() => commands.teamRefresh()),
      describe: (localId, text) => answer(() => commands.describeEntry(localId, text)),
      retime: (localId, startedAt, seconds) => answer(() => commands.retimeEntry(localId, startedAt, seconds)),
      addPastTime: (description, task, startedAt, seconds) =>
        answer(() => commands.addEntry(description, ...ids(task), startedAt, seconds)),
      deleteEntry: (localId, label) =>
        answer(async () => {
          await commands.deleteEntry(localId);
          setUndo({ localId, label });
        }),
      discardTimer: () =>
        answer(async () => {
          const localId = await commands.discardTimer();
          if (localId !== null && localId !== undefined) setUndo({ localId: String(localId), label: 'Timer discarded' });
        }),
      undoDelete: async () => {
        const record = deletedRef.current;
        if (!record) return null;
        setUndo(null);
        return answer(() => commands.restoreEntry(record.localId));
      },
      dismissDeleted: () => setUndo(null),
      joinTeamCode: async (code) => {
        const failure = await tryCommand(async () => {
          await commands.teamJoinCode(code);
          connected();
        });
        await reload();
        return failure;
      },
      joinTeamXero: async (teamId) => {
        let result: JoinXeroResult = { error: null, choose: [] };
        try {
          const reply = await commands.teamJoinXero(teamId);
          if (reply?.status) connected();
          result = { error: null, choose: reply?.choose ?? [] };
        } catch (reason) {
          result = { error: errorText(reason), choose: [] };
        }
        await reload();
        return result;
      },
    }),
    [answer, connected, reload, setUndo],
  );

  const connect = useCallback(async () => {
    setConnecting(true);
    setError(null);
    let count = 0;
    try {
      const status = await commands.xeroConnect();
      connected();
      count = status?.organisations?.length ?? 0;
    } catch (reason) {
      setError(errorText(reason));
    }
    setConnecting(false);
    await reload();
    return count;
  }, [connected, reload]);

  const push = useCallback(
    async (localIds: string[]): Promise<PushResult | null> => {
      setError(null);
      let result: PushResult | null = null;
      try {
        const summary = await commands.pushEntries(localIds);
        const failed: Record<string, string> = {};
        for (const f of summary.failed ?? []) failed[String(f.localId)] = f.error;
        result = { pushed: (summary.pushed ?? []).map(String), failed };
      } catch (reason) {
        setError(errorText(reason));
      }
      await reload();
      return result;
    },
    [reload],
  );

  const clearError = useCallback(() => setError(null), []);

  return { state, dispatch, actions, deleted, connect, connecting, push, error, clearError, reload };
}
