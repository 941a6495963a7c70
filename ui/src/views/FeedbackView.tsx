// The workspace's Feedback section: a bug report or a wish, sent to the feedback board.
import { useEffect, useState, type FormEvent } from 'react';
import { Button } from '../components/controls';
import { commands, errorText } from '../lib/invoke';
import type { AppState } from '../state/types';

export interface PostType {
  slug: string;
  name: string;
}

export const TITLE_MAX = 200;
export const DETAILS_MAX = 4800;

export function canSend(title: string, details: string, sending: boolean): boolean {
  return !sending && title.trim() !== '' && details.trim().length >= 10;
}

const field =
  'w-full rounded-lg border border-tt-line bg-tt-surface px-3 py-2 text-sm text-tt-ink outline-none placeholder:text-tt-ink-muted/70 focus:border-tt-focus focus:ring-2 focus:ring-tt-focus/30';

export function FeedbackView({ state, available, version }: {
  state: Pick<AppState, 'xeroEmail'>; available: boolean; version: string | null;
}) {
  const [types, setTypes] = useState<PostType[]>([]);
  const [kind, setKind] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [details, setDetails] = useState('');
  const [email, setEmail] = useState(() => state.xeroEmail ?? '');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);

  useEffect(() => {
    if (!available) return;
    let live = true;
    commands
      .feedbackTypes()
      .then((answer) => {
        if (!live || !Array.isArray(answer)) return;
        const list = answer as PostType[];
        setTypes(list);
        setKind((k) => k ?? list[0]?.slug ?? null);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [available]);

  const send = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!canSend(title, details, sending)) return;
    setSending(true);
    setError(null);
    const trimmed = email.trim();
    try {
      await commands.sendFeedback(kind, title, details, trimmed === '' ? null : trimmed);
      setSent(true);
      setTitle('');
      setDetails('');
    } catch (reason) {
      setError(errorText(reason));
    }
    setSending(false);
  };

  let body;
  if (!available) {
    body = (
      <div className="rounded-[10px] border border-tt-line bg-tt-surface px-4 py-3 text-sm text-tt-ink-muted">
        Feedback isn't set up in this build yet.
      </div>
    );
  } else if (sent) {
    const to = email.trim();
    body = (
      <div role="status" className="rounded-[10px] border border-tt-line bg-tt-surface px-4 py-3.5 text-sm">
        <div className="font-semibold text-tt-ink">Thanks, that's sent.</div>
        <div className="mt-1 text-tt-ink-muted">
          {to !== '' ? `We'll reply to ${to} if we need more.` : "Add your email next time if you'd like a reply."}
        </div>
        <button
          type="button"
          onClick={() => setSent(false)}
          className="mt-2 cursor-pointer text-[13px] font-medium text-tt-brand-ink underline underline-offset-2"
        >
          Send more
        </button>
      </div>
    );
  } else {
    body = (
      <form onSubmit={(e) => void send(e)} className="flex flex-col gap-4">
        {types.length > 0 && (
          <div role="group" aria-label="Kind of feedback" className="flex flex-wrap gap-2">
            {types.map((t) => (
              <button
                key={t.slug}
                type="button"
                aria-pressed={kind === t.slug}
                onClick={() => setKind(t.slug)}
                className={`cursor-pointer rounded-full px-3.5 py-1.5 text-[13px] font-medium ${
                  kind === t.slug
                    ? 'bg-tt-teal text-tt-teal-ink shadow-[0_2px_0_var(--tt-teal-shadow)]'
                    : 'border border-tt-line bg-tt-surface text-tt-ink hover:border-tt-focus'
                }`}
              >
                {t.name}
              </button>
            ))}
          </div>
        )}
        <label className="flex flex-col gap-1.5 text-[13px] font-medium text-tt-ink">
          Title
          <input
            type="text"
            maxLength={TITLE_MAX}
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            placeholder="e.g. Timer stops after sleep"
            className={field}
          />
        </label>
        <label className="flex flex-col gap-1.5 text-[13px] font-medium text-tt-ink">
          Details
          <textarea
            rows={6}
            maxLength={DETAILS_MAX}
            value={details}
            onChange={(e) => setDetails(e.target.value)}
            placeholder="What happened, and what did you expect?"
            className={`${field} resize-y`}
          />
        </label>
        <label className="flex flex-col gap-1.5 text-[13px] font-medium text-tt-ink">
          Email (optional, so we can reply)
          <input
            type="email"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            placeholder="you@example.com"
            className={field}
          />
        </label>
        <p className="m-0 text-xs text-tt-ink-muted">
          Sent with your app version{version ? ` (${version})` : ''} and Linux distribution and version. Never your entries or
          Xero data.
        </p>
        {error !== null && (
          <p role="alert" className="m-0 text-[13px] text-tt-warn">
            {error}
          </p>
        )}
        <div>
          <Button type="submit" variant="primary" disabled={!canSend(title, details, sending)}>
            {sending ? 'Sending…' : 'Send feedback'}
          </Button>
        </div>
      </form>
    );
  }

  return (
    <div className="flex flex-col gap-3">
      <h2 className="m-0 font-pixel text-[13px] font-normal text-tt-brand-ink">FEEDBACK</h2>
      <p className="m-0 text-sm text-tt-ink-muted">Found a bug or want something added? Tell us here. We read every one.</p>
      {body}
    </div>
  );
}
