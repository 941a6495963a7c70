// Joining a team whose admin already connected Xero: by invite code, or by signing in with Xero.
import { useEffect, useState, type FormEvent } from 'react';
import { Button } from './controls';
import type { JoinXeroResult, TeamChoice } from './picker-model';

// An invite code is twelve letters and digits; dashes, spaces and the like don't count.
export function isCompleteCode(code: string): boolean {
  return code.replace(/[^a-z0-9]/gi, '').length === 12;
}

export interface TeamJoinFormProps {
  onJoinTeamCode: (code: string) => Promise<string | null>;
  onJoinTeamXero: (teamId: string | null) => Promise<JoinXeroResult>;
  // The warning that blocks joining (a running timer, unpushed entries), or null; its failure is ignored.
  checkJoin: () => Promise<string | null>;
  onBack: () => void;
}

const link =
  'cursor-pointer bg-transparent p-0 text-sm text-tt-brand-ink underline underline-offset-2 disabled:cursor-not-allowed disabled:opacity-60';

export function TeamJoinForm({ onJoinTeamCode, onJoinTeamXero, checkJoin, onBack }: TeamJoinFormProps) {
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState<null | 'code' | 'xero'>(null);
  const [error, setError] = useState<string | null>(null);
  const [choices, setChoices] = useState<TeamChoice[]>([]);
  const [warning, setWarning] = useState<string | null>(null);

  // Asked once per opening of the form; a later answer for a closed form is dropped.
  const [check] = useState(() => checkJoin);
  useEffect(() => {
    let open = true;
    check().then(
      (text) => {
        if (open) setWarning(text);
      },
      () => {},
    );
    return () => {
      open = false;
    };
  }, [check]);

  const joinXero = async (teamId: string | null) => {
    setBusy('xero');
    setCode('');
    setError(null);
    const answer = await onJoinTeamXero(teamId);
    setBusy(null);
    setError(answer.error);
    setChoices(answer.choose);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (warning !== null || busy !== null || !isCompleteCode(code)) return;
    setBusy('code');
    setError(null);
    const answer = await onJoinTeamCode(code);
    setError(answer);
    setBusy(null);
  };

  if (choices.length > 0) {
    const one = choices.length === 1;
    return (
      <div className="flex flex-col gap-3 text-sm">
        <p className="m-0">
          {one
            ? 'Is this your team? Only join a team you expect: your time will be filed in its Xero.'
            : "You're on more than one team. Which one is this computer for?"}
        </p>
        {choices.map((team) => (
          <Button key={team.id} className="w-full" disabled={busy !== null} onClick={() => void joinXero(team.id)}>
            {one ? `Join ${team.name}` : team.name}
          </Button>
        ))}
        <p className="m-0 text-xs text-tt-ink-muted">Xero asks you to sign in once more.</p>
        <button type="button" className={`${link} self-center`} onClick={() => setChoices([])}>
          {one ? 'Not my team' : 'Back'}
        </button>
      </div>
    );
  }

  const alert = warning ?? error;
  return (
    <form className="flex flex-col gap-3 text-sm" onSubmit={(e) => void submit(e)}>
      <p className="m-0">Your team admin connected Xero for everyone. Enter the invite code they sent you.</p>
      <label className="flex flex-col">
        <span className="sr-only">Invite code</span>
        <input
          type="text"
          value={code}
          placeholder="ABCD-EFGH-JKLM"
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => setCode(e.target.value)}
          className="rounded-lg border border-tt-line bg-tt-surface px-3 py-2.5 text-center font-mono text-[15px] tracking-[2px] text-tt-ink uppercase outline-none focus:border-tt-focus"
        />
      </label>
      {alert !== null && (
        <div
          role="alert"
          className="rounded-lg border border-tt-warn/40 bg-tt-surface px-3 py-2 break-words text-tt-warn"
        >
          {alert}
        </div>
      )}
      <Button
        type="submit"
        variant="primary"
        className="w-full"
        disabled={warning !== null || busy !== null || !isCompleteCode(code)}
      >
        {busy === 'code' ? 'Joining…' : 'Join team'}
      </Button>
      <button
        type="button"
        className={`${link} self-center`}
        disabled={warning !== null || busy !== null}
        onClick={() => void joinXero(null)}
      >
        {busy === 'xero' ? 'Waiting for Xero…' : 'No code? Sign in with Xero instead'}
      </button>
      <button type="button" className={`${link} self-center`} onClick={onBack}>
        Back
      </button>
      <p className="m-0 text-center text-xs text-tt-ink-muted">
        Signing in with Xero only shares your name and email. It doesn't need permission to connect apps.
      </p>
    </form>
  );
}
