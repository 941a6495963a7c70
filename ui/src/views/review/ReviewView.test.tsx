import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitShellEvent, installFakeShell, type FakeShell } from '../../test/fakeShell';
import type { EntryView, ProjectView } from '../../state/types';
import { at, draft, onBuild, onDesign } from '../../test/drafts';
import { installTracking, trackingStatus, type FakeTracking } from '../../test/fakeTracking';
import { ReviewView, type ReviewState } from './ReviewView';

const projects: ProjectView[] = [
  {
    projectId: 'p1', name: 'Acme', contact: '', colour: 2,
    tasks: [{ taskId: 't1', name: 'Design', charge: 'Hourly' }, { taskId: 't2', name: 'Build', charge: 'Hourly' }],
  },
];
const NOW = at(15, 0);

let shell: FakeShell;
let tracking: FakeTracking;
beforeEach(() => {
  shell = installFakeShell();
  tracking = installTracking(shell);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TT_INVOKE__;
});

function renderReview(over: Partial<ReviewState> = {}, inWindow = false) {
  const props = { onBack: vi.fn(), onRules: vi.fn(), onChanged: vi.fn() };
  const state: ReviewState = { projects, roundingMinutes: 15, entries: [], ...over };
  render(<ReviewView state={state} nowMs={NOW} inWindow={inWindow} {...props} />);
  return props;
}

const entry = (id: number) => document.getElementById(`draft-${id}`) as HTMLElement;
const acceptAll = () => screen.getByRole('button', { name: /^Accept \d|Pick tasks|Nothing to accept/ });

