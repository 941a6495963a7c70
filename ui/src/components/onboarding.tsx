// First run, or after "connect again": connect Xero, join a team, or track offline for now.
import { useState, type ReactNode } from 'react';
import appIcon from '../assets/app-icon.png';
import { commands } from '../lib/invoke';
import { Button, ViewFooter, ViewShell } from './controls';
import { formatShortcutSymbols, type JoinXeroResult } from './picker-model';
import { TeamJoinForm } from './team';


export interface OnboardingViewProps {
  shortcut: string;
  connecting: boolean;
  error: string | null;
  onConnect: () => void;
  onSkip: () => void;
  onJoinTeamCode: (code: string) => Promise<string | null>;
  onJoinTeamXero: (teamId: string | null) => Promise<JoinXeroResult>;
  checkJoin: () => Promise<string | null>;
  inWindow: boolean;
}

// The warning the join form shows before joining a team, if any; a failed check shows none.
export async function checkTeamJoin(): Promise<string | null> {
  try {
    const warning = await commands.teamJoinCheck();
    return typeof warning === 'string' ? warning : null;
  } catch {
    return null;
  }
}

export function onboardingSteps(shortcut: string): { title: string; detail: string }[] {
  return [
    { title: 'Connect your Xero account', detail: 'Signs in through Xero in your browser.' },
    { title: 'Pick an organisation', detail: 'Projects and tasks sync down automatically.' },
    {
      title: 'Clock on, clock off',
      detail: `${formatShortcutSymbols(shortcut)} clocks you on or off from anywhere.`,
    },
  ];
}

function Brand({ iconClass }: { iconClass: string }) {
  return (
    <div className="flex flex-col items-center gap-3 text-center">
      <img src={appIcon} alt="Ticktally" className={iconClass} style={{ imageRendering: 'pixelated' }} />
      <h1 className="m-0 font-pixel text-[30px] font-normal tracking-[3px] text-tt-brand-ink">TICKTALLY</h1>
      <p className="m-0 max-w-[300px] text-sm text-tt-ink-muted">
        Clock in from the tray. Your hours land straight in Xero Projects.
      </p>
    </div>
  );
}

function Steps({ shortcut }: { shortcut: string }) {
  return (
    <ol className="m-0 flex list-none flex-col gap-3 p-0">
      {onboardingSteps(shortcut).map((step, index) => (
        <li key={step.title} className="flex items-start gap-3">
          <span
            aria-hidden="true"
            className={`flex size-7 shrink-0 items-center justify-center font-pixel text-[13px] ${
              index === 0 ? 'bg-tt-accent text-tt-accent-ink' : 'bg-tt-line text-tt-ink'
            }`}
          >
            {index + 1}
          </span>
          <span className="flex flex-col">
            <span className="text-sm font-semibold">{step.title}</span>
            <span className="text-xs text-tt-ink-muted">{step.detail}</span>
          </span>
        </li>
      ))}
    </ol>
  );
}

export function OnboardingView(props: OnboardingViewProps) {
  const { shortcut, connecting, error, onConnect, onSkip, inWindow } = props;
  const [joining, setJoining] = useState(false);
  const link = 'cursor-pointer self-center bg-transparent p-0 text-sm text-tt-brand-ink underline underline-offset-2';

  const actions: ReactNode = joining ? (
    <TeamJoinForm
      onJoinTeamCode={props.onJoinTeamCode}
      onJoinTeamXero={props.onJoinTeamXero}
      checkJoin={props.checkJoin}
      onBack={() => setJoining(false)}
    />
  ) : (
    <div className="flex flex-col gap-3">
      {error !== null && (
        <p role="alert" className="m-0 text-center text-sm break-words text-tt-warn">
          {error}
        </p>
      )}
      <Button variant="primary" className="w-full" disabled={connecting} onClick={onConnect}>
        {connecting ? 'Waiting for Xero…' : 'Connect to Xero'}
      </Button>
      <button type="button" className={link} onClick={() => setJoining(true)}>
        Joining your team? Use your invite code
      </button>
      <button type="button" className={link} onClick={onSkip}>
        Track offline, connect later
      </button>
      <p className="m-0 text-center text-xs text-tt-ink-muted">
        Ticktally reads your projects and tasks and writes time entries. Nothing else.
      </p>
    </div>
  );

  if (inWindow) {
    return (
      <div className="@container h-full overflow-y-auto bg-tt-bg text-tt-ink">
        <div className="mx-auto grid max-w-[880px] grid-cols-1 items-center gap-8 p-8 @[42rem]:grid-cols-2">
          <Brand iconClass="size-[120px] @[42rem]:size-[168px]" />
          <div className="flex w-full max-w-[380px] flex-col gap-6 justify-self-center">
            <Steps shortcut={shortcut} />
            {actions}
          </div>
        </div>
      </div>
    );
  }

  return (
    <ViewShell>
      <div className="flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto px-5 pt-6 pb-4">
        <Brand iconClass="size-[168px]" />
        <Steps shortcut={shortcut} />
      </div>
      <ViewFooter className="flex flex-col gap-2">{actions}</ViewFooter>
    </ViewShell>
  );
}
