import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { OnboardingView, type OnboardingViewProps } from './onboarding';
import type { JoinXeroResult } from './picker-model';
import { isCompleteCode } from './team';

afterEach(cleanup);

function renderOnboarding(over: Partial<OnboardingViewProps> = {}) {
  const props: OnboardingViewProps = {
    shortcut: 'CommandOrControl+Alt+Shift+P',
    connecting: false,
    error: null,
    onConnect: vi.fn(),
    onSkip: vi.fn(),
    onJoinTeamCode: vi.fn(async () => null),
    onJoinTeamXero: vi.fn(async (): Promise<JoinXeroResult> => ({ error: null, choose: [] })),
    checkJoin: vi.fn(async () => null),
    inWindow: false,
    ...over,
  };
  render(<OnboardingView {...props} />);
  return props;
}

async function openJoinForm() {
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Joining your team? Use your invite code' })));
}

const codeField = () => screen.getByRole('textbox', { name: 'Invite code' });
const joinButton = () => screen.getByRole('button', { name: /^(Join team|Joining…)$/ });

describe('OnboardingView', () => {
  it('shows the steps with the shortcut in symbols and offers the three ways on', () => {
    const props = renderOnboarding({ error: 'Xero <b>refused</b>' });
    // Off the Mac the shortcut shows the keys this platform uses.
    expect(screen.getByText('Ctrl+Alt+Shift+P clocks you on or off from anywhere.')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Xero <b>refused</b>');
    fireEvent.click(screen.getByRole('button', { name: 'Connect to Xero' }));
    expect(props.onConnect).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Track offline, connect later' }));
    expect(props.onSkip).toHaveBeenCalled();
  });

  it('waits for Xero while connecting', () => {
    renderOnboarding({ connecting: true, inWindow: true });
    expect(screen.getByRole('button', { name: 'Waiting for Xero…' }).hasAttribute('disabled')).toBe(true);
  });
});

describe('TeamJoinForm', () => {
  it.each([
    ['abcd efgh jklm', true],
    ['ABCD-EFGH-JKLM', true],
    ['ABCD-EFGH-JKL', false],
    ['ABCD-EFGH-JKLMN', false],
    ['', false],
  ])('code %j complete: %s', (code, complete) => {
    expect(isCompleteCode(code)).toBe(complete);
  });

  it('sends the code as typed and shows a failure as text, keeping the code', async () => {
    const onJoinTeamCode = vi.fn(async () => 'Code <i>expired</i>');
    renderOnboarding({ onJoinTeamCode });
    await openJoinForm();
    expect(joinButton().hasAttribute('disabled')).toBe(true);
    fireEvent.change(codeField(), { target: { value: 'abcd efgh jklm' } });
    await act(async () => fireEvent.click(joinButton()));
    expect(onJoinTeamCode).toHaveBeenCalledWith('abcd efgh jklm');
    expect(screen.getByRole('alert').textContent).toBe('Code <i>expired</i>');
    expect((codeField() as HTMLInputElement).value).toBe('abcd efgh jklm');
  });

  it('keeps both joins disabled while the check warns', async () => {
    renderOnboarding({ checkJoin: async () => 'Clock off before joining a team.' });
    await openJoinForm();
    fireEvent.change(codeField(), { target: { value: 'ABCD-EFGH-JKLM' } });
    expect(screen.getByRole('alert').textContent).toBe('Clock off before joining a team.');
    expect(joinButton().hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'No code? Sign in with Xero instead' }).hasAttribute('disabled')).toBe(true);
  });

  it('asks about the one team the sign-in found and joins it by its id', async () => {
    const onJoinTeamXero = vi
      .fn<(id: string | null) => Promise<JoinXeroResult>>()
      .mockResolvedValueOnce({ error: null, choose: [{ id: 'team-1', name: 'Acme Crew' }] })
      .mockResolvedValueOnce({ error: 'Team is full', choose: [] });
    renderOnboarding({ onJoinTeamXero });
    await openJoinForm();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'No code? Sign in with Xero instead' })));
    expect(onJoinTeamXero).toHaveBeenLastCalledWith(null);
    expect(
      screen.getByText('Is this your team? Only join a team you expect: your time will be filed in its Xero.'),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Not my team' })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Join Acme Crew' })));
    expect(onJoinTeamXero).toHaveBeenLastCalledWith('team-1');
    // No choices came back: the code form returns with the error.
    expect(screen.getByRole('alert').textContent).toBe('Team is full');
  });

  it('lists several teams by name and goes back to the code form', async () => {
    renderOnboarding({
      onJoinTeamXero: async () => ({
        error: null,
        choose: [
          { id: 'a', name: 'Alpha' },
          { id: 'b', name: 'Beta' },
        ],
      }),
    });
    await openJoinForm();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'No code? Sign in with Xero instead' })));
    expect(screen.getByText("You're on more than one team. Which one is this computer for?")).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Alpha' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(codeField()).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByRole('button', { name: 'Connect to Xero' })).toBeTruthy();
  });
});
