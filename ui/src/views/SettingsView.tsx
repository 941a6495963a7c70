// Every setting of the app: the Xero or team connection, the timer, activity tracking, privacy, help and
// diagnostics, with the version, the update control and Quit in the footer. The view keeps no settings of
// its own: each control shows the loaded state and changes it through a command, after which the state
// is read again.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { Button, MiniDots, Toggle, ViewHeader } from '../components/controls';
import { Icon } from '../components/icons';
import { acceleratorFromKeyEvent, formatShortcutSymbols, relativeTime, shortcutWords } from '../lib/format';
import { commands, errorText } from '../lib/invoke';
import type { AppActions, AppState, Dispatch, PreferenceKey, TeamStatus } from '../state/types';
import { updateStatusText, useUpdateStatus, type UpdateStatus } from '../state/updates';
import { AutoTrackSettings } from './AutoTrackSettings';
import { InlineAlert, OptionGroup, SettingsCard, SettingsRow, SettingsSection } from './settings-parts';

export const SAMPLER_EVERY_MS = 2000;

// --- texts ------------------------------------------------------------------------------------------

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function countsLine(state: Pick<AppState, 'projects' | 'lastSyncedAtMs'>, nowMs: number): string {
  const tasks = state.projects.reduce((sum, p) => sum + p.tasks.length, 0);
  const synced = state.lastSyncedAtMs === null ? 'not synced yet' : `synced ${relativeTime(nowMs - state.lastSyncedAtMs)}`;
  return [plural(state.projects.length, 'project'), plural(tasks, 'task'), synced].join(' · ');
}

// What a disconnect or leave would cost, or null when nothing would be lost.
export function disconnectWarning(state: Pick<AppState, 'timer' | 'unsynced'>, onTeam: boolean): string | null {
  const parts: string[] = [];
  if (state.timer) parts.push("You're clocked on. This clocks you off and keeps the time on this computer.");
  const n = state.unsynced.filter((e) => e.task !== null).length + (state.timer?.task ? 1 : 0);
  if (n > 0) {
    const what = n === 1 ? "1 entry isn't" : `${n} entries aren't`;
    const pronoun = n === 1 ? 'it' : 'they';
    const place = onTeam ? 'rejoin this team' : 'reconnect this organisation';
    parts.push(`${what} in Xero yet. Push first: afterwards ${pronoun} can't be sent until you ${place}.`);
  }
  return parts.length > 0 ? parts.join(' ') : null;
}

export function teamStatusNotice(team: TeamStatus): string | null {
  if (team.status === 'reconnect') return 'Your team admin needs to reconnect Xero. Your time is saved and sends after that.';
  if (team.status === 'signed_out') {
    return "You're no longer on this team. Your entries are saved. Leave the team here, then join again or connect your own Xero.";
  }
  if (!team.matched) return "Your admin hasn't matched you to a Xero user yet. Your time is saved and sends after that.";
  return null;
}

// --- the view ---------------------------------------------------------------------------------------

export interface SettingsViewProps {
  state: AppState;
  nowMs: number;
  version: string | null;
  hasSite: boolean;
  dispatch: Dispatch;
  actions: Pick<AppActions, 'changeShortcut' | 'chooseOrganisation' | 'addOrganisation' | 'refreshTeam'>;
  onAutoTrack: () => void;
  onBack?: () => void;
  nav?: ReactNode;
  inWindow: boolean;
}

interface SamplerWindow {
  atMs: number;
  appName: string;
  title: string;
  error: string | null;
}

interface SamplerStatus {
  idleSeconds: number | null;
  idleError: string | null;
  shortcutHits: number;
  windows: SamplerWindow[];
}

const linkButton = 'cursor-pointer text-[13px] font-medium text-tt-brand-ink underline underline-offset-2 disabled:cursor-default disabled:opacity-60';

