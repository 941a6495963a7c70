// Script errors and unhandled rejections of the page go to the native log; a failing report is dropped.
import { commands } from './invoke';

function textOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  try {
    return String(value);
  } catch {
    return 'Unknown error';
  }
}

const stackOf = (value: unknown) => (value instanceof Error && value.stack ? value.stack : null);

export function installErrorReporting(target: Window = window): () => void {
  const send = (message: string, stack: string | null) => {
    void commands.reportUiError(message, stack).catch(() => {});
  };
  const onError = (e: ErrorEvent) => send(e.message || textOf(e.error), stackOf(e.error));
  const onRejection = (e: PromiseRejectionEvent) => send(textOf(e.reason), stackOf(e.reason));
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
