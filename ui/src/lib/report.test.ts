import { afterEach, describe, expect, it, vi } from 'vitest';
import { cutToBytes, installErrorReporting, MESSAGE_BYTES, STACK_BYTES, wellFormed } from './report';

afterEach(() => {
  delete window.__TT_INVOKE__;
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('installErrorReporting', () => {
  it('reports script errors and rejections with their stacks, and drops a failing report', async () => {
    const bridge = vi.fn().mockRejectedValue('report_ui_error failed');
    window.__TT_INVOKE__ = bridge;
    const stop = installErrorReporting();
    const error = new Error('boom');
    window.dispatchEvent(new ErrorEvent('error', { message: 'Uncaught Error: boom', error }));
    window.dispatchEvent(new ErrorEvent('error', { message: '', error: new TypeError('no message in the event') }));
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    const rejection = (reason: unknown) =>
      Object.assign(new Event('unhandledrejection'), { reason, promise: Promise.resolve() });
    window.dispatchEvent(rejection(new Error('lost')));
    window.dispatchEvent(rejection('plain text'));
    await flush();
    stop();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after stop' }));
    await flush();
    expect(bridge.mock.calls).toEqual([
      ['report_ui_error', { message: 'Uncaught Error: boom', stack: error.stack }],
      ['report_ui_error', { message: 'no message in the event', stack: expect.stringContaining('TypeError') }],
      ['report_ui_error', { message: 'Script error.', stack: null }],
      ['report_ui_error', { message: 'lost', stack: expect.stringContaining('lost') }],
      ['report_ui_error', { message: 'plain text', stack: null }],
    ]);
  });

  it('sends lone surrogates as U+FFFD and megabytes cut to the caps where a word ends', async () => {
    const bridge = vi.fn().mockResolvedValue(null);
    window.__TT_INVOKE__ = bridge;
    const stop = installErrorReporting();
    const token = 'ghp_R8xWq2LmT4vZx81bQ7mPq2LrT4vZx81bQ7mP';
    const message = 'half \ud83d of an emoji ' + 'word '.repeat(3275) + token + ' ' + 'x'.repeat(10 * 1024 * 1024);
    const error = Object.assign(new Error(message), { stack: 'f@app://localhost/a.js:1:2\n'.repeat(200_000) });
    window.dispatchEvent(new ErrorEvent('error', { message, error }));
    await flush();
    stop();
    expect(bridge).toHaveBeenCalledTimes(1);
    const [name, args] = bridge.mock.calls[0] as [string, { message: string; stack: string }];
    expect(name).toBe('report_ui_error');
    const bytes = (text: string) => new TextEncoder().encode(text).length;
    expect(args.message.startsWith('half \ufffd of an emoji word ')).toBe(true);
    expect(bytes(args.message)).toBeLessThanOrEqual(MESSAGE_BYTES);
    // The token the cap falls in goes whole, not as its first part.
    expect(args.message.endsWith('word \u2026')).toBe(true);
    expect(args.message).not.toContain('ghp_');
    expect(bytes(args.stack)).toBeLessThanOrEqual(STACK_BYTES);
    expect(bytes(args.stack)).toBeGreaterThan(STACK_BYTES - 40);
    expect(args.stack.endsWith(':1:2\n\u2026')).toBe(true);
  });

  it('keeps what fits and the pairs it holds', () => {
    expect(wellFormed('ok \ud83d\ude00 \ude00 end\ud83d')).toBe('ok \ud83d\ude00 \ufffd end\ufffd');
    const emoji = '\ud83d\ude00 ';
    expect(cutToBytes(emoji.repeat(3), 15)).toBe(emoji.repeat(3));
    expect(cutToBytes(emoji.repeat(4), 15)).toBe(emoji.repeat(2) + '\u2026');
    expect(cutToBytes('oneverylongword', 8)).toBe('\u2026');
    // A number in groups (a card's) goes whole rather than as its first groups.
    expect(cutToBytes('paid with 4111 1111 1111 1111 ok', 24)).toBe('paid with \u2026');
    expect(cutToBytes('at 10 11 12 13 14 15 16 17 18 19 20 21 22 23', 40)).toBe('at 10 11 12 13 14 15 16 17 18 19 20 \u2026');
  });
});
