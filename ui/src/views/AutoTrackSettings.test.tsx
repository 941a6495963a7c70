import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TrackingSettings, TrackingStatus } from '../lib/invoke';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { AutoTrackSettings, repoParts, skipAfter } from './AutoTrackSettings';

const WEEKDAYS = [true, true, true, true, true, false, false];

function settings(over: Partial<TrackingSettings> = {}): TrackingSettings {
  return {
    watching: true, readTitles: true, useGit: true, neverTrack: ['Figma'], macCalendar: false, skipCalendars: ['x'],
    schedule: { on: true, days: WEEKDAYS, startMinute: 540, endMinute: 1050 },
    ai: { on: false, ownKey: true, model: 'sonnet', onClockOff: true },
    ...over,
  };
}

// The native side of the tracking status: set_tracking stores the record it is sent.
function installTracking(shell: FakeShell, over: Partial<TrackingStatus> = {}) {
  const status: TrackingStatus = {
    settings: settings(), screenRecording: true, rules: [], repos: [], aiKeyTail: null, ai: 'none', aiIncluded: true,
    calendar: { macAccess: 'unavailable', calendars: [] }, seenApps: [{ name: 'Code', seconds: 7200 }, { name: 'Slack', seconds: 600 }],
    ...over,
  };
  shell.answers.set('pro_status', () => structuredClone(status));
  shell.answers.set('set_tracking', (args) => {
    status.settings = args.settings as TrackingSettings;
    return null;
  });
  return status;
}

const sent = (shell: FakeShell) => shell.calls.filter(([n]) => n === 'set_tracking').map(([, a]) => a.settings as TrackingSettings);

describe('settings helpers', () => {
  it('splits a repository path and maintains the skipped calendars', () => {
    expect(repoParts('/srv/code/app')).toEqual({ name: 'app', parent: '/srv/code', shown: '/srv/code/app' });
    expect(repoParts('app')).toEqual({ name: 'app', parent: '', shown: 'app' });
    expect(skipAfter(['a', 'b', 'c'], 'b', true)).toEqual(['a', 'c']);
    expect(skipAfter(['b', 'a'], 'b', false)).toEqual(['a', 'b']);
  });
});