export function SettingsView(props: SettingsViewProps) {
  const { state, dispatch, inWindow } = props;
  const [sampler, setSampler] = useState<SamplerStatus | null>(null);
  const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);

  // The diagnostics read while the view is shown, open panel or not; a failed read keeps the last one.
  useEffect(() => {
    let live = true;
    const load = () => {
      commands
        .spikeStatus()
        .then((answer) => live && answer && setSampler(answer as SamplerStatus))
        .catch(() => {});
    };
    load();
    const id = setInterval(load, SAMPLER_EVERY_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, []);

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="settings-view">
      {inWindow ? (
        <h2 className="m-0 shrink-0 px-1 pb-3 font-pixel text-[13px] font-normal text-tt-brand-ink">SETTINGS</h2>
      ) : (
        <ViewHeader title="SETTINGS" onBack={props.onBack ?? (() => {})} nav={props.nav} />
      )}
      <div className={`min-h-0 flex-1 overflow-y-auto pb-4 ${inWindow ? 'px-1' : 'px-3'}`}>
        <ConnectionSection {...props} />
        <TimerSection state={state} dispatch={dispatch} changeShortcut={props.actions.changeShortcut} />
        <AutoTrackSettings onReview={props.onAutoTrack} />
        <SettingsSection heading="PRIVACY">
          <SettingsCard>
            <SettingsRow
              title="Send crash reports"
              detail="Helps fix bugs. Never includes your entries, titles, Xero data or keys"
              control={
                <Toggle
                  on={state.crashReports}
                  label="Send crash reports"
                  onChange={(on) => dispatch({ type: 'setCrashReports', on })}
                />
              }
            />
          </SettingsCard>
        </SettingsSection>
        {props.hasSite && (
          <SettingsSection heading="HELP">
            <SettingsCard>
              <div className="flex items-center gap-3 px-3.5 py-3">
                <div className="min-w-0 flex-1">
                  <div className="text-sm font-semibold text-tt-ink">Help and support</div>
                  <div className="mt-0.5 text-xs text-tt-ink-muted">Guides, or email us about anything</div>
                </div>
                <Button onClick={() => void commands.openSite('help').catch(() => {})} className="!py-1.5 !text-[13px]">
                  Guides
                </Button>
                <Button onClick={() => void commands.openSite('support').catch(() => {})} className="!py-1.5 !text-[13px]">
                  Contact support
                </Button>
              </div>
            </SettingsCard>
          </SettingsSection>
        )}
        <button
          type="button"
          aria-expanded={diagnosticsOpen}
          onClick={() => setDiagnosticsOpen((o) => !o)}
          className="mt-5 flex w-full cursor-pointer items-center px-1 py-1.5 text-left"
        >
          <span className="font-pixel text-[11px] tracking-[1px] text-tt-ink-muted">DIAGNOSTICS</span>
          <span className="flex-1" />
          <span className="text-xs text-tt-ink-muted">{diagnosticsOpen ? 'Hide' : 'Show'}</span>
        </button>
        {diagnosticsOpen && (
          <DiagnosticsPanel sampler={sampler} onAutoTrack={props.onAutoTrack} onFirstRun={() => dispatch({ type: 'showConnect' })} />
        )}
      </div>
      <footer
        className={`flex shrink-0 items-center gap-3 border-tt-line bg-tt-bg-sunken px-3.5 py-2.5 text-xs ${
          inWindow ? 'mx-1 mb-4 rounded-[10px] border' : 'border-t'
        }`}
      >
        <span data-testid="settings-version" className="font-mono text-tt-ink-muted">
          v{props.version ?? '–'}
        </span>
        <UpdateControl />
        <span className="flex-1" />
        <Button onClick={() => void commands.quit().catch(() => {})} className="!py-1.5 !text-[13px]">
          Quit Ticktally
        </Button>
      </footer>
    </div>
  );
}

// --- connection -------------------------------------------------------------------------------------

function SyncButton({ state, dispatch }: { state: Pick<AppState, 'syncPhase'>; dispatch: Dispatch }) {
  const phase = state.syncPhase;
  return (
    <Button
      onClick={() => dispatch({ type: 'sync' })}
      disabled={phase === 'syncing'}
      aria-busy={phase === 'syncing' || undefined}
      className="!py-1.5 !text-[13px]"
    >
      {phase === 'syncing' ? (
        <>
          <MiniDots width={5} /> Syncing
        </>
      ) : phase === 'done' ? (
        <span className="inline-flex items-center gap-1.5 text-tt-ok">
          <span className="tt-pop inline-flex">
            <Icon name="check" size={14} strokeWidth={2.5} />
          </span>
          Synced
        </span>
      ) : (
        <>
          <Icon name="refresh" size={14} /> Sync now
        </>
      )}
    </Button>
  );
}

