import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App';
import { emitShellEvent, installFakeShell, makeEntry, type FakeShell } from './test/fakeShell';

// Wednesday 5 March 2025, 10:00 local: the week's Monday is the 3rd.
const NOW = new Date(2025, 2, 5, 10, 0, 0);

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(NOW);
  shell = installFakeShell();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TT_INVOKE__;
});

async function popover() {
  render(<App window="main" />);
  await screen.findByTestId('clock-card');
}

const elapsed = () => screen.getByTestId('elapsed').textContent;

describe('window routing', () => {
  it.each([
    ['main', 'main'],
    ['workspace', 'workspace'],
    ['about', 'about'],
  ] as const)('window %s renders the %s root', async (label, root) => {
    render(<App window={label} />);
    expect(screen.getByTestId('window').getAttribute('data-window')).toBe(root);
  });

  it('gives the About window, which has no title bar, a drag strip across its top', () => {
    render(<App window="about" />);
    const strip = screen.getByTestId('drag-strip');
    expect(strip.hasAttribute('data-tt-drag-region')).toBe(true);
    expect(screen.getByTestId('window').firstElementChild).toBe(strip);
  });
});

describe('the popover', () => {
  it('shows the loading card until the first load ends', async () => {
    let release!: () => void;
    shell.answers.set('get_settings', () => new Promise((r) => (release = () => r(shell.settings))));
    render(<App window="main" />);
    expect(screen.getByRole('status').textContent).toContain('LOADING');
    expect(screen.queryByTestId('clock-card')).toBeNull();
    await act(async () => release());
    await screen.findByTestId('clock-card');
    expect(shell.calls).toContainEqual(['timer_state', { since: '2025-03-03' }]);
  });

  it('clocks on with the draft and the last task, ticks, and clocks off', async () => {
    shell.entries = [makeEntry({ localId: 1, projectId: 'p1', taskId: 't1', description: 'Homepage' })];
    await popover();
    expect(screen.getByRole('button', { name: /Acme Website.*Design/ }).textContent).toBe('Acme Website › Design');
    fireEvent.change(screen.getByRole('textbox', { name: 'Description' }), { target: { value: '  Wireframes ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clock on' }));
    await screen.findByRole('button', { name: 'Clock off' });
    expect(shell.calls).toContainEqual([
      'start_timer', { description: 'Wireframes', projectId: 'p1', taskId: 't1', minutesAgo: null },
    ]);
    expect(elapsed()).toBe('00:00:00');
    expect(screen.getByText('Clocked on')).toBeTruthy();

    act(() => vi.advanceTimersByTime(3725_000));
    expect(elapsed()).toBe('01:02:05');

    const shown = shell.timer!.serial;
    fireEvent.click(screen.getByRole('button', { name: 'Clock off' }));
    await screen.findByRole('button', { name: 'Clock on' });
    // The stop names the timer the window shows, so a stale window never stops another one.
    expect(shell.argsOf('stop_timer')).toEqual([{ serial: shown }]);
    // The draft was cleared when the timer started.
    expect((screen.getByRole('textbox', { name: 'Description' }) as HTMLInputElement).value).toBe('');
  });

  it('reloads on timer-changed and on focus, not on other events', async () => {
    await popover();
    const before = shell.count('timer_state');
    shell.timer = { description: 'Quarterly report', projectId: null, taskId: null, startedAt: Date.now() - 90_000 };
    emitShellEvent('update-changed');
    emitShellEvent('timer-changed');
    await waitFor(() => expect(elapsed()).toBe('00:01:30'));
    expect((screen.getByRole('textbox', { name: 'Description' }) as HTMLInputElement).value).toBe('Quarterly report');
    expect(shell.count('timer_state')).toBe(before + 1);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    // After the page's next frame, not at once.
    expect(shell.count('timer_state')).toBe(before + 1);
    act(() => {
      vi.advanceTimersByTime(50);
    });
    await waitFor(() => expect(shell.count('timer_state')).toBe(before + 2));
  });

  it('shows a command’s error in the error bar, reloads, and dismisses it', async () => {
    await popover();
    shell.failing.set('start_timer', 'database is locked');
    const before = shell.count('timer_state');
    fireEvent.click(screen.getByRole('button', { name: 'Clock on' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('database is locked');
    await waitFor(() => expect(shell.count('timer_state')).toBe(before + 1));
    fireEvent.click(within(alert).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('renders from the empty state when the very first load fails, and shows the error as text', async () => {
    shell.failing.set('list_projects', '<img src=x onerror=alert(1)> no catalogue');
    localStorage.setItem('ticktally.offline', '1');
    await popover();
    expect(screen.getByRole('alert').textContent).toContain('<img src=x onerror=alert(1)> no catalogue');
    expect(document.querySelector('img[src="x"]')).toBeNull();
    expect(screen.getByText('Nothing tracked yet today.')).toBeTruthy();
  });

  it('keeps the state of the load that started last, whatever finishes first', async () => {
    await popover();
    const held: ((value: unknown) => void)[] = [];
    shell.answers.set('timer_state', () => new Promise((r) => held.push(r)));
    emitShellEvent('timer-changed'); // first load, held
    act(() => {
      window.dispatchEvent(new Event('focus')); // second load, after the next frame, held
      vi.advanceTimersByTime(50);
    });
    await waitFor(() => expect(held).toHaveLength(2));
    const state = (description: string) => ({
      timer: { description, projectId: null, taskId: null, startedAt: Date.now() }, idle: null, entries: [], unsynced: [],
    });
    await act(async () => held[1]!(state('newer')));
    await waitFor(() =>
      expect((screen.getByRole('textbox', { name: 'Description' }) as HTMLInputElement).value).toBe('newer'));
    await act(async () => held[0]!(state('older')));
    expect((screen.getByRole('textbox', { name: 'Description' }) as HTMLInputElement).value).toBe('newer');
  });

  it('reads its state once more after a burst of timer-changed events, not once per event', async () => {
    await popover();
    const held: ((value: unknown) => void)[] = [];
    shell.answers.set('timer_state', () => new Promise((r) => held.push(r)));
    const state = { timer: null, idle: null, entries: [], unsynced: [] };
    emitShellEvent('timer-changed');
    await waitFor(() => expect(held).toHaveLength(1));
    for (let i = 0; i < 19; i += 1) emitShellEvent('timer-changed');
    await act(async () => held[0]!(state));
    // The events during the first read ask for one more, which starts after the last of them.
    await waitFor(() => expect(held).toHaveLength(2));
    await act(async () => held[1]!(state));
    await act(async () => vi.advanceTimersByTime(100));
    expect(held).toHaveLength(2);
  });

  it('runs a second sync pressed during the first not at all', async () => {
    shell.status = { ...shell.status, lastSyncedAtMs: Date.now() - 90_000 };
    let release!: () => void;
    shell.answers.set('xero_sync', () => new Promise((r) => (release = () => r(shell.status))));
    await popover();
    const pill = screen.getByRole('button', { name: 'Xero synced 1m ago. Sync now' });
    fireEvent.click(pill);
    fireEvent.click(pill);
    await screen.findByRole('button', { name: 'Syncing with Xero' });
    expect(shell.count('xero_sync')).toBe(1);
    await act(async () => release());
    await screen.findByRole('button', { name: 'Xero synced 1m ago. Sync now' });
    expect(shell.count('xero_sync')).toBe(1);
  });

  it('marks a failed sync on the pill', async () => {
    shell.failing.set('xero_sync', 'Xero is unavailable');
    await popover();
    fireEvent.click(screen.getByRole('button', { name: /Sync now/ }));
    await screen.findByRole('button', { name: 'Xero sync failed. Retry' });
    expect(screen.getByRole('alert').textContent).toContain('Xero is unavailable');
  });

  it('lists the chosen day’s entries and walks back a week and to today again', async () => {
    shell.entries = [
      makeEntry({ localId: 2, description: 'Standup', date: '2025-03-05', durationSeconds: 900 }),
      makeEntry({ localId: 1, description: 'Monday work', date: '2025-03-03', durationSeconds: 3600 }),
    ];
    await popover();
    expect(screen.getByText('Today · WED 5 MAR')).toBeTruthy();
    expect(screen.getByLabelText('Description for Standup')).toBeTruthy();
    expect(screen.queryByLabelText('Description for Monday work')).toBeNull();
    expect(screen.getByRole('group', { name: 'This week: 1h 15m' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Monday: 1h 00m' }));
    expect(screen.getByText('MON 3 MAR')).toBeTruthy();
    expect(screen.getByLabelText('Description for Monday work')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Friday: 0h 00m' }));
    expect(screen.getByText('Nothing tracked on Friday.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Previous week' }));
    await waitFor(() => expect(shell.calls).toContainEqual(['timer_state', { since: '2025-02-24' }]));
    expect(screen.getByText('Last week')).toBeTruthy();
    expect(screen.getByText('WED 26 FEB')).toBeTruthy();
    expect(screen.getByText('Nothing tracked on this day.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Back to today' }));
    await screen.findByText('Today · WED 5 MAR');
    expect((screen.getByRole('button', { name: 'Next week' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows no running time in a past week while the timer runs', async () => {
    shell.timer = { description: 'Now', projectId: null, taskId: null, startedAt: Date.now() - 1800_000 };
    await popover();
    const today = screen.getByRole('button', { name: 'Wednesday: 0h 30m' });
    expect(today.querySelector('[data-cell="live"]')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Previous week' }));
    await screen.findByText('Last week');
    expect(screen.getByRole('button', { name: 'Wednesday: 0h 00m' }).querySelector('[data-cell="live"]')).toBeNull();
    expect(document.querySelector('[data-cell="live"]')).toBeNull();
  });

  it('discards the timer with an undo that restores the entry', async () => {
    shell.timer = { description: 'Oops', projectId: null, taskId: null, startedAt: Date.now() - 60_000 };
    shell.answers.set('discard_timer', () => {
      shell.timer = null;
      return 41;
    });
    await popover();
    fireEvent.click(screen.getByRole('button', { name: 'Discard timer' }));
    const toast = await screen.findByText('Timer discarded');
    fireEvent.click(within(toast.parentElement!).getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(shell.calls).toContainEqual(['restore_entry', { localId: 41 }]));
    expect(screen.queryByText('Timer discarded')).toBeNull();
  });

  it('sets no undo record when no timer was discarded', async () => {
    shell.timer = { description: 'Gone elsewhere', projectId: null, taskId: null, startedAt: Date.now() };
    await popover();
    fireEvent.click(screen.getByRole('button', { name: 'Discard timer' }));
    await waitFor(() => expect(shell.count('discard_timer')).toBe(1));
    await act(async () => {});
    expect(screen.queryByText('Timer discarded')).toBeNull();
  });

  it('edits the running timer’s description with its own task', async () => {
    shell.timer = { description: 'Draft', projectId: 'p1', taskId: 't1', startedAt: Date.now() };
    await popover();
    const field = screen.getByRole('textbox', { name: 'Description' });
    fireEvent.change(field, { target: { value: ' Final copy ' } });
    fireEvent.blur(field);
    await waitFor(() =>
      expect(shell.calls).toContainEqual(['update_timer', { description: 'Final copy', projectId: 'p1', taskId: 't1' }]));
  });

  it('cuts long descriptions with an ellipsis and shows the whole text as the tooltip, in the card and the rows', async () => {
    const long = 'Quarterly planning workshop with the whole studio, notes and the follow-up actions for each team';
    shell.timer = { description: long, projectId: 'p1', taskId: 't1', startedAt: Date.now() };
    shell.entries = [makeEntry({ localId: 3, description: long, projectId: 'p1', taskId: 't1' })];
    await popover();
    const fields = [
      within(screen.getByTestId('clock-card')).getByRole('textbox', { name: 'Description' }),
      screen.getByLabelText(`Description for ${long}`),
    ];
    for (const field of fields) {
      expect(field.getAttribute('title')).toBe(long);
      expect(field.className).toMatch(/\btext-ellipsis\b/);
    }
    // The task on the card is cut the same way, with its whole label as the tooltip.
    expect(within(screen.getByTestId('clock-card')).getByTitle('Acme Website › Design').className).toMatch(/\btruncate\b/);
    // The stopped card's field does the same with what is typed into it.
    cleanup();
    shell.timer = null;
    await popover();
    const draft = within(screen.getByTestId('clock-card')).getByRole('textbox', { name: 'Description' });
    fireEvent.change(draft, { target: { value: long } });
    expect(draft.getAttribute('title')).toBe(long);
    expect(draft.className).toMatch(/\btext-ellipsis\b/);
  });

  it('describes and resumes an entry from its row', async () => {
    shell.entries = [makeEntry({ localId: 3, description: 'Call', projectId: 'p1', taskId: 't1' })];
    await popover();
    const field = screen.getByLabelText('Description for Call');
    fireEvent.change(field, { target: { value: 'Client call' } });
    fireEvent.blur(field);
    await waitFor(() => expect(shell.calls).toContainEqual(['describe_entry', { localId: 3, description: 'Client call' }]));
    fireEvent.click(screen.getByRole('button', { name: 'Resume Call' }));
    await waitFor(() =>
      expect(shell.calls).toContainEqual(['start_timer', { description: 'Call', projectId: 'p1', taskId: 't1', minutesAgo: null }]));
  });

  it('shows the shortcut with the keys of this platform', async () => {
    await popover();
    expect(screen.getByTitle('Clock on or off from anywhere').textContent).toBe('Ctrl+Alt+Shift+P');
  });

  it('covers the popover with the idle dialog only while a timer runs', async () => {
    shell.idle = { from: Date.now() - 3600_000, to: Date.now() - 600_000 };
    await popover();
    expect(screen.queryByRole('dialog')).toBeNull();
    shell.timer = { description: 'Long', projectId: null, taskId: null, startedAt: Date.now() - 7200_000 };
    emitShellEvent('timer-changed');
    await screen.findByRole('dialog');
  });
});

describe('connection', () => {
  it.each([
    [true, null, 'connected'],
    [false, '1', 'offline'],
    [false, null, 'none'],
    [false, '0', 'none'],
  ])('connected %s with the offline choice %s is %s', async (connected, stored, connection) => {
    shell.status = { connected };
    if (stored !== null) localStorage.setItem('ticktally.offline', stored);
    render(<App window="main" />);
    await waitFor(() => expect(shell.count('recents')).toBeGreaterThan(0));
    await act(async () => {});
    expect(screen.queryByTestId('clock-card') !== null).toBe(connection !== 'none');
    if (connection === 'offline') expect(screen.getByTitle('Not connected to Xero')).toBeTruthy();
  });
});

describe('onboarding', () => {
  it('tracks offline from the onboarding view and remembers the choice', async () => {
    shell.status = { connected: false };
    render(<App window="main" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Track offline, connect later' }));
    await screen.findByTestId('clock-card');
    expect(localStorage.getItem('ticktally.offline')).toBe('1');
    expect(screen.getByTitle('Not connected to Xero')).toBeTruthy();
  });

  it.each([
    [[{ tenantId: 'a', name: 'Alpha' }, { tenantId: 'b', name: 'Beta' }], 'PICK ORGANISATION'],
    [[{ tenantId: 'a', name: 'Alpha' }], null],
  ])('a connect that reaches %j organisations opens %s', async (organisations, title) => {
    shell.status = { connected: false };
    shell.answers.set('xero_connect', () => {
      shell.status = { connected: true, organisations, tenantId: 'a', orgName: 'Alpha' };
      return shell.status;
    });
    render(<App window="main" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Connect to Xero' }));
    if (title) await screen.findByText(title);
    else await screen.findByTestId('clock-card');
    expect(shell.count('xero_connect')).toBe(1);
  });
});

describe('discarding', () => {
  it('shows a failed discard in the error bar', async () => {
    shell.timer = { description: 'Oops', projectId: null, taskId: null, startedAt: Date.now() };
    shell.failing.set('discard_timer', 'database is locked');
    await popover();
    fireEvent.click(screen.getByRole('button', { name: 'Discard timer' }));
    expect((await screen.findByRole('alert')).textContent).toContain('database is locked');
  });
});
