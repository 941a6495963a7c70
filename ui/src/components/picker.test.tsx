import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { OrganisationPicker, TaskPicker, type PickerState } from './picker';
import type { EntryView, ProjectView, UiAction } from './picker-model';
import { TaskSelect } from './task-select';

afterEach(cleanup);

const projects: ProjectView[] = [
  {
    projectId: 'p1',
    name: 'Acme',
    contact: 'Acme Pty Ltd',
    colour: 1,
    tasks: [
      { taskId: 't1', name: 'Design', charge: 'Hourly' },
      { taskId: 't2', name: 'Build', charge: 'Fixed' },
    ],
  },
  {
    projectId: 'p2',
    name: 'Internal',
    contact: '',
    colour: 2,
    tasks: [{ taskId: 't3', name: 'Admin', charge: null }],
  },
];

function entry(localId: string, over: Partial<EntryView> = {}): EntryView {
  return {
    localId,
    description: `Entry ${localId}`,
    task: null,
    date: '2025-03-05',
    seconds: 3600,
    sync: 'pending',
    lastError: null,
    nextPushAt: null,
    startedAtMs: 0,
    inXero: false,
    xeroProjectId: null,
    edited: false,
    ...over,
  };
}

function pickerState(over: Partial<PickerState> = {}): PickerState {
  return {
    projects,
    recents: [
      { description: 'Wireframes', projectId: 'p1', taskId: 't1', projectName: 'Acme', taskName: 'Design' },
      // Its task has left the catalogue.
      { description: 'Old work', projectId: 'p9', taskId: 't9', projectName: 'Gone', taskName: 'Away' },
    ],
    timer: null,
    draft: 'typed earlier',
    lastTask: null,
    entries: [],
    unsynced: [],
    syncing: false,
    connection: 'connected',
    ...over,
  };
}

function renderPicker(state = pickerState(), assignTo: string | null = null) {
  const actions: UiAction[] = [];
  const onDone = vi.fn();
  const onAddTime = vi.fn();
  render(
    <TaskPicker state={state} dispatch={(a) => actions.push(a)} assignTo={assignTo} onDone={onDone} onAddTime={onAddTime} />,
  );
  return { actions, onDone, onAddTime };
}

// The catalogue's task buttons, in the order they are shown.
const taskNames = () => [...document.querySelectorAll('button[aria-pressed]')].map((b) => b.textContent);