describe('ReviewView grouping and accepting', () => {
  beforeEach(() => {
    tracking.drafts = [
      draft(1, [9, 0], [10, 0], { ...onDesign, description: 'Work in Figma', rule: 'app Figma' }),
      draft(2, [10, 0], [10, 30], { description: 'Email' }),
      draft(3, [11, 0], [12, 0], { ...onDesign, description: 'Landing page layout', rule: 'app Figma' }),
      draft(4, [12, 0], [12, 20], { ...onBuild, description: 'Fix build', suggestedRule: { field: 'repo', pattern: 'acme-web' } }),
      draft(5, [14, 0], [14, 30], { ...onDesign, description: 'Crit', rule: 'app Figma' }),
    ];
  });

  it('shows one card for a task’s drafts at its first draft, and accepts it with the best description', async () => {
    const { onChanged } = renderReview();
    await screen.findByText('3 combined · Split');
    expect(screen.getByText('5 to review')).toBeTruthy();
    expect(screen.getByText('3h 20m seen')).toBeTruthy();
    const ids = [...document.querySelectorAll('li[id^="draft-"]')].map((li) => li.id);
    expect(ids).toEqual(['draft-1', 'draft-2', 'draft-4']);
    expect(acceptAll().textContent).toBe('Accept 2 · 2h 50m');
    const card = within(entry(1));
    expect((card.getByRole('textbox') as HTMLInputElement).value).toBe('Landing page layout');
    fireEvent.click(card.getByRole('button', { name: 'Accept Landing page layout' }));
    await waitFor(() => expect(shell.argsOf('accept_drafts')).toEqual([{ ids: [1, 3, 5], description: 'Landing page layout' }]));
    // The host reloads its state, so the new entry shows in its lists.
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
  });

  it('accepts a group with the description typed into it, and a split group draft by draft', async () => {
    renderReview();
    await screen.findByText('3 combined · Split');
    const box = within(entry(1)).getByRole('textbox');
    fireEvent.change(box, { target: { value: 'Landing page' } });
    fireEvent.blur(box);
    expect(shell.argsOf('update_draft')).toEqual([]);
    fireEvent.click(within(entry(1)).getByRole('button', { name: 'Accept Landing page' }));
    await waitFor(() => expect(shell.argsOf('accept_drafts')).toEqual([{ ids: [1, 3, 5], description: 'Landing page' }]));

    fireEvent.click(screen.getByText('3 combined · Split'));
    expect(screen.getByText('Combine these 3 into one entry')).toBeTruthy();
    expect(acceptAll().textContent).toBe('Accept 4 · 2h 50m');
    fireEvent.click(acceptAll());
    await waitFor(() => expect(shell.argsOf('accept_drafts')).toHaveLength(5));
    expect(shell.argsOf('accept_drafts').slice(1)).toEqual([
      { ids: [1], description: null },
      { ids: [3], description: null },
      { ids: [5], description: null },
      { ids: [4], description: null },
    ]);
    fireEvent.click(screen.getByText('Combine these 3 into one entry'));
    expect(screen.getByText('3 combined · Split')).toBeTruthy();
  });

  it('stops "Accept all" at the first failure and shows it until dismissed', async () => {
    renderReview();
    await screen.findByText('3 combined · Split');
    shell.failing.set('accept_drafts', 'That draft was already accepted.');
    fireEvent.click(acceptAll());
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('That draft was already accepted.');
    expect(shell.argsOf('accept_drafts')).toHaveLength(1);
    fireEvent.click(within(alert).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers a rule after accepting a best guess and saves it with the card’s task', async () => {
    renderReview();
    await screen.findByText('3 combined · Split');
    expect(within(entry(4)).getByText('No rule matched, best guess. Accepting offers to save a rule.')).toBeTruthy();
    tracking.drafts = tracking.drafts.map((d) => (d.id === 4 ? { ...d, state: 'accepted', entryId: 11 } : d));
    fireEvent.click(within(entry(4)).getByRole('button', { name: 'Accept Fix build' }));
    await within(entry(4)).findByText('Save rule');
    expect(entry(4).textContent).toContain('Always put repo acme-web on Acme › Build?');
    fireEvent.click(within(entry(4)).getByText('Save rule'));
    await waitFor(() =>
      expect(shell.argsOf('add_rule')).toEqual([{ field: 'repo', pattern: 'acme-web', projectId: 'p1', taskId: 't2' }]),
    );
    await waitFor(() => expect(within(entry(4)).queryByText('Save rule')).toBeNull());
  });

  it('offers no rule when the accept failed', async () => {
    renderReview();
    await screen.findByText('3 combined · Split');
    shell.failing.set('accept_drafts', 'Store is busy');
    fireEvent.click(within(entry(4)).getByRole('button', { name: 'Accept Fix build' }));
    await screen.findByRole('alert');
    expect(screen.queryByText('Save rule')).toBeNull();
  });

  it('dismisses every draft of a card and undoes with the first', async () => {
    renderReview();
    await screen.findByText('3 combined · Split');
    fireEvent.click(within(entry(1)).getByRole('button', { name: 'Dismiss Landing page layout' }));
    await waitFor(() => expect(shell.argsOf('dismiss_draft')).toEqual([{ id: 1 }, { id: 3 }, { id: 5 }]));
    tracking.drafts = tracking.drafts.map((d) => (d.id === 2 ? { ...d, state: 'dismissed' } : d));
    emitShellEvent('timer-changed');
    const dismissed = await within(entry(2)).findByText('Undo');
    expect(entry(2).querySelector('.line-through')?.textContent).toBe('Email');
    fireEvent.click(dismissed);
    await waitFor(() => expect(shell.argsOf('reopen_draft')).toEqual([{ id: 2 }]));
  });

  it('changes a group’s task draft by draft, each keeping its own description', async () => {
    renderReview();
    await screen.findByText('3 combined · Split');
    fireEvent.change(within(entry(1)).getByRole('combobox'), { target: { value: 'p1|t2' } });
    await waitFor(() => expect(shell.argsOf('update_draft')).toHaveLength(3));
    expect(shell.argsOf('update_draft')).toEqual([
      { id: 1, description: 'Work in Figma', projectId: 'p1', taskId: 't2' },
      { id: 3, description: 'Landing page layout', projectId: 'p1', taskId: 't2' },
      { id: 5, description: 'Crit', projectId: 'p1', taskId: 't2' },
    ]);
  });

  it('assigns and dismisses selected drafts in multi-select', async () => {
    renderReview();
    await screen.findByText('3 combined · Split');
    fireEvent.click(screen.getByText('Select multiple'));
    expect(screen.getByText('Tick the drafts to change')).toBeTruthy();
    const assign = screen.getByRole('button', { name: 'Assign' });
    expect(assign.hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Email' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Landing page layout' }));
    expect(screen.getByText('2 selected · 3h 00m')).toBeTruthy();
    fireEvent.change(screen.getByRole('combobox', { name: 'Task for the selected drafts' }), { target: { value: 'p1|t2' } });
    fireEvent.click(assign);
    await waitFor(() => expect(shell.argsOf('update_draft')).toHaveLength(4));
    expect(shell.argsOf('update_draft')[0]).toEqual({ id: 1, description: 'Work in Figma', projectId: 'p1', taskId: 't2' });
    await waitFor(() => expect(screen.queryByText('Done')).toBeNull());
    fireEvent.click(screen.getByText('Select multiple'));
    fireEvent.click(screen.getByText('Select all'));
    expect(screen.getByText('Select none')).toBeTruthy();
    shell.failing.set('dismiss_draft', 'Nope');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await screen.findByRole('alert');
    expect(screen.getByText('Done')).toBeTruthy();
  });

  it('highlights the card of a draft picked on the timeline', async () => {
    renderReview();
    await screen.findByText('3 combined · Split');
    fireEvent.click(screen.getByRole('button', { name: 'Crit, 14:00 to 14:30' }));
    expect(entry(1).className).toContain('ring-2');
  });
});

