import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App';
import { SHELL_EVENT, type CommandArgs, type Timer } from './lib/invoke';

// A native side of its own: one timer, the commands this page sends, and a way to make one fail.
function fakeShell() {
  const shell = {
    timer: null as Timer | null,
    calls: [] as [string, CommandArgs][],
    failing: new Map<string, string>(),
  };
  window.__TT_INVOKE__ = async (name, args) => {
    shell.calls.push([name, args]);
    const failure = shell.failing.get(name);
    if (failure !== undefined) throw failure;
    switch (name) {
      case 'app_info':
        return { version: '0.2.0', schemaVersion: 7, hasSite: true, hasFeedback: true };
      case 'timer_state':
        return { timer: shell.timer, idle: null, entries: [], unsynced: [] };
      case 'start_timer':
        shell.timer = { description: String(args.description), projectId: null, taskId: null, startedAt: Date.now() };
        return shell.timer;
      case 'stop_timer':
        shell.timer = null;
        return null;
      default:
        throw `unknown command: ${name}`;
    }
  };
  return shell;
}

const emit = (event: string) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: { event, payload: null } }));
  });

beforeEach(() => {
  // Wednesday 5 March 2025, 10:00 local: the week's Monday is the 3rd.
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(new Date(2025, 2, 5, 10, 0, 0));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TT_INVOKE__;
});

describe('App', () => {
  it('shows the version, the window and that no timer runs', async () => {
    const shell = fakeShell();
    render(<App window="about" />);
    await waitFor(() => expect(screen.getByTestId('version').textContent).toBe('0.2.0'));
    expect(screen.getByTestId('window').textContent).toBe('about');
    expect(screen.getByTestId('timer').textContent).toContain('Not clocked on');
    expect(shell.calls).toContainEqual(['timer_state', { since: '2025-03-03' }]);
    expect((screen.getByTestId('clock-off') as HTMLButtonElement).disabled).toBe(true);
  });

  it('clocks on, ticks and clocks off', async () => {
    const shell = fakeShell();
    render(<App window="main" />);
    await waitFor(() => expect(screen.getByTestId('version').textContent).toBe('0.2.0'));

    fireEvent.click(screen.getByTestId('clock-on'));
    await waitFor(() => expect(screen.getByTestId('elapsed').textContent).toBe('0:00:00'));
    expect(shell.calls).toContainEqual(['start_timer', { description: '' }]);

    act(() => vi.advanceTimersByTime(3725_000));
    expect(screen.getByTestId('elapsed').textContent).toBe('1:02:05');

    fireEvent.click(screen.getByTestId('clock-off'));
    await waitFor(() => expect(screen.getByTestId('timer').textContent).toContain('Not clocked on'));
    expect(shell.calls.filter(([name]) => name === 'stop_timer')).toHaveLength(1);
  });

  it('reloads when another window changed the timer', async () => {
    const shell = fakeShell();
    render(<App window="main" />);
    await waitFor(() => expect(screen.getByTestId('timer').textContent).toContain('Not clocked on'));

    const loads = () => shell.calls.filter(([name]) => name === 'timer_state').length;
    const loadsBefore = loads();
    shell.timer = { description: 'Quarterly report', projectId: null, taskId: null, startedAt: Date.now() - 90_000 };
    emit('update-changed');
    emit('timer-changed');
    await waitFor(() => expect(screen.getByTestId('elapsed').textContent).toBe('0:01:30'));
    expect(screen.getByTestId('timer-description').textContent).toBe('Quarterly report');
    expect(loads()).toBe(loadsBefore + 1); // only its own event reloads
  });

  it('shows a command’s message and still reloads', async () => {
    const shell = fakeShell();
    render(<App window="main" />);
    await waitFor(() => expect(screen.getByTestId('version').textContent).toBe('0.2.0'));

    shell.failing.set('start_timer', 'database is locked');
    const loadsBefore = shell.calls.filter(([name]) => name === 'timer_state').length;
    fireEvent.click(screen.getByTestId('clock-on'));
    await waitFor(() => expect(screen.getByTestId('error').textContent).toContain('database is locked'));
    await waitFor(() =>
      expect(shell.calls.filter(([name]) => name === 'timer_state').length).toBe(loadsBefore + 1),
    );
  });
});
