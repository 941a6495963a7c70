// The lines the review shows around its list: the request to read window titles, a failed operation until
// dismissed, the planner's notes about the day, an empty day and what the planner left out.
import { useState } from 'react';
import { Button } from '../../components/controls';
import { Icon } from '../../components/icons';
import { hoursMinutes } from '../../lib/format';
import { commands, type ReviewDay } from '../../lib/invoke';
import { requestScreenRecording } from '../../state/tracking';

// Shown while titles are wanted but not allowed, until "Apps only". Once asked, it also offers System
// Settings, where a refusal can be undone.
export function TitlesPrompt({ needed, onGranted }: { needed: boolean; onGranted: () => Promise<void> }) {
  const [appsOnly, setAppsOnly] = useState(false);
  const [asked, setAsked] = useState(false);

  const allowTitles = async () => {
    const granted = await requestScreenRecording();
    setAsked(true);
    if (granted) await onGranted();
  };

  if (!needed || appsOnly) return null;
  return (
    <section className="rounded-[10px] border border-tt-line bg-tt-surface p-3 text-sm">
      <div className="font-semibold text-tt-ink">Let Ticktally read window titles?</div>
      <p className="mt-1 mb-2 text-xs text-tt-ink-muted">
        Titles tell your projects apart, like which repo an editor has open. The system calls this Screen Recording, but
        Ticktally never records your screen. Titles stay on this computer. Without it, Ticktally tracks app names only.
      </p>
      <div className="flex flex-wrap gap-2">
        <Button variant="teal" className="px-3 py-1.5 text-xs" onClick={() => void allowTitles()}>
          Allow window titles
        </Button>
        {asked && (
          <Button className="px-3 py-1.5 text-xs" onClick={() => void commands.openScreenRecordingSettings().catch(() => {})}>
            Open System Settings
          </Button>
        )}
        <Button className="px-3 py-1.5 text-xs" onClick={() => setAppsOnly(true)}>
          Apps only
        </Button>
      </div>
    </section>
  );
}

export function DayNotices({ error, notes, onDismiss }: { error: string | null; notes: readonly string[]; onDismiss: () => void }) {
  return (
    <>
      {error !== null && (
        <div role="alert" className="flex items-start gap-2 text-xs text-tt-warn">
          <span className="min-w-0 flex-1 break-words">{error}</span>
          <button type="button" onClick={onDismiss} className="shrink-0 cursor-pointer font-semibold underline underline-offset-2">
            Dismiss
          </button>
        </div>
      )}
      {notes.map((note, i) => (
        <p key={i} role="status" className="m-0 text-xs text-tt-warn">
          {note}
        </p>
      ))}
    </>
  );
}

export function EmptyDay({ watching }: { watching: boolean }) {
  return (
    <p className="m-0 text-sm text-tt-ink-muted">
      {watching
        ? 'Nothing to review yet. Drafts appear here as Ticktally sees you work.'
        : 'Watching is paused. Turn it on to get drafts from your day.'}
    </p>
  );
}

export function LeftOut({ leftOut }: { leftOut: NonNullable<ReviewDay['leftOut']> }) {
  if (leftOut.length === 0) return null;
  const ms = leftOut.reduce((sum, l) => sum + l.ms, 0);
  return (
    <p className="m-0 flex items-center gap-1.5 text-xs text-tt-ink-muted">
      <Icon name="noEntry" size={12} />
      {`${hoursMinutes(Math.round(ms / 60_000))} left out: ${leftOut.map((l) => l.reason).join(', ')}`}
    </p>
  );
}