describe('AutoTrackSettings', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(cleanup);

  it('edits the schedule: days, a valid time, and ignores a time that is not one', async () => {
    installTracking(shell);
    render(<AutoTrackSettings onReview={vi.fn()} />);
    expect(await screen.findByText('Mon–Fri, 09:00–17:30')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('group', { name: 'Days' })).getByRole('button', { name: 'Sat' }));
    await waitFor(() => expect(sent(shell)).toHaveLength(1));
    expect(sent(shell)[0]!.schedule.days).toEqual([true, true, true, true, true, true, false]);
    await screen.findByText('Mon–Sat, 09:00–17:30');

    const start = screen.getByRole('textbox', { name: 'Start watching at' }) as HTMLInputElement;
    fireEvent.change(start, { target: { value: '25:00' } });
    fireEvent.blur(start);
    expect(sent(shell)).toHaveLength(1);
    expect(start.value).toBe('09:00');
    fireEvent.change(start, { target: { value: '9:05' } });
    fireEvent.blur(start);
    await waitFor(() => expect(sent(shell)).toHaveLength(2));
    expect(sent(shell)[1]!.schedule.startMinute).toBe(545);

    fireEvent.click(screen.getByRole('switch', { name: 'Only at set times' }));
    expect(await screen.findByText('Watches whenever Ticktally is running')).toBeTruthy();
    expect(screen.queryByRole('group', { name: 'Days' })).toBeNull();
    expect(sent(shell)[2]!.schedule).toEqual({ on: false, days: [true, true, true, true, true, true, false], startMinute: 545, endMinute: 1050 });
  });

  it('sends two quick changes one after the other, the second keeping the first', async () => {
    installTracking(shell);
    const held: (() => void)[] = [];
    const store = shell.answers.get('set_tracking')!;
    shell.answers.set('set_tracking', (args) => new Promise((resolve) => held.push(() => resolve(store(args)))));
    render(<AutoTrackSettings onReview={vi.fn()} />);
    await screen.findByText('Mon–Fri, 09:00–17:30');
    fireEvent.click(screen.getByRole('switch', { name: 'Watch activity' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Use git commits' }));
    // The second waits for the first.
    await waitFor(() => expect(held).toHaveLength(1));
    await act(async () => held[0]!());
    await waitFor(() => expect(held).toHaveLength(2));
    await act(async () => held[1]!());
    const [first, second] = sent(shell);
    expect([first!.watching, first!.useGit]).toEqual([false, true]);
    expect([second!.watching, second!.useGit]).toEqual([false, false]);
  });

  it('adds never-tracked apps from the seen list or by name, case-insensitively', async () => {
    installTracking(shell);
    render(<AutoTrackSettings onReview={vi.fn()} />);
    fireEvent.click(await screen.findByRole('button', { name: '+ Add app' }));
    const search = screen.getByRole('textbox', { name: 'Search apps' });
    fireEvent.change(search, { target: { value: 'figma' } });
    expect(screen.queryByText(/Add “/)).toBeNull();
    expect(screen.getByText('No other apps match.')).toBeTruthy();
    fireEvent.change(search, { target: { value: '' } });
    fireEvent.click(screen.getByRole('checkbox', { name: /Slack/ }));
    fireEvent.click(screen.getByRole('checkbox', { name: /Code/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Add 2 apps' }));
    await waitFor(() => expect(sent(shell)[0]!.neverTrack).toEqual(['Figma', 'Slack', 'Code']));
    fireEvent.click(await screen.findByRole('button', { name: '+ Add app' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Search apps' }), { target: { value: 'Zoom' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Search apps' }), { key: 'Enter' });
    await waitFor(() => expect(sent(shell)[1]!.neverTrack).toEqual(['Figma', 'Slack', 'Code', 'Zoom']));
    fireEvent.click(await screen.findByRole('button', { name: 'Track Figma again' }));
    await waitFor(() => expect(sent(shell)[2]!.neverTrack).toEqual(['Slack', 'Code', 'Zoom']));
  });

  it('ticks calendars, adds a feed link and shows a failure in the status line', async () => {
    installTracking(shell, {
      calendar: {
        macAccess: 'unavailable',
        calendars: [
          { id: 'w', name: 'Work', account: 'me@work.example', on: true, source: 'eds' },
          { id: 'x', name: 'Holidays', account: null, on: false, source: 'link' },
        ],
      },
    });
    shell.answers.set('add_calendar_link', () => 'Team rota');
    render(<AutoTrackSettings onReview={vi.fn()} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Choose calendars · 1 of 2 on' }));
    fireEvent.click(screen.getByRole('checkbox', { name: /Work/ }));
    await waitFor(() => expect(sent(shell)[0]!.skipCalendars).toEqual(['x', 'w']));
    expect(screen.queryByRole('switch', { name: "Read the desktop's calendars" })).toBeNull();

    const input = screen.getByRole('textbox', { name: 'Calendar link' }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'webcal://example.test/rota.ics' } });
    fireEvent.click(within(input.parentElement!).getByRole('button', { name: 'Add' }));
    expect(await screen.findByText('Added “Team rota”.')).toBeTruthy();
    expect(input.value).toBe('');

    shell.failing.set('add_calendar_link', 'That address is not a calendar feed');
    fireEvent.change(input, { target: { value: 'https://example.test/page' } });
    fireEvent.click(within(input.parentElement!).getByRole('button', { name: 'Add' }));
    expect(await screen.findByText('That address is not a calendar feed')).toBeTruthy();
    expect(input.value).toBe('https://example.test/page');
  });

  it('shows the AI rows only while AI is on and never shows the key again', async () => {
    const status = installTracking(shell);
    shell.answers.set('set_ai_key', (args) => {
      status.aiKeyTail = String(args.key).slice(-4);
      return null;
    });
    render(<AutoTrackSettings onReview={vi.fn()} />);
    await screen.findByRole('switch', { name: 'Use AI for descriptions' });
    expect(screen.queryByRole('switch', { name: 'Write on clock off' })).toBeNull();
    expect(screen.queryByRole('combobox', { name: 'AI model' })).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Use AI for descriptions' }));
    await waitFor(() => expect(sent(shell)[0]!.ai).toEqual({ on: true, ownKey: true, model: 'sonnet', onClockOff: true }));
    const key = (await screen.findByLabelText('Anthropic API key')) as HTMLInputElement;
    expect(key.type).toBe('password');
    fireEvent.change(key, { target: { value: 'secret-key-9876' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Key saved.')).toBeTruthy();
    expect(screen.getByTestId('ai-key').textContent).toBe('••••9876');
    expect(document.body.textContent).not.toContain('secret-key');
  });

  it('shows a failed status load in the status line and the defaults in the controls', async () => {
    shell.failing.set('pro_status', 'The tracking status could not be read');
    render(<AutoTrackSettings onReview={vi.fn()} />);
    expect(await screen.findByText('The tracking status could not be read')).toBeTruthy();
    expect(screen.getByRole('switch', { name: 'Watch activity' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('button', { name: 'Allow' })).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Watch activity' }));
    expect(shell.count('set_tracking')).toBe(0);
  });
});