describe('TaskPicker search', () => {
  it.each([
    ['', ['DesignHourly', 'BuildFixed', 'Admin']],
    ['acme des', ['DesignHourly']],
    ['ACME DES', ['DesignHourly']],
    ['  build ', ['BuildFixed']],
    ['internal', ['Admin']],
    // Project name and task name are joined by one space, nothing else.
    ['acmedesign', []],
  ])('%j keeps %j', (search, names) => {
    renderPicker();
    fireEvent.change(screen.getByPlaceholderText('Search projects or tasks'), { target: { value: search } });
    expect(taskNames()).toEqual(names);
  });

  it('hides the recent list while searching and drops projects without a match', () => {
    renderPicker();
    expect(screen.getByText('Recent')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search projects or tasks'), { target: { value: 'des' } });
    expect(screen.queryByText('Recent')).toBeNull();
    expect(screen.queryByRole('button', { name: /Clock on: Wireframes/ })).toBeNull();
    expect(screen.queryByText('Internal')).toBeNull();
  });

  it('says so when nothing matches', () => {
    renderPicker();
    fireEvent.change(screen.getByPlaceholderText('Search projects or tasks'), { target: { value: 'zzz' } });
    expect(
      screen.getByText('No Xero tasks match. Tasks are created in Xero; hit Refresh projects after adding one.'),
    ).toBeTruthy();
  });

  it('focuses the search field on opening', () => {
    renderPicker();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Search projects or tasks'));
  });

  it('lists only recent items whose task is still in the catalogue', () => {
    renderPicker();
    expect(screen.getByRole('button', { name: 'Clock on: Wireframes, Acme › Design' })).toBeTruthy();
    expect(screen.queryByText('Old work')).toBeNull();
  });

  it('shows the loading card while the first sync runs with an empty catalogue', () => {
    renderPicker(pickerState({ projects: [], syncing: true }));
    expect(screen.getByRole('status').textContent).toContain('LOADING PROJECTS');
    expect(screen.getByRole('button', { name: 'Refreshing' }).hasAttribute('disabled')).toBe(true);
  });
});

describe('TaskPicker actions', () => {
  it('clocks on without a task and with the trimmed description', () => {
    const { actions, onDone } = renderPicker();
    fireEvent.change(screen.getByPlaceholderText('What are you working on?'), { target: { value: '  Emails  ' } });
    expect(screen.getByTestId('picker-target').textContent).toBe('Pick a Xero task');
    fireEvent.click(screen.getByRole('button', { name: 'Clock on' }));
    expect(actions).toEqual([{ type: 'clockOn', description: 'Emails', task: null, minutesAgo: 0 }]);
    expect(onDone).toHaveBeenCalled();
  });

  it('starts a recent item back-dated by the chosen minutes with its own description', () => {
    const { actions } = renderPicker();
    fireEvent.click(screen.getByRole('radio', { name: '15m ago' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clock on: Wireframes, Acme › Design' }));
    expect(actions).toEqual([
      { type: 'clockOn', description: 'Wireframes', task: { projectId: 'p1', taskId: 't1' }, minutesAgo: 15 },
    ]);
  });

  it('selects a task on click and clocks on with it on double click', () => {
    const { actions } = renderPicker(pickerState({ draft: 'Planning' }));
    const build = screen.getByRole('button', { name: /Build/ });
    fireEvent.click(build);
    expect(build.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('picker-target').textContent).toBe('Logging to Acme › Build');
    fireEvent.doubleClick(build);
    expect(actions).toEqual([
      { type: 'clockOn', description: 'Planning', task: { projectId: 'p1', taskId: 't2' }, minutesAgo: 0 },
    ]);
  });

  it('opens with the running timer, else the last task', () => {
    renderPicker(
      pickerState({
        timer: { description: 'Running', task: { projectId: 'p2', taskId: 't3' }, startedAtMs: 0 },
        lastTask: { projectId: 'p1', taskId: 't1' },
      }),
    );
    expect((screen.getByPlaceholderText('What are you working on?') as HTMLInputElement).value).toBe('Running');
    expect(screen.getByTestId('picker-target').textContent).toBe('Logging to Internal › Admin');
  });

  it('hands the description and task to "Add past time"', () => {
    const { onAddTime, actions } = renderPicker(pickerState({ lastTask: { projectId: 'p1', taskId: 't1' } }));
    fireEvent.click(screen.getByRole('button', { name: 'Add past time' }));
    expect(onAddTime).toHaveBeenCalledWith('typed earlier', { projectId: 'p1', taskId: 't1' }, expect.any(Number));
    expect(actions).toEqual([]);
  });

  it('asks for a refresh', () => {
    const { actions } = renderPicker();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh projects' }));
    expect(actions).toEqual([{ type: 'sync' }]);
  });

  it('offline, says Xero needs connecting first and offers the way, instead of a refresh that cannot come', () => {
    const { actions } = renderPicker(pickerState({ connection: 'offline', projects: [] }));
    expect(screen.queryByText(/hit Refresh projects/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Refresh projects' })).toBeNull();
    expect(screen.getByText(/Xero isn't connected, so there are no tasks to pick or refresh. Connect to Xero first/)).toBeTruthy();
    const connects = screen.getAllByRole('button', { name: 'Connect to Xero' });
    expect(connects).toHaveLength(2);
    for (const button of connects) fireEvent.click(button);
    expect(actions).toEqual([{ type: 'showConnect' }, { type: 'showConnect' }]);
  });
});

describe('TaskPicker in assign mode', () => {
  it('starts with nothing selected for an entry without a task, read-only, and assigns the chosen task', () => {
    const state = pickerState({ unsynced: [entry('7', { description: 'Loose time' })] });
    const { actions, onDone } = renderPicker(state, '7');
    expect(screen.getByText('ASSIGN TASK')).toBeTruthy();
    const description = screen.getByPlaceholderText('What are you working on?') as HTMLInputElement;
    expect(description.value).toBe('Loose time');
    expect(description.readOnly).toBe(true);
    expect(screen.queryByRole('radiogroup')).toBeNull();
    const assign = screen.getByRole('button', { name: 'Assign task' });
    expect(assign.hasAttribute('disabled')).toBe(true);

    // A recent item only selects its task here.
    fireEvent.click(screen.getByRole('button', { name: 'Use Wireframes, Acme › Design' }));
    expect(actions).toEqual([]);
    expect(screen.getByTestId('picker-target').textContent).toBe('Assigning to Acme › Design');
    const admin = screen.getByRole('button', { name: /Admin/ });
    fireEvent.click(admin);
    fireEvent.doubleClick(admin);
    expect(actions).toEqual([]);
    fireEvent.click(assign);
    expect(actions).toEqual([{ type: 'assign', localId: '7', task: { projectId: 'p2', taskId: 't3' } }]);
    expect(onDone).toHaveBeenCalled();
  });

  it('opens on the entry’s own task', () => {
    renderPicker(pickerState({ entries: [entry('3', { task: { projectId: 'p1', taskId: 't2' } })] }), '3');
    expect(screen.getByRole('button', { name: /Build/ }).getAttribute('aria-pressed')).toBe('true');
  });
});

describe('OrganisationPicker', () => {
  const state = {
    organisations: [
      { tenantId: 'a', name: 'Alpha Ltd' },
      { tenantId: 'b', name: 'Beta <b>Co</b>' },
    ],
    tenantId: 'a',
    orgName: 'Alpha Ltd',
  };

  it('returns at once for the organisation in use', () => {
    const choose = vi.fn();
    const onDone = vi.fn();
    render(<OrganisationPicker state={state} chooseOrganisation={choose} onDone={onDone} />);
    fireEvent.click(screen.getByRole('button', { name: 'Alpha Ltd' }));
    expect(choose).not.toHaveBeenCalled();
    expect(onDone).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Continue with Alpha Ltd' })).toBeTruthy();
  });

  it('keeps the picker open with the error text after a failed choice', async () => {
    let answer: (v: string | null) => void = () => {};
    const choose = vi.fn(() => new Promise<string | null>((r) => (answer = r)));
    const onDone = vi.fn();
    render(<OrganisationPicker state={{ ...state, orgName: null }} chooseOrganisation={choose} onDone={onDone} />);
    // Names are text, never markup.
    const beta = screen.getByRole('button', { name: 'Beta <b>Co</b>' });
    fireEvent.click(beta);
    expect(choose).toHaveBeenCalledWith('b');
    expect(beta.getAttribute('aria-busy')).toBe('true');
    expect(screen.getByRole('button', { name: 'Continue with this organisation' }).hasAttribute('disabled')).toBe(true);
    answer('Xero said no');
    expect((await screen.findByRole('alert')).textContent).toBe('Xero said no');
    expect(beta.hasAttribute('disabled')).toBe(false);
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe('TaskSelect', () => {
  it('groups tasks by project, shows no option for an unknown task and reports null for the empty choice', () => {
    const onChange = vi.fn();
    render(
      <TaskSelect projects={projects} value={{ projectId: 'p9', taskId: 't9' }} label="Task" onChange={onChange} />,
    );
    const select = screen.getByRole('combobox', { name: 'Task' }) as HTMLSelectElement;
    expect(select.value).toBe('');
    expect(within(select).getAllByRole('group').map((g) => g.getAttribute('label'))).toEqual(['Acme', 'Internal']);
    expect(within(select).getByRole('option', { name: 'Acme › Build' })).toBeTruthy();
    fireEvent.change(select, { target: { value: 'p2|t3' } });
    expect(onChange).toHaveBeenLastCalledWith({ projectId: 'p2', taskId: 't3' });
    fireEvent.change(select, { target: { value: '' } });
    expect(onChange).toHaveBeenLastCalledWith(null);
  });
});
