import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen, SHELL_EVENT, subscribe } from './invoke';

function emit(event: string, payload: unknown = null) {
  window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: { event, payload } }));
}

afterEach(() => {
  delete window.__TT_INVOKE__;
});

describe('invoke', () => {
  it('passes the name and arguments and resolves with the answer', async () => {
    const bridge = vi.fn().mockResolvedValue({ version: '0.2.0' });
    window.__TT_INVOKE__ = bridge;
    await expect(invoke('app_info')).resolves.toEqual({ version: '0.2.0' });
    await invoke('timer_state', { since: '2025-03-03' });
    expect(bridge.mock.calls).toEqual([
      ['app_info', {}],
      ['timer_state', { since: '2025-03-03' }],
    ]);
  });

  it('rejects with the message text, however the bridge failed', async () => {
    window.__TT_INVOKE__ = vi.fn().mockRejectedValue('Unknown page: Home');
    await expect(invoke('open_site', { page: 'Home' })).rejects.toBe('Unknown page: Home');

    window.__TT_INVOKE__ = vi.fn().mockRejectedValue(new Error('database is locked'));
    await expect(invoke('stop_timer')).rejects.toBe('database is locked');

    window.__TT_INVOKE__ = vi.fn(() => {
      throw new TypeError('bridge broke');
    });
    await expect(invoke('stop_timer')).rejects.toBe('bridge broke');
  });

  it('rejects with text when the page has no bridge', async () => {
    await expect(invoke('app_info')).rejects.toMatch(/bridge/);
  });
});

describe('listen', () => {
  it('hands over the payloads of its own event until it is stopped', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen('timer-changed', (payload) => seen.push(payload));
    emit('timer-changed', { n: 1 });
    emit('update-changed', { n: 2 });
    window.dispatchEvent(new CustomEvent(SHELL_EVENT)); // no detail at all
    emit('timer-changed', null);
    unlisten();
    emit('timer-changed', { n: 3 });
    expect(seen).toEqual([{ n: 1 }, null]);
  });

  it('stops for good when an effect stops it before the listening has settled', async () => {
    const seen: unknown[] = [];
    const stop = subscribe('timer-changed', (payload) => seen.push(payload));
    emit('timer-changed', 1);
    stop();
    await Promise.resolve();
    emit('timer-changed', 2);
    expect(seen).toEqual([1]);
  });
});