function OrganisationSelect({ state, chooseOrganisation }: {
  state: Pick<AppState, 'organisations' | 'tenantId'>; chooseOrganisation: AppActions['chooseOrganisation'];
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <div className="mt-2.5">
      <label className="flex items-center gap-2 text-[13px] text-tt-ink-muted">
        Organisation
        <select
          value={state.tenantId ?? ''}
          disabled={busy}
          onChange={(e) => {
            const tenantId = e.target.value;
            setBusy(true);
            void chooseOrganisation(tenantId).then((failure) => {
              setBusy(false);
              setError(failure);
            });
          }}
          className="min-w-0 flex-1 rounded-lg border border-tt-line bg-tt-bg px-2 py-1 text-sm text-tt-ink"
        >
          {state.organisations.map((o) => (
            <option key={o.tenantId} value={o.tenantId}>
              {o.name}
            </option>
          ))}
        </select>
        {busy && <MiniDots width={5} />}
      </label>
      <InlineAlert text={error} />
    </div>
  );
}

function AddOrganisation({ addOrganisation }: { addOrganisation: AppActions['addOrganisation'] }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <div className="mt-2">
      <button
        type="button"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          setError(null);
          void addOrganisation().then((failure) => {
            setBusy(false);
            setError(failure);
          });
        }}
        className={linkButton}
      >
        {busy ? 'Waiting for Xero in your browser…' : 'Add another organisation'}
      </button>
      <InlineAlert text={error} />
    </div>
  );
}

function Dot({ tone }: { tone: 'ok' | 'warn' | 'muted' }) {
  const colour = tone === 'ok' ? 'bg-tt-ok' : tone === 'warn' ? 'bg-tt-warn' : 'bg-tt-ink-muted/50';
  return <span aria-hidden="true" className={`mt-[6px] block size-2 shrink-0 rounded-full ${colour}`} />;
}

