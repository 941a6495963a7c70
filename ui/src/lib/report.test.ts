import { afterEach, describe, expect, it, vi } from 'vitest';
import { installErrorReporting } from './report';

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
});
