// The activity-tracking part of the settings: watching and its schedule, git repositories, apps never
// tracked, calendars and AI descriptions. Every change is a command, after which the status is read again.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { Toggle } from '../components/controls';
import { Icon } from '../components/icons';
import { homePath, hoursMinutes } from '../lib/format';
import { commands, type AiSettings, type Schedule, type TrackingSettings, type TrackingStatus } from '../lib/invoke';
import { requestScreenRecording, useTrackingStatus } from '../state/tracking';
import { describeSchedule, formatMinuteOfDay, parseMinuteOfDay } from './review/schedule';
import { SettingsCard, SettingsRow, SettingsSection } from './settings-parts';

const DEFAULT_AI: AiSettings = { on: false, ownKey: false, model: 'haiku', onClockOff: false };
const DAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
const MODELS = [
  { value: 'haiku', text: 'Claude Haiku 5.5 · fast, lowest cost' },
  { value: 'sonnet', text: 'Claude Sonnet 5.5 · balanced' },
  { value: 'opus', text: 'Claude Opus 5.5 · most capable' },
];

const field =
  'min-w-0 flex-1 rounded-md border border-tt-line bg-tt-bg px-2 py-1 text-[13px] text-tt-ink outline-none placeholder:text-tt-ink-muted/70 focus:border-tt-focus';
const smallButton =
  'cursor-pointer rounded-md border border-tt-line bg-tt-bg px-2.5 py-1 text-[13px] text-tt-ink hover:border-tt-focus disabled:cursor-default disabled:opacity-50';
const link = 'cursor-pointer text-[13px] font-medium text-tt-brand-ink underline-offset-2 hover:underline disabled:cursor-default disabled:opacity-50';

// The folder name and its parent, as the repository list shows them.
export function repoParts(path: string): { name: string; parent: string; shown: string } {
  const shown = homePath(path);
  const cut = Math.max(shown.lastIndexOf('/'), shown.lastIndexOf('\\'));
  const name = cut === -1 || cut === shown.length - 1 ? shown : shown.slice(cut + 1);
  const parent = cut > 0 ? shown.slice(0, cut) : '';
  return { name, parent, shown };
}

// The skip list after a calendar is ticked (taken out) or unticked (added at the end).
export function skipAfter(skip: readonly string[], id: string, on: boolean): string[] {
  const rest = skip.filter((s) => s !== id);
  return on ? rest : [...rest, id];
}

