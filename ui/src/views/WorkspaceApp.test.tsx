import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../App';
import { installFakeShell, makeEntry, type FakeShell } from '../test/fakeShell';

// Wednesday 5 March 2025, 12:00 local.
const NOW = new Date(2025, 2, 5, 12, 0, 0);

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(NOW);
  shell = installFakeShell();
  localStorage.clear();
  window.innerWidth = 1280;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TT_INVOKE__;
});

async function workspace() {
  render(<App window="workspace" />);
  await screen.findByRole('navigation', { name: 'Sections' });
}

describe('WorkspaceApp', () => {
  it('keeps the sidebar collapsed across windows through local storage', async () => {
    await workspace();
    expect(screen.getByText('The timer here is the same one as in the tray. Closing this window keeps Ticktally running.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close sidebar' }));
    expect(localStorage.getItem('ticktally.sidebarCollapsed')).toBe('1');
    cleanup();
    await workspace();
    expect(screen.getByRole('button', { name: 'Open sidebar' }).getAttribute('aria-expanded')).toBe('false');
    expect(screen.getByRole('button', { name: 'Settings' }).getAttribute('title')).toBe('Settings');
    fireEvent.click(screen.getByRole('button', { name: 'Open sidebar' }));
    expect(localStorage.getItem('ticktally.sidebarCollapsed')).toBeNull();
  });

  it('opens the task picker for a click on the grid and for a meeting, preset to their times', async () => {
    const meeting = { title: 'Design sync', calendar: 'Work', startedAt: new Date(2025, 2, 4, 14).getTime(), endedAt: new Date(2025, 2, 4, 14, 45).getTime() };
    shell.answers.set('meetings', () => [meeting]);
    await workspace();
    fireEvent.click(await screen.findByRole('button', { name: 'Log meeting: Design sync, 14:00' }));
    const panel = screen.getByRole('complementary', { name: 'Entry' });
    expect(within(panel).getByText('NEW ENTRY')).toBeTruthy();
    expect((within(panel).getByPlaceholderText('What are you working on?') as HTMLInputElement).value).toBe('Design sync');
    // "Add past time" offers the meeting's own span, and the entry is added with it.
    fireEvent.click(within(panel).getByRole('button', { name: 'Add past time' }));
    expect(within(screen.getByRole('complementary', { name: 'Entry' })).getByText('ADD PAST TIME')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('complementary', { name: 'Entry' })).getByRole('button', { name: 'Add entry' }));
    await waitFor(() => expect(shell.count('add_entry')).toBe(1));
    expect(shell.calls.find(([n]) => n === 'add_entry')?.[1]).toMatchObject({
      description: 'Design sync', startedAt: meeting.startedAt, durationSeconds: 45 * 60,
    });
    await waitFor(() => expect(screen.queryByRole('complementary', { name: 'Entry' })).toBeNull());

    const monday = screen.getByTestId('column-2025-03-03');
    monday.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
    fireEvent.click(monday, { clientY: 560 });
    expect(within(screen.getByRole('complementary', { name: 'Entry' })).getByText('NEW ENTRY')).toBeTruthy();
  });

  it('opens an entry of the calendar in the side panel, which survives a change of section', async () => {
    shell.entries = [makeEntry({ localId: 4, description: 'Write report', startedAt: new Date(2025, 2, 5, 9).getTime() })];
    await workspace();
    fireEvent.click(screen.getByRole('button', { name: 'Write report, 09:00, 0:30:00, Not in Xero yet' }));
    expect(within(screen.getByRole('complementary', { name: 'Entry' })).getByText('EDIT ENTRY')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.queryByRole('complementary', { name: 'Entry' })).toBeNull();
    expect(screen.getByTestId('settings-view')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Calendar' }));
    expect(screen.getByRole('complementary', { name: 'Entry' })).toBeTruthy();
    // The today panel lists the entry beside the calendar while the window is wide enough.
    expect(within(screen.getByRole('region', { name: 'Today' })).getByDisplayValue('Write report')).toBeTruthy();
  });

  it('hides the today panel in a narrow window', async () => {
    window.innerWidth = 1000;
    await workspace();
    expect(screen.queryByRole('region', { name: 'Today' })).toBeNull();
    act(() => {
      window.innerWidth = 1200;
      window.dispatchEvent(new Event('resize'));
    });
    expect(screen.getByRole('region', { name: 'Today' })).toBeTruthy();
  });

  it('clocks on from the quick timer bar with the last task, and off again', async () => {
    shell.unsynced = [makeEntry({ localId: 2, projectId: 'p1', taskId: 't1' })];
    await workspace();
    const bar = screen.getByTestId('quick-timer');
    expect((within(bar).getByRole('combobox', { name: 'Task for the timer' }) as HTMLSelectElement).value).toBe('p1|t1');
    fireEvent.change(within(bar).getByRole('textbox', { name: 'What are you working on?' }), { target: { value: '  Plan sprint ' } });
    fireEvent.keyDown(within(bar).getByRole('textbox', { name: 'What are you working on?' }), { key: 'Enter' });
    await waitFor(() => expect(within(screen.getByTestId('quick-timer')).getByRole('button', { name: /Clock off/ })).toBeTruthy());
    expect(shell.calls.find(([n]) => n === 'start_timer')?.[1]).toEqual({ description: 'Plan sprint', projectId: 'p1', taskId: 't1', minutesAgo: null });
    expect((screen.getByRole('textbox', { name: 'Timer description' }) as HTMLInputElement).value).toBe('Plan sprint');
    fireEvent.click(screen.getByRole('button', { name: /Clock off/ }));
    await waitFor(() => expect(screen.getByRole('button', { name: /Clock on/ })).toBeTruthy());
  });

  it('hosts the review and the rules, and the review\'s rules link selects the Rules section', async () => {
    await workspace();
    fireEvent.click(screen.getByRole('button', { name: 'Review' }));
    const review = await screen.findByRole('main');
    await waitFor(() => expect(within(review).getAllByRole('button', { name: 'Rules' }).length).toBe(2));
    fireEvent.click(within(review).getAllByRole('button', { name: 'Rules' }).find((b) => !b.closest('nav'))!);
    expect(screen.getByRole('button', { name: 'Rules', current: 'page' })).toBeTruthy();
  });

  it('opens the push view in the panel from the push footer, from any section', async () => {
    shell.unsynced = [makeEntry({ localId: 2, projectId: 'p1', taskId: 't1' })];
    await workspace();
    fireEvent.click(screen.getByRole('button', { name: 'Feedback' }));
    expect(screen.getByText('FEEDBACK')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Push to Xero/ }));
    expect(screen.getByRole('region', { name: 'Week calendar' })).toBeTruthy();
    expect(screen.getByRole('complementary', { name: 'Entry' })).toBeTruthy();
  });
});
