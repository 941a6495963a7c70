import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useClock } from './hooks';

let visibility: DocumentVisibilityState = 'visible';
beforeEach(() => {
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Outside act on purpose: the new time must be rendered by the event itself, as the page's next paint
// follows the event without waiting for React's scheduler.
function turn(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('useClock', () => {
  it('ticks while visible, stays still while hidden, and reads the time again the moment it shows', () => {
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useClock();
    });
    act(() => vi.advanceTimersByTime(3_000));
    expect(result.current).toBe(1_003_000);

    turn('hidden');
    const rendersWhenHidden = renders;
    act(() => vi.advanceTimersByTime(600_000));
    expect(renders).toBe(rendersWhenHidden);
    expect(vi.getTimerCount()).toBe(0);

    // Already right in the render the show causes, before any tick: ten minutes on, not three seconds.
    turn('visible');
    expect(result.current).toBe(1_603_000);
    act(() => vi.advanceTimersByTime(2_000));
    expect(result.current).toBe(1_605_000);
  });

  it('starts still in a page that loads hidden, and leaves no interval behind when unmounted', () => {
    visibility = 'hidden';
    const { result, unmount } = renderHook(() => useClock());
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(5_000));
    turn('visible');
    expect(result.current).toBe(1_005_000);
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
