// Script errors and unhandled rejections of the page go to the native log; a failing report is dropped.
import { commands } from './invoke';

// What the app keeps of a report's message and stack, in bytes of UTF-8: the page cuts them first, so
// an error of megabytes never crosses to the app.
export const MESSAGE_BYTES = 16 * 1024;
export const STACK_BYTES = 64 * 1024;

const ELLIPSIS = '\u2026';

function textOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  try {
    return String(value);
  } catch {
    return 'Unknown error';
  }
}

const stackOf = (value: unknown) => (value instanceof Error && value.stack ? value.stack : null);

// Half of a surrogate pair (half an emoji, cut by a script) is no character: JSON would carry it as a
// lone escape that a strict reader refuses, and the whole report with it. It becomes U+FFFD.
export function wellFormed(text: string): string {
  let out = '';
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0xd800 || unit > 0xdfff) continue;
    if (unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        i++;
        continue;
      }
    }
    out += text.slice(from, i) + '\ufffd';
    from = i + 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

const isWhiteSpace = (unit: number) =>
  unit === 0x20 || (unit >= 0x09 && unit <= 0x0d) || unit === 0x85 || unit === 0xa0 || unit === 0x1680 ||
  (unit >= 0x2000 && unit <= 0x200a) || unit === 0x2028 || unit === 0x2029 || unit === 0x202f ||
  unit === 0x205f || unit === 0x3000;

const isDigit = (unit: number) => unit >= 0x30 && unit <= 0x39;

// How far back a cut goes so as not to fall between the groups of a card number ("4111 1111 1111 1111"):
// the longest such number, 19 digits in groups of at least three, with its joints.
const GROUPED_NUMBER = 24;

// The text in at most `maxBytes` bytes of UTF-8, cut after the last white space that fits with the
// ellipsis that marks the cut: the word a cut would split goes whole, so a secret never arrives as a
// part of itself, and a number written in groups goes whole as well. Only the start of the text is read.
export function cutToBytes(text: string, maxBytes: number): string {
  // No UTF-16 unit takes more than three bytes.
  if (text.length * 3 <= maxBytes) return text;
  const room = maxBytes - 3; // the ellipsis
  let bytes = 0;
  let keep = 0;
  let keepOutside = 0; // after the last white space that stands between no two digits
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    const next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
    const pair = unit >= 0xd800 && unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
    bytes += pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    if (bytes > maxBytes) {
      const cut = keep - keepOutside <= GROUPED_NUMBER ? keepOutside : keep;
      return text.slice(0, cut) + ELLIPSIS;
    }
    if (pair) i++;
    else if (bytes <= room && isWhiteSpace(unit)) {
      keep = i + 1;
      if (!(i > 0 && isDigit(text.charCodeAt(i - 1)) && isDigit(next))) keepOutside = keep;
    }
  }
  return text;
}

export function installErrorReporting(target: Window = window): () => void {
  const send = (message: string, stack: string | null) => {
    const fit = (text: string, maxBytes: number) => wellFormed(cutToBytes(text, maxBytes));
    void commands.reportUiError(fit(message, MESSAGE_BYTES), stack === null ? null : fit(stack, STACK_BYTES))
      .catch(() => {});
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