describe('ReviewView texts, AI and the header', () => {
  it('shows outside text as text, never as markup', async () => {
    tracking.drafts = [draft(1, [9, 0], [10, 0], { description: '<img src=x onerror=alert(1)>', sources: '<b>Figma</b>' })];
    renderReview();
    await screen.findByText('<b>Figma</b>');
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('b')).toBeNull();
  });

  it.each([
    [true, 'Nothing to review yet. Drafts appear here as Ticktally sees you work.', 'Watching'],
    [false, 'Watching is paused. Turn it on to get drafts from your day.', 'Paused'],
  ])('an empty day with watching %s', async (watching, text, label) => {
    tracking.status = trackingStatus({}, { watching });
    renderReview();
    await screen.findByText(text);
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Watching' }).textContent).toBe(label));
    fireEvent.click(screen.getByRole('switch', { name: 'Watching' }));
    await waitFor(() => expect(shell.argsOf('set_tracking')).toHaveLength(1));
    expect((shell.argsOf('set_tracking')[0]!.settings as { watching: boolean }).watching).toBe(!watching);
  });

  it('reads "Off hours" outside the schedule', async () => {
    tracking.status = trackingStatus({}, { schedule: { on: true, days: [true, true, true, true, true, false, false], startMinute: 540, endMinute: 720 } });
    renderReview();
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Watching' }).textContent).toBe('Off hours'));
  });

  it('writes all eligible drafts with AI in one command, and explains a missing key', async () => {
    tracking.drafts = [
      draft(1, [9, 0], [10, 0], { ...onDesign, commits: ['Add header'] }),
      draft(2, [10, 0], [11, 0], { ...onDesign, titles: ['a', 'b'] }),
      draft(3, [11, 0], [11, 5], { commits: ['tiny'] }),
      draft(4, [12, 0], [13, 0], { kind: 'calendar', description: 'Standup' }),
    ];
    tracking.status = trackingStatus({ ai: 'proxy' }, { ai: { on: true, ownKey: false, model: 'haiku', onClockOff: false } });
    renderReview();
    const all = await screen.findByRole('button', { name: 'Write all with AI' });
    expect(screen.queryByRole('button', { name: 'Write a description for draft with AI' })).toBeNull();
    fireEvent.click(all);
    await waitFor(() => expect(shell.argsOf('describe_drafts')).toEqual([{ groups: [[1, 2], [4]] }]));
    // The card's own button stays disabled until the first write has finished.
    const standup = () => screen.getByRole('button', { name: 'Write a description for Standup with AI' });
    await waitFor(() => expect(standup().hasAttribute('disabled')).toBe(false));
    fireEvent.click(standup());
    await waitFor(() => expect(shell.argsOf('describe_drafts')).toHaveLength(2));
    expect(shell.argsOf('describe_drafts')[1]).toEqual({ groups: [[4]] });
  });

  it('disables AI with the reason when no key is stored', async () => {
    tracking.drafts = [draft(1, [9, 0], [10, 0], { commits: ['x'] })];
    tracking.status = trackingStatus({ ai: 'none' }, { ai: { on: true, ownKey: true, model: 'haiku', onClockOff: false } });
    renderReview();
    const all = await screen.findByRole('button', { name: 'Write all with AI' });
    expect(all.hasAttribute('disabled')).toBe(true);
    expect(all.getAttribute('title')).toBe("AI is on, but there's no API key yet. Add your Anthropic key in Settings.");
    expect(screen.getByText("AI is on, but there's no API key yet. Add your Anthropic key in Settings.")).toBeTruthy();
  });

  it('asks for window titles, offers System Settings after a refusal, and hides on "Apps only"', async () => {
    tracking.status = trackingStatus({ screenRecording: false });
    shell.answers.set('request_screen_recording', () => false);
    renderReview();
    await screen.findByText('Let Ticktally read window titles?');
    expect(screen.queryByText('Open System Settings')).toBeNull();
    fireEvent.click(screen.getByText('Allow window titles'));
    fireEvent.click(await screen.findByText('Open System Settings'));
    expect(shell.count('open_screen_recording_settings')).toBe(1);
    fireEvent.click(screen.getByText('Apps only'));
    expect(screen.queryByText('Let Ticktally read window titles?')).toBeNull();
    expect(shell.argsOf('set_tracking')).toEqual([]);
  });

  it('moves between days, never past today, and shows what was left out and the day’s notes', async () => {
    tracking.leftOut = [{ reason: 'short meetings', ms: 420_000 }, { reason: 'brief switches', ms: 300_000 }];
    tracking.notes = ['Couldn’t read the Work calendar'];
    tracking.drafts = [draft(1, [9, 0], [10, 0], onDesign)];
    renderReview();
    await screen.findByText('0h 12m left out: short meetings, brief switches');
    expect(screen.getByText('Couldn’t read the Work calendar')).toBeTruthy();
    expect(screen.getByText(/^Today · WED 5 MAR/)).toBeTruthy();
    expect(screen.getByText('Acme')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Next day' }).hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Previous day' }));
    await waitFor(() => expect(shell.argsOf('review_day').at(-1)).toEqual({ date: '2025-03-04' }));
    expect(screen.getByText('TUE 4 MAR')).toBeTruthy();
  });

  it('shows an accepted group with its entry’s description and a failed load keeps the day', async () => {
    tracking.drafts = [
      draft(1, [9, 0], [10, 0], { ...onDesign, state: 'accepted', entryId: 7 }),
      draft(2, [10, 0], [11, 0], { ...onDesign, state: 'accepted', entryId: 7 }),
    ];
    const entries = [{ localId: '7', description: 'Homepage design' } as EntryView];
    renderReview({ entries }, true);
    await screen.findByText('Homepage design');
    expect(screen.getByText('2 combined')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Window' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'REVIEW' })).toBeTruthy();
    fireEvent.click(screen.getByText('Undo'));
    await waitFor(() => expect(shell.argsOf('reopen_draft')).toEqual([{ id: 1 }]));
    shell.failing.set('review_day', 'Planning failed');
    emitShellEvent('timer-changed');
    await screen.findByText('Planning failed');
    expect(screen.getByText('Homepage design')).toBeTruthy();
  });
});
