import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { SHELL_EVENT } from '../lib/invoke';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { AboutWindow } from './AboutWindow';
import { FeedbackView } from './FeedbackView';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(cleanup);

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const sendButton = () => screen.getByRole('button', { name: /Send feedback|Sending…/ }) as HTMLButtonElement;

describe('FeedbackView', () => {
  it('needs a title and ten characters of details, and sends the chosen kind and trimmed e-mail', async () => {
    shell.answers.set('feedback_types', () => [{ slug: 'bug', name: 'Bug' }, { slug: 'idea', name: 'Idea' }]);
    render(<FeedbackView state={{ xeroEmail: 'sam@fernbrook.example' }} available version="0.2.0" />);
    expect((await screen.findByRole('button', { name: 'Bug' })).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText(/Sent with your app version \(0.2.0\)/)).toBeTruthy();
    type('Title', 'Timer stops');
    type('Details', '123456789   ');
    expect(sendButton().disabled).toBe(true);
    type('Details', '1234567890');
    expect(sendButton().disabled).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Idea' }));
    type('Email (optional, so we can reply)', '  sam@fernbrook.example ');
    fireEvent.click(sendButton());
    expect(await screen.findByText("Thanks, that's sent.")).toBeTruthy();
    expect(screen.getByText("We'll reply to sam@fernbrook.example if we need more.")).toBeTruthy();
    expect(shell.calls.find(([n]) => n === 'send_feedback')?.[1]).toEqual({
      kind: 'idea', title: 'Timer stops', details: '1234567890', email: 'sam@fernbrook.example',
    });
    fireEvent.click(screen.getByRole('button', { name: 'Send more' }));
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('button', { name: 'Idea' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('sends kind and e-mail as null when the board has no kinds and the e-mail is blank', async () => {
    shell.answers.set('feedback_types', () => []);
    render(<FeedbackView state={{ xeroEmail: null }} available version={null} />);
    expect((screen.getByLabelText('Email (optional, so we can reply)') as HTMLInputElement).value).toBe('');
    type('Email (optional, so we can reply)', '   ');
    type('Title', 'Crash');
    type('Details', 'It crashed on start');
    fireEvent.click(sendButton());
    expect(await screen.findByText("Add your email next time if you'd like a reply.")).toBeTruthy();
    expect(shell.calls.find(([n]) => n === 'send_feedback')?.[1]).toMatchObject({ kind: null, email: null });
    expect(screen.queryByRole('group', { name: 'Kind of feedback' })).toBeNull();
  });

  it('keeps what was typed and shows the failure, and shows only a note where feedback is not set up', async () => {
    shell.failing.set('send_feedback', 'The feedback board did not answer');
    render(<FeedbackView state={{ xeroEmail: null }} available version={null} />);
    type('Title', 'Crash');
    type('Details', 'It crashed on start');
    fireEvent.click(sendButton());
    expect((await screen.findByRole('alert')).textContent).toBe('The feedback board did not answer');
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Crash');
    cleanup();
    render(<FeedbackView state={{ xeroEmail: null }} available={false} version={null} />);
    expect(screen.getByText("Feedback isn't set up in this build yet.")).toBeTruthy();
    expect(screen.queryByLabelText('Title')).toBeNull();
    expect(shell.count('feedback_types')).toBe(1);
  });
});

describe('AboutWindow', () => {
  const emitUpdate = () =>
    act(async () => {
      window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: { event: 'update-changed', payload: null } }));
    });

  it('shows the version and the update control through its states', async () => {
    let status: unknown = null;
    shell.answers.set('update_status', () => {
      if (status === null) throw 'not yet';
      return status;
    });
    render(<AboutWindow />);
    expect(screen.getByTestId('about-version').textContent).toBe('…');
    await waitFor(() => expect(screen.getByTestId('about-version').textContent).toBe('0.2.0'));
    expect(screen.getByTestId('about-update').textContent).toBe('Development build');
    status = { state: 'idle' };
    await emitUpdate();
    await screen.findByRole('button', { name: 'Check for updates' });
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(shell.count('check_for_update')).toBe(1);
    status = { state: 'failed', message: 'Signature did not match' };
    await emitUpdate();
    await waitFor(() => expect(screen.getByTestId('about-update').textContent).toBe("Check for updates· Couldn't update"));
    expect(screen.getByText(/Couldn't update/).getAttribute('title')).toBe('Signature did not match');
    status = { state: 'installing', version: '0.3.0' };
    await emitUpdate();
    await waitFor(() => expect(screen.getByTestId('about-update').textContent).toBe('Installing v0.3.0…'));
    status = { state: 'ready', version: '0.3.0' };
    await emitUpdate();
    fireEvent.click(await screen.findByRole('button', { name: 'Restart to update to v0.3.0' }));
    expect(shell.count('restart_to_update')).toBe(1);
    fireEvent.click(screen.getByRole('button', { name: 'Privacy' }));
    expect(shell.calls.find(([n]) => n === 'open_site')?.[1]).toEqual({ page: 'privacy' });
  });

  it('has no site links without a product site', async () => {
    shell.answers.set('app_info', () => ({ version: '0.2.0', schemaVersion: 10, hasSite: false, hasFeedback: false }));
    render(<AboutWindow />);
    await waitFor(() => expect(screen.getByTestId('about-version').textContent).toBe('0.2.0'));
    expect(screen.queryByRole('button', { name: 'Website' })).toBeNull();
  });
});