function ConnectionSection({ state, nowMs, dispatch, actions }: SettingsViewProps) {
  const [armed, setArmed] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const team = state.team;

  if (team) {
    const notice = teamStatusNotice(team);
    const warning = armed ? disconnectWarning(state, true) : null;
    return (
      <SettingsSection heading="TEAM">
        <SettingsCard>
          <div className="px-3.5 py-3">
            <div className="flex gap-2.5">
              <Dot tone={notice ? 'warn' : 'ok'} />
              <div className="min-w-0 flex-1">
                <div className="text-sm font-semibold text-tt-ink">{team.name}</div>
                <div className="text-xs text-tt-ink-muted">{team.email ?? team.memberName}</div>
                {notice && (
                  <p role="status" className="m-0 mt-1.5 text-xs text-tt-warn">
                    {notice}
                  </p>
                )}
                <div className="mt-1.5 text-xs text-tt-ink-muted">{countsLine(state, nowMs)}</div>
                <p className="m-0 mt-2 text-xs text-tt-ink-muted">
                  Your admin connected Xero for the team. Time goes through Ticktally's team service and lands in Xero
                  under your name.
                </p>
                <InlineAlert text={checkError} />
              </div>
            </div>
          </div>
        </SettingsCard>
        <div className="mt-2 flex flex-wrap items-center gap-2">
          <SyncButton state={state} dispatch={dispatch} />
          <Button
            disabled={checking}
            onClick={() => {
              setChecking(true);
              setCheckError(null);
              void actions.refreshTeam().then((failure) => {
                setChecking(false);
                setCheckError(failure);
              });
            }}
            className="!py-1.5 !text-[13px]"
          >
            {checking ? 'Checking…' : 'Check status'}
          </Button>
          <Button
            onClick={() => {
              if (!armed) {
                setArmed(true);
                return;
              }
              setArmed(false);
              dispatch({ type: 'disconnect' });
            }}
            className="!py-1.5 !text-[13px] !text-tt-warn"
          >
            {armed ? 'Leave? Tap again' : 'Leave team'}
          </Button>
        </div>
        <InlineAlert text={warning} />
        <button
          type="button"
          onClick={() => void commands.openTeamDashboard().catch(() => {})}
          className={`${linkButton} mt-2.5`}
        >
          Team admin? Manage the team in your browser
        </button>
      </SettingsSection>
    );
  }

  const connected = state.connection === 'connected';
  const warning = armed ? disconnectWarning(state, false) : null;
  const who = state.xeroEmail ?? state.xeroUserName;
  return (
    <SettingsSection heading="XERO">
      <SettingsCard>
        <div className="px-3.5 py-3">
          {connected ? (
            <div className="flex gap-2.5">
              <Dot tone="ok" />
              <div className="min-w-0 flex-1">
                <div className="text-sm font-semibold text-tt-ink">{state.orgName}</div>
                {who && <div className="text-xs text-tt-ink-muted">Connected as {who}</div>}
                <div className="mt-1.5 text-xs text-tt-ink-muted">{countsLine(state, nowMs)}</div>
                {state.organisations.length > 1 && (
                  <OrganisationSelect state={state} chooseOrganisation={actions.chooseOrganisation} />
                )}
                <AddOrganisation addOrganisation={actions.addOrganisation} />
              </div>
            </div>
          ) : (
            <div className="flex gap-2.5">
              <Dot tone="muted" />
              <div className="text-sm font-semibold text-tt-ink">Not connected</div>
            </div>
          )}
        </div>
      </SettingsCard>
      <div className="mt-2 flex flex-wrap items-center gap-2">
        {connected && <SyncButton state={state} dispatch={dispatch} />}
        {connected ? (
          <Button
            onClick={() => {
              if (!armed && disconnectWarning(state, false) !== null) {
                setArmed(true);
                return;
              }
              setArmed(false);
              dispatch({ type: 'disconnect' });
            }}
            className="!py-1.5 !text-[13px] !text-tt-warn"
          >
            {armed ? 'Disconnect? Tap again' : 'Disconnect'}
          </Button>
        ) : (
          <Button variant="primary" onClick={() => dispatch({ type: 'showConnect' })} className="!py-1.5 !text-[13px]">
            Connect to Xero
          </Button>
        )}
      </div>
      <InlineAlert text={warning} />
    </SettingsSection>
  );
}

// --- timer ------------------------------------------------------------------------------------------

const isMacAgent = () => typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

export function ShortcutRecorder({ shortcut, changeShortcut }: {
  shortcut: string; changeShortcut: AppActions['changeShortcut'];
}) {
  const [recording, setRecording] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = useRef(changeShortcut);
  change.current = changeShortcut;

  useEffect(() => {
    if (!recording) return;
    // While recording no other control sees a key.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        setRecording(false);
        return;
      }
      const accelerator = acceleratorFromKeyEvent(e, isMacAgent());
      if (accelerator === null) return;
      setRecording(false);
      void change.current(accelerator).then(setError);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recording]);

  const symbols = formatShortcutSymbols(shortcut);
  return (
    <SettingsRow
      title="Clock on / off shortcut"
      detail={recording ? 'Press the new keys · Esc to cancel' : 'Works from any app'}
      control={
        <button
          type="button"
          aria-pressed={recording}
          aria-label={recording ? 'Recording shortcut, press the new keys' : `Change shortcut, now ${shortcutWords(shortcut)}`}
          onClick={() => {
            setError(null);
            setRecording((r) => !r);
          }}
          className={`flex min-w-[76px] cursor-pointer items-center justify-center rounded-md border bg-tt-bg px-2 py-1 font-mono text-[13px] text-tt-ink ${
            recording ? 'border-tt-focus ring-2 ring-tt-focus/30' : 'border-tt-line'
          }`}
        >
          {recording ? '…' : [...symbols].map((c, i) => <span key={i}>{c}</span>)}
        </button>
      }
    >
      <InlineAlert text={error} />
    </SettingsRow>
  );
}

