// What the measurements (not tests) share: the app's resident memory and the waits of its main loop.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appProcess, build, descendants } from './lib.mjs';

// The app proper of the session a WebDriver at `webdriverPid` started: the supervisor below the driver
// (the one of the app's processes whose parent is none of them), then its child.
export function appUnder(webdriverPid) {
  const ours = descendants(webdriverPid).filter((p) => p.name === 'ticktally');
  const supervisor = ours.find((p) => !ours.some((q) => q.pid === p.parent));
  return appProcess(supervisor.pid) ?? supervisor.pid;
}

// The resident memory of process `pid` in MiB (0 once it has gone).
export const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;

// Asks the tray item `item` for its title over and over for `ms` (tt_main_loop_probe) and answers what the
// prober printed, read as numbers: its calls, failures, median and longest wait.
export function probeMainLoop(item, ms) {
  return new Promise((resolve, reject) => {
    const proc = spawn(join(build, 'tests', 'tt_main_loop_probe'), [item.service, item.path, String(ms)],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.stdout.on('data', (chunk) => { out += chunk; });
    proc.on('exit', (code) => {
      const m = /calls (\d+) failures (\d+) median_ms ([\d.]+) longest_ms ([\d.]+)/.exec(out);
      if (code !== 0 || !m) reject(new Error(`the prober failed: ${out}`));
      else resolve({ calls: Number(m[1]), failures: Number(m[2]), median: Number(m[3]), longest: Number(m[4]) });
    });
  });
}
