// The command client: every native command goes through the bridge that the desktop shell puts into
// its own pages, and every event arrives as a "tt:event" DOM event on the window.

export type CommandArgs = Record<string, unknown>;

type Bridge = (name: string, args: CommandArgs) => Promise<unknown>;

declare global {
  interface Window {
    __TT_INVOKE__?: Bridge;
  }
}

export interface ShellEventDetail {
  event: string;
  payload: unknown;
}

export const SHELL_EVENT = 'tt:event';

// A rejection turned into the text shown to the user. The bridge rejects with the command's message;
// anything else (a script error inside the page) still becomes readable text.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return 'Unknown error';
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

// Runs one command; resolves with its JSON answer, rejects with its message text.
export async function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const bridge = window.__TT_INVOKE__;
  if (typeof bridge !== 'function') {
    throw 'The app bridge is not available in this page';
  }
  try {
    return (await bridge(name, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

export type Unlisten = () => void;

// Calls the handler with the payload of every event of that name; resolves to the function that stops it.
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<ShellEventDetail | undefined>).detail;
    if (detail && detail.event === event) handler(detail.payload as T);
  };
  window.addEventListener(SHELL_EVENT, onEvent);
  return Promise.resolve(() => window.removeEventListener(SHELL_EVENT, onEvent));
}

// The commands this page uses, with their argument keys.
export interface AppInfo {
  version: string;
  schemaVersion: number;
  hasSite: boolean;
  hasFeedback: boolean;
}

export interface Timer {
  description: string;
  projectId: string | null;
  taskId: string | null;
  startedAt: number;
}

export interface TimerState {
  timer: Timer | null;
  idle: { from: number; to: number } | null;
  entries: unknown[];
  unsynced: unknown[];
}

export const commands = {
  appInfo: () => invoke<AppInfo>('app_info'),
  timerState: (since: string) => invoke<TimerState>('timer_state', { since }),
  startTimer: (description: string) => invoke<Timer>('start_timer', { description }),
  stopTimer: () => invoke<unknown>('stop_timer'),
};