export function AutoTrackSettings({ onReview }: { onReview: () => void }) {
  const { status, error, run, saveSettings } = useTrackingStatus();
  const [repoInput, setRepoInput] = useState('');
  const [reposExpanded, setReposExpanded] = useState(false);
  const [keyInput, setKeyInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const settings = status?.settings ?? null;
  const ai = settings?.ai ?? DEFAULT_AI;
  const save = (changes: Partial<TrackingSettings>) => void saveSettings(changes);

  const runWithMessage = async (action: (() => Promise<unknown>) | null, success: string | null) => {
    setBusy(true);
    const failure = action ? await run(action) : null;
    setBusy(false);
    setMessage(failure ?? success);
    return failure;
  };

  const allowTitles = async () => {
    const granted = await requestScreenRecording();
    if (!granted) await commands.openScreenRecordingSettings().catch(() => {});
    await run(async () => {});
  };

  const addRepo = async (e: FormEvent) => {
    e.preventDefault();
    const failure = await runWithMessage(() => commands.addRepo(repoInput), null);
    if (failure === null) {
      setRepoInput('');
      setReposExpanded(true);
    }
  };

  const saveKey = async (e: FormEvent) => {
    e.preventDefault();
    const failure = await runWithMessage(() => commands.setAiKey(keyInput), 'Key saved.');
    if (failure === null) setKeyInput('');
  };

  const line = message ?? error;

  return (
    <SettingsSection
      heading={
        <div className="flex items-center">
          <h3 className="m-0 font-pixel text-[11px] font-normal tracking-[1px] text-tt-ink-muted">AUTO-TALLY</h3>
          <span className="flex-1" />
          <button type="button" onClick={onReview} className={link}>
            Open review ›
          </button>
        </div>
      }
    >
      <SettingsCard>
        <SettingsRow
          title="Watch activity"
          detail="Suggests entries from apps and windows"
          control={<Toggle on={settings?.watching ?? true} label="Watch activity" onChange={(watching) => save({ watching })} />}
        />
        {settings && <ScheduleRows schedule={settings.schedule} onSave={(schedule) => save({ schedule })} />}
        <SettingsRow
          title="Use git commits"
          detail="Adds your commits from registered repos to drafts"
          control={<Toggle on={settings?.useGit ?? true} label="Use git commits" onChange={(useGit) => save({ useGit })} />}
        />
        {status?.screenRecording ? (
          <SettingsRow
            title="Window titles"
            detail={settings?.readTitles ?? true ? 'Tells projects apart, like which repo is open' : 'Paused: app names only'}
            control={
              <Toggle on={settings?.readTitles ?? true} label="Read window titles" onChange={(readTitles) => save({ readTitles })} />
            }
          />
        ) : (
          <SettingsRow
            title="Window titles"
            detail="The system's Screen Recording; without it, app names only"
            control={
              <button type="button" onClick={() => void allowTitles()} className={smallButton}>
                Allow
              </button>
            }
          />
        )}

        <div className="border-t border-tt-line-soft px-3.5 py-3">
          <div className="flex items-center">
            <span className="text-sm text-tt-ink">Git repositories</span>
            <span className="flex-1" />
            <button
              type="button"
              disabled={busy}
              className={link}
              onClick={() => {
                setReposExpanded(true);
                void runWithMessage(() => commands.scanRepos(), 'Scanned your code folders.');
              }}
            >
              Find repos
            </button>
          </div>
          {(status?.repos.length ?? 0) > 0 && (
            <div className="mt-2">
              <ExpandToggle expanded={reposExpanded} onToggle={() => setReposExpanded((x) => !x)}>
                {reposExpanded ? 'Hide repositories' : 'Show repositories'} · {status?.repos.length}
              </ExpandToggle>
              {reposExpanded && (
                <ul className="m-0 mt-1.5 list-none p-0">
                  {status?.repos.map((repo) => {
                    const parts = repoParts(repo.path);
                    return (
                      <li key={repo.path} title={parts.shown} className="flex items-center gap-2 py-1 text-[13px]">
                        <span aria-hidden="true" className="text-tt-ink-muted">⎇</span>
                        <span className="font-mono text-tt-ink">{parts.name}</span>
                        <span className="min-w-0 flex-1 truncate text-xs text-tt-ink-muted">{parts.parent}</span>
                        <RemoveButton
                          label={`Remove ${repo.path}`}
                          disabled={busy}
                          onClick={() => void runWithMessage(() => commands.removeRepo(repo.path), null)}
                        />
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          )}
          <AddForm
            label="Repository folder"
            placeholder="~/repos/project"
            value={repoInput}
            onChange={setRepoInput}
            onSubmit={addRepo}
            busy={busy}
          />
        </div>

        <div className="border-t border-tt-line-soft px-3.5 py-3">
          <div className="text-sm text-tt-ink">Never track</div>
          <div className="mt-0.5 text-xs text-tt-ink-muted">Time in these apps is left out</div>
          {settings && status && (
            <NeverTrackPicker apps={settings.neverTrack} seen={status.seenApps} onChange={(neverTrack) => save({ neverTrack })} />
          )}
        </div>

        <CalendarSettings
          settings={settings}
          macAccess={status?.calendar.macAccess ?? null}
          calendars={status?.calendar.calendars ?? []}
          busy={busy}
          save={save}
          runWithMessage={runWithMessage}
        />

        <SettingsRow
          title="AI descriptions"
          detail="Sends app names, window titles, commits and meeting names to Anthropic's Claude, only when you ask (or on clock off, below). Never Xero data."
          control={<Toggle on={ai.on} label="Use AI for descriptions" onChange={(on) => save({ ai: { ...ai, on } })} />}
        />
        {ai.on && (
          <>
            <SettingsRow
              title="Write on clock off"
              detail="For timer entries long enough to bill with no description, written from your commits and window titles"
              control={<Toggle on={ai.onClockOff} label="Write on clock off" onChange={(onClockOff) => save({ ai: { ...ai, onClockOff } })} />}
            />
            <SettingsRow
              title="Use my own API key"
              detail={
                ai.ownKey
                  ? 'Sent from this computer straight to Anthropic with your key, billed to your Anthropic account'
                  : "Sent to Anthropic through Ticktally's AI service"
              }
              control={<Toggle on={ai.ownKey} label="Use my own API key" onChange={(ownKey) => save({ ai: { ...ai, ownKey } })} />}
            />
            {ai.ownKey && (
              <div className="flex flex-col gap-2 border-t border-tt-line-soft px-3.5 py-3 text-[13px]">
                <label className="flex items-center gap-2 text-tt-ink">
                  <span className="w-12 shrink-0">Model</span>
                  <select
                    aria-label="AI model"
                    value={ai.model}
                    onChange={(e) => save({ ai: { ...ai, model: e.target.value } })}
                    className="min-w-0 flex-1 rounded-md border border-tt-line bg-tt-bg px-2 py-1 text-[13px] text-tt-ink"
                  >
                    {MODELS.map((m) => (
                      <option key={m.value} value={m.value}>
                        {m.text}
                      </option>
                    ))}
                  </select>
                </label>
                {status?.aiKeyTail ? (
                  <div className="flex items-center gap-2 text-tt-ink">
                    <span className="w-12 shrink-0">Key</span>
                    <span data-testid="ai-key" className="font-mono">
                      ••••{status.aiKeyTail}
                    </span>
                    <span className="flex-1" />
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => void runWithMessage(() => commands.setAiKey(''), 'Key removed.')}
                      className={`${smallButton} !text-tt-warn`}
                    >
                      Remove
                    </button>
                  </div>
                ) : (
                  <form onSubmit={(e) => void saveKey(e)} className="flex gap-1.5">
                    <input
                      type="password"
                      aria-label="Anthropic API key"
                      autoComplete="off"
                      placeholder="sk-ant-…"
                      value={keyInput}
                      onChange={(e) => setKeyInput(e.target.value)}
                      className={`${field} font-mono`}
                    />
                    <button type="submit" disabled={busy || keyInput.trim() === ''} className={smallButton}>
                      Save
                    </button>
                  </form>
                )}
              </div>
            )}
          </>
        )}
        {line !== null && (
          <p role="status" data-testid="tracking-message" className="m-0 border-t border-tt-line-soft px-3.5 py-2.5 text-xs text-tt-ink-muted">
            {line}
          </p>
        )}
      </SettingsCard>
    </SettingsSection>
  );
}

// --- list parts -----------------------------------------------------------------------------------

// The row's × that takes a repository or a calendar link off its list.
function RemoveButton({ label, disabled, onClick }: { label: string; disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className="flex size-6 cursor-pointer items-center justify-center rounded text-tt-ink-muted hover:bg-tt-bg hover:text-tt-warn"
    >
      <Icon name="cross" size={12} />
    </button>
  );
}

// The one-line form under a list that adds what is typed: a repository folder or a calendar link.
function AddForm({ label, placeholder, autoComplete, value, onChange, onSubmit, busy }: {
  label: string;
  placeholder: string;
  autoComplete?: string;
  value: string;
  onChange: (value: string) => void;
  onSubmit: (e: FormEvent) => Promise<void>;
  busy: boolean;
}) {
  return (
    <form onSubmit={(e) => void onSubmit(e)} className="mt-2 flex gap-1.5">
      <input
        type="text"
        aria-label={label}
        autoComplete={autoComplete}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className={`${field} font-mono`}
      />
      <button type="submit" disabled={busy || value.trim() === ''} className={smallButton}>
        Add
      </button>
    </form>
  );
}

// The chevron that folds a list open or shut, with the count beside it.
function ExpandToggle({ expanded, onToggle, children }: { expanded: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-expanded={expanded}
      onClick={onToggle}
      className="flex cursor-pointer items-center gap-1 text-xs text-tt-ink-muted hover:text-tt-ink"
    >
      <span className={`inline-flex transition-transform ${expanded ? '' : '-rotate-90'}`}>
        <Icon name="chevronDown" size={12} />
      </span>
      {children}
    </button>
  );
}

// --- schedule ---------------------------------------------------------------------------------------

function MinuteInput({ label, value, onSave }: { label: string; value: number; onSave: (minute: number) => void }) {
  const [text, setText] = useState(formatMinuteOfDay(value));
  return (
    <input
      type="text"
      aria-label={label}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => {
        const minute = parseMinuteOfDay(text.trim());
        if (minute !== null && minute !== value) onSave(minute);
        else setText(formatMinuteOfDay(value));
      }}
      onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
      className="w-[58px] rounded-md border border-tt-line bg-tt-bg px-1.5 py-1 text-center font-mono text-[13px] text-tt-ink"
    />
  );
}

export function ScheduleRows({ schedule, onSave }: { schedule: Schedule; onSave: (schedule: Schedule) => void }) {
  return (
    <SettingsRow
      title="Only at set times"
      detail={schedule.on ? describeSchedule(schedule) : 'Watches whenever Ticktally is running'}
      control={<Toggle on={schedule.on} label="Only at set times" onChange={(on) => onSave({ ...schedule, on })} />}
    >
      {schedule.on && (
        <div className="mt-2.5 flex flex-wrap items-center gap-3">
          <div role="group" aria-label="Days" className="flex gap-1">
            {DAY_NAMES.map((name, i) => {
              const on = schedule.days[i] === true;
              return (
                <button
                  key={name}
                  type="button"
                  aria-label={name}
                  aria-pressed={on}
                  onClick={() => onSave({ ...schedule, days: schedule.days.map((d, k) => (k === i ? !d : d)) })}
                  className={`flex size-7 cursor-pointer items-center justify-center rounded-md text-xs font-semibold ${
                    on ? 'bg-tt-teal text-tt-teal-ink' : 'border border-tt-line bg-tt-bg text-tt-ink-muted'
                  }`}
                >
                  {name[0]}
                </button>
              );
            })}
          </div>
          <div className="flex items-center gap-1.5 text-[13px] text-tt-ink-muted">
            <MinuteInput
              key={`s${schedule.startMinute}`}
              label="Start watching at"
              value={schedule.startMinute}
              onSave={(startMinute) => onSave({ ...schedule, startMinute })}
            />
            to
            <MinuteInput
              key={`e${schedule.endMinute}`}
              label="Stop watching at"
              value={schedule.endMinute}
              onSave={(endMinute) => onSave({ ...schedule, endMinute })}
            />
          </div>
        </div>
      )}
    </SettingsRow>
  );
}

// --- never-track ------------------------------------------------------------------------------------

export function NeverTrackPicker({ apps, seen, onChange }: {
  apps: readonly string[]; seen: readonly { name: string; seconds: number }[]; onChange: (list: string[]) => void;
}) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [ticked, setTicked] = useState<string[]>([]);
  const searchRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (open) searchRef.current?.focus();
  }, [open]);

  const lower = (s: string) => s.toLowerCase();
  const listed = new Set(apps.map(lower));
  const needle = lower(search.trim());
  const matches = seen.filter((a) => !listed.has(lower(a.name)) && lower(a.name).includes(needle));
  const typed =
    needle !== '' && !listed.has(needle) && !seen.some((a) => lower(a.name) === needle) ? search.trim() : null;

  const close = () => {
    setOpen(false);
    setSearch('');
    setTicked([]);
  };
  const add = (names: readonly string[]) => {
    const next = [...apps];
    for (const n of names) if (!next.some((a) => lower(a) === lower(n))) next.push(n);
    onChange(next);
    close();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (ticked.length > 0) add(ticked);
      else if (typed !== null) add([typed]);
      else if (matches.length === 1) add([matches[0]!.name]);
    }
  };
  const toggle = (name: string) => setTicked((t) => (t.includes(name) ? t.filter((x) => x !== name) : [...t, name]));

  return (
    <div className="mt-2">
      <div className="flex flex-wrap gap-1.5">
        {apps.map((app, i) => (
          <span key={`${app}-${i}`} className="inline-flex items-center gap-1 rounded-full bg-tt-bg py-0.5 pr-1 pl-2.5 text-xs text-tt-ink">
            {app}
            <button
              type="button"
              aria-label={`Track ${app} again`}
              onClick={() => onChange(apps.filter((_, k) => k !== i))}
              className="flex size-4 cursor-pointer items-center justify-center rounded-full text-tt-ink-muted hover:text-tt-warn"
            >
              <Icon name="cross" size={10} />
            </button>
          </span>
        ))}
        {!open && (
          <button
            type="button"
            onClick={() => setOpen(true)}
            className="cursor-pointer rounded-full border border-dashed border-tt-line px-2.5 py-0.5 text-xs text-tt-ink-muted hover:border-tt-focus hover:text-tt-ink"
          >
            + Add app
          </button>
        )}
      </div>
      {open && (
        <div className="mt-2 rounded-lg border border-tt-line bg-tt-bg">
          <input
            ref={searchRef}
            type="text"
            aria-label="Search apps"
            placeholder="Search or type an app name"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={onKeyDown}
            className="w-full border-0 border-b border-tt-line bg-transparent px-2.5 py-1.5 text-[13px] text-tt-ink outline-none"
          />
          <ul className="m-0 max-h-[220px] list-none overflow-y-auto p-1">
            {typed !== null && (
              <li>
                <label className="flex cursor-pointer items-center gap-2 rounded px-1.5 py-1 text-[13px] hover:bg-tt-surface">
                  <input type="checkbox" checked={ticked.includes(typed)} onChange={() => toggle(typed)} />
                  Add “{typed}”
                </label>
              </li>
            )}
            {matches.map((a) => (
              <li key={a.name}>
                <label className="flex cursor-pointer items-center gap-2 rounded px-1.5 py-1 text-[13px] hover:bg-tt-surface">
                  <input type="checkbox" checked={ticked.includes(a.name)} onChange={() => toggle(a.name)} />
                  <span className="flex-1 text-tt-ink">{a.name}</span>
                  <span className="font-mono text-xs text-tt-ink-muted">{hoursMinutes(a.seconds / 60)}</span>
                </label>
              </li>
            ))}
            {typed === null && matches.length === 0 && (
              <li className="px-1.5 py-2 text-xs text-tt-ink-muted">
                {seen.length > 0 ? 'No other apps match.' : 'Apps you use will show here once watching has run for a while.'}
              </li>
            )}
          </ul>
          <div className="flex items-center gap-2 border-t border-tt-line px-2.5 py-1.5">
            <span className="flex-1 text-[11px] text-tt-ink-muted">Apps used in the last two weeks, most used first</span>
            <button type="button" onClick={close} className={smallButton}>
              Cancel
            </button>
            <button type="button" disabled={ticked.length === 0} onClick={() => add(ticked)} className={smallButton}>
              {ticked.length > 1 ? `Add ${ticked.length} apps` : 'Add'}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

// --- calendars --------------------------------------------------------------------------------------

function CalendarSettings({ settings, macAccess, calendars, busy, save, runWithMessage }: {
  settings: TrackingSettings | null;
  macAccess: string | null;
  calendars: TrackingStatus['calendar']['calendars'];
  busy: boolean;
  save: (changes: Partial<TrackingSettings>) => void;
  runWithMessage: (action: (() => Promise<unknown>) | null, success: string | null) => Promise<string | null>;
}) {
  const [expanded, setExpanded] = useState(false);
  const [url, setUrl] = useState('');
  const mac = settings?.macCalendar ?? false;
  const onCount = calendars.filter((c) => c.on).length;

  const addLink = async (e: FormEvent) => {
    e.preventDefault();
    let name = '';
    const failure = await runWithMessage(async () => {
      const answer = (await commands.addCalendarLink(url)) as { name?: string } | string | null;
      name = typeof answer === 'string' ? answer : (answer?.name ?? '');
    }, null);
    if (failure === null) {
      setUrl('');
      setExpanded(true);
      await runWithMessage(null, `Added “${name}”.`);
    }
  };

  return (
    <div className="border-t border-tt-line-soft px-3.5 py-3">
      <div className="text-sm text-tt-ink">Calendars</div>
      <div className="mt-0.5 text-xs text-tt-ink-muted">Meetings become drafts for review. Events stay on this computer.</div>
      {macAccess && macAccess !== 'unavailable' && (
        <div className="mt-2 flex items-center text-[13px] text-tt-ink">
          <span className="flex-1">Desktop calendars</span>
          <Toggle
            on={mac}
            label="Read the desktop's calendars"
            onChange={(on) => {
              if (on) setExpanded(true);
              save({ macCalendar: on });
            }}
          />
        </div>
      )}
      {mac && macAccess && macAccess !== 'granted' && macAccess !== 'unavailable' && (
        <div className="mt-2 rounded-md bg-tt-bg px-2.5 py-2 text-xs text-tt-ink-muted">
          {macAccess === 'notAsked' ? (
            <>
              Ticktally reads the title, time and meeting link of events in the desktop's calendars (Google, Microsoft 365,
              CalDAV) to draft time for meetings. The desktop will ask once.
              <button
                type="button"
                disabled={busy}
                className={`${smallButton} mt-1.5 block`}
                onClick={() =>
                  void runWithMessage(async () => {
                    if ((await commands.requestCalendarAccess()) !== true) throw "Error: Calendar access wasn't allowed.";
                  }, null)
                }
              >
                Allow calendar access
              </button>
            </>
          ) : (
            <>
              The desktop's calendars aren't answering. Check that its calendar service (Evolution Data Server) runs.
              <button
                type="button"
                className={`${smallButton} mt-1.5 block`}
                onClick={() => void commands.openCalendarSettings().catch(() => {})}
              >
                Open System Settings
              </button>
            </>
          )}
        </div>
      )}
      {calendars.length > 0 && (
        <div className="mt-2">
          <ExpandToggle expanded={expanded} onToggle={() => setExpanded((x) => !x)}>
            {expanded ? 'Hide calendars' : 'Choose calendars'} · {onCount} of {calendars.length} on
          </ExpandToggle>
          {expanded && (
            <ul className="m-0 mt-1.5 list-none p-0">
              {calendars.map((c) => (
                <li key={`${c.source}:${c.id}`} className="flex items-center gap-2 py-1 text-[13px]">
                  <label className="flex min-w-0 flex-1 cursor-pointer items-center gap-2">
                    <input
                      type="checkbox"
                      checked={c.on}
                      onChange={(e) => save({ skipCalendars: skipAfter(settings?.skipCalendars ?? [], c.id, e.target.checked) })}
                    />
                    <span className="truncate text-tt-ink">
                      {c.name}
                      {c.account && <span className="text-tt-ink-muted"> · {c.account}</span>}
                    </span>
                  </label>
                  {c.source === 'link' && (
                    <RemoveButton
                      label={`Remove ${c.name}`}
                      disabled={busy}
                      onClick={() => void runWithMessage(() => commands.removeCalendarLink(c.id), `Removed “${c.name}”.`)}
                    />
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      <AddForm
        label="Calendar link"
        placeholder="Calendar link (.ics or webcal://)"
        autoComplete="off"
        value={url}
        onChange={setUrl}
        onSubmit={addLink}
        busy={busy}
      />
    </div>
  );
}