const ROUNDING = [
  { value: null, text: 'Off' },
  { value: 6, text: '6 min' },
  { value: 15, text: '15 min' },
  { value: 30, text: '30 min' },
] as const;
const IDLE = [5, 10, 15, 30].map((n) => ({ value: n, text: `${n} min` }));

const PREFERENCES: { key: PreferenceKey; title: string; detail: string }[] = [
  { key: 'showElapsed', title: 'Show time in the tray', detail: 'H:MM next to the icon while clocked on' },
  { key: 'countUnpushed', title: 'Show unpushed count in the tray', detail: '↑ and the number of entries not in Xero yet, next to the icon' },
  { key: 'openAtLogin', title: 'Open at login', detail: 'Starts quietly in the tray' },
];

function TimerSection({ state, dispatch, changeShortcut }: {
  state: AppState; dispatch: Dispatch; changeShortcut: AppActions['changeShortcut'];
}) {
  return (
    <SettingsSection heading="TIMER">
      <SettingsCard>
        <ShortcutRecorder shortcut={state.shortcut} changeShortcut={changeShortcut} />
        <SettingsRow
          title="Push when I clock off"
          detail="Entries without a task wait until they have one"
          control={
            <Toggle on={state.autoPush} label="Push when I clock off" onChange={(on) => dispatch({ type: 'setAutoPush', on })} />
          }
        />
        <SettingsRow title="Round entries when pushing" detail="Raw time is always kept">
          <OptionGroup<number | null>
            label="Rounding"
            options={ROUNDING}
            value={state.roundingMinutes}
            onChange={(minutes) => dispatch({ type: 'setRounding', minutes })}
          />
        </SettingsRow>
        <SettingsRow
          title="Ask about idle time"
          detail={
            state.idleMinutes === null
              ? 'Off: time away counts as work'
              : `After ${state.idleMinutes} min away: keep, drop or split`
          }
          control={
            <Toggle
              on={state.idleMinutes !== null}
              label="Ask about idle time"
              onChange={(on) => dispatch({ type: 'setIdleMinutes', minutes: on ? 10 : null })}
            />
          }
        >
          {state.idleMinutes !== null && (
            <OptionGroup<number>
              label="Idle after"
              options={IDLE}
              value={state.idleMinutes}
              onChange={(minutes) => dispatch({ type: 'setIdleMinutes', minutes })}
            />
          )}
        </SettingsRow>
        {PREFERENCES.map((p) => (
          <SettingsRow
            key={p.key}
            title={p.title}
            detail={p.detail}
            control={
              <Toggle
                on={state.preferences[p.key]}
                label={p.title}
                onChange={(value) => dispatch({ type: 'setPreference', key: p.key, value })}
              />
            }
          />
        ))}
      </SettingsCard>
    </SettingsSection>
  );
}

// --- diagnostics ------------------------------------------------------------------------------------

// Made when the panel first shows, not when the page loads (the locale data is only needed here).
let timeFormat: Intl.DateTimeFormat | null = null;
function sampleTime(ms: number): string {
  timeFormat ??= new Intl.DateTimeFormat('en-AU', { timeStyle: 'medium' });
  return timeFormat.format(new Date(ms));
}

function DiagnosticsPanel({ sampler, onAutoTrack, onFirstRun }: {
  sampler: SamplerStatus | null; onAutoTrack: () => void; onFirstRun: () => void;
}) {
  const [output, setOutput] = useState<string | null>(null);
  const [repoOpen, setRepoOpen] = useState(false);
  const [repo, setRepo] = useState('');
  const windows = (sampler?.windows ?? []).slice(0, 6);

  const runReport = async (work: () => Promise<string>) => {
    setOutput('Working…');
    try {
      setOutput(await work());
    } catch (reason) {
      setOutput(`Error: ${errorText(reason)}`);
    }
  };
  const readRepo = (e: FormEvent) => {
    e.preventDefault();
    void runReport(async () => {
      const commits = (await commands.spikeGitCommits(repo, 24)) as { id: string; summary: string }[] | null;
      const list = commits ?? [];
      return list.length === 0 ? 'No commits' : list.map((c) => `${c.id.slice(0, 7)} ${c.summary}`).join('\n');
    });
  };
  const idle =
    sampler?.idleSeconds !== null && sampler?.idleSeconds !== undefined
      ? `${sampler.idleSeconds}s`
      : (sampler?.idleError ?? '…');
  const small = 'cursor-pointer rounded-md border border-tt-line bg-tt-bg px-2 py-1 text-xs text-tt-ink hover:border-tt-focus';

  return (
    <div data-testid="diagnostics" className="mt-1 rounded-[10px] border border-dashed border-tt-line bg-tt-surface px-3.5 py-3 text-xs">
      <div className="text-tt-ink-muted">Active window (every 3s)</div>
      <pre className="mt-1 overflow-x-auto rounded-md bg-tt-code px-2 py-1.5 font-mono text-[11px] whitespace-pre text-tt-ink">
        {windows.length === 0
          ? 'No samples yet'
          : windows
              .map((w) => `${sampleTime(w.atMs)}  ${w.error ?? `${w.appName} — ${w.title || '(no title)'}`}`)
              .join('\n')}
      </pre>
      <dl className="m-0 mt-2 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
        <dt className="text-tt-ink-muted">Idle for</dt>
        <dd className="m-0 font-mono text-tt-ink">{idle}</dd>
        <dt className="text-tt-ink-muted">Shortcut presses</dt>
        <dd className="m-0 font-mono text-tt-ink">{sampler?.shortcutHits ?? 0}</dd>
      </dl>
      <div className="mt-2.5 flex flex-wrap gap-1.5">
        <button type="button" className={small} onClick={() => { setRepoOpen((o) => !o); setRepo(''); }}>
          Git: last 24h
        </button>
        <button
          type="button"
          className={small}
          onClick={() =>
            void runReport(async () => {
              const r = (await commands.spikeXeroForceRefresh()) as { rotated: boolean; persisted: boolean };
              return `Refreshed. Rotated: ${String(r?.rotated)}, persisted: ${String(r?.persisted)}`;
            })
          }
        >
          Force token refresh
        </button>
        <button type="button" className={small} onClick={onAutoTrack}>
          Preview Auto-tally
        </button>
        <button type="button" className={small} onClick={onFirstRun}>
          Preview first run
        </button>
      </div>
      {repoOpen && (
        <form onSubmit={readRepo} className="mt-2 flex gap-1.5">
          <input
            autoFocus
            type="text"
            value={repo}
            onChange={(e) => setRepo(e.target.value)}
            placeholder="/absolute/path/to/repo"
            className="min-w-0 flex-1 rounded-md border border-tt-line bg-tt-bg px-2 py-1 font-mono text-xs text-tt-ink"
          />
          <button type="submit" className={small}>
            Read
          </button>
        </form>
      )}
      {output !== null && (
        <pre data-testid="diagnostics-output" className="mt-2 max-h-40 overflow-y-auto rounded-md bg-tt-code px-2 py-1.5 font-mono text-[11px] whitespace-pre-wrap text-tt-ink">
          {output}
        </pre>
      )}
    </div>
  );
}

// --- updates ----------------------------------------------------------------------------------------

export function UpdateControlView({ status }: { status: UpdateStatus | null }) {
  const text = updateStatusText(status);
  if (status?.state === 'ready') {
    return (
      <Button variant="primary" title={`v${status.version} is installed`} onClick={() => void commands.restartToUpdate().catch(() => {})} className="!py-1 !text-xs">
        Restart to update
      </Button>
    );
  }
  if (status?.state === 'checking' || status?.state === 'installing') {
    return <span className="text-tt-ink-muted">{text?.text}</span>;
  }
  const off = status === null || status.state === 'off';
  return (
    <span className="flex items-center gap-1.5 text-tt-ink-muted">
      <button
        type="button"
        disabled={off}
        title={off ? "Development builds don't update themselves" : undefined}
        onClick={() => void commands.checkForUpdate().catch(() => {})}
        className="cursor-pointer text-tt-ink underline underline-offset-2 disabled:cursor-default disabled:text-tt-ink-muted disabled:no-underline"
      >
        Check for updates
      </button>
      {text && <span title={text.tooltip}>{text.text}</span>}
    </span>
  );
}

function UpdateControl() {
  return <UpdateControlView status={useUpdateStatus()} />;
}
