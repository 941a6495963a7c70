// Not a test: opens the workspace and runs a storm of changes made elsewhere for a bounded time, each an
// add_entry of a minute within the hour before, at most `rate` a second and `inflight` at a time.
// Meanwhile the workspace's page times its own timer_state, one every 250 ms, and the user's clock-on in
// its timer bar until the bar shows the timer; after the storm one last change, a start_timer, and the
// time from its answer to the workspace's timer bar showing its description. Run it through
// scripts/measure-change-storm, which gives it the session and prints what it writes.
// The storm comes from the popover's page by default: the app tells every window of a change made by a
// command of any of them, so the workspace hears each one. From ttinvoke (a second process on the same
// store, as a script would run it) the app's windows hear of nothing: they read the store again on focus,
// and after a push pass, which runs only with a Xero connection; the wait for the final state is bounded.
//   TT_MEASURE_SOURCE (popover | ttinvoke), TT_MEASURE_STORM_S (20): how long changes start;
//   TT_MEASURE_RATE (300): changes started a second at most;
//   TT_MEASURE_INFLIGHT (16 from the popover, 8 from ttinvoke): the changes under way at once;
//   TT_MEASURE_WAIT_S (30): the longest wait for the final state; TT_MEASURE_APP (the binary)
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import { appBinary, build, invoke, launchApp, startWebDriver, waitFor, windowWithUrl } from './lib.mjs';

const run = promisify(execFile);
const env = process.env;
const binary = env.TT_MEASURE_APP || appBinary;
const source = env.TT_MEASURE_SOURCE ?? 'popover';
if (source !== 'popover' && source !== 'ttinvoke') throw new Error(`TT_MEASURE_SOURCE: popover or ttinvoke, not ${source}`);
const stormMs = Number(env.TT_MEASURE_STORM_S ?? 20) * 1000;
const rate = Number(env.TT_MEASURE_RATE ?? 300);
const inflight = Number(env.TT_MEASURE_INFLIGHT ?? (source === 'popover' ? 16 : 8));
const waitMs = Number(env.TT_MEASURE_WAIT_S ?? 30) * 1000;

const dataHome = mkdtempSync(join(tmpdir(), 'tt-measure-storm-'));
const dataDir = join(dataHome, 'hk.fernbrook.ticktally');
const webdriver = await startWebDriver({ XDG_DATA_HOME: dataHome });
const driver = await launchApp(webdriver.url, ['--background'], binary);
const epochNow = 'return performance.timeOrigin + performance.now();';

// From the popover's page: `inflight` add_entry commands under way at once, each answer starting the next (later
// when that would pass the rate), until the storm's time is up; what the page counts stays in
// window.__ttStorm.
async function startPopoverStorm(popover) {
  await driver.switchTo().window(popover);
  await driver.executeScript(
    `const [inflight, stormMs, rate] = arguments;
     const now = () => performance.timeOrigin + performance.now();
     // add_entry takes whole milliseconds; the page's clock gives fractions now and then.
     const start = Math.round(now());
     const storm = window.__ttStorm = { sent: 0, answered: 0, failed: 0, end: start + stormMs, lastAnswer: 0, running: inflight };
     const next = () => {
       if (now() >= storm.end) { storm.running -= 1; return; }
       const due = start + (storm.sent * 1000) / rate;
       if (due > now()) { setTimeout(next, due - now()); return; }
       const i = storm.sent++;
       window.__TT_INVOKE__('add_entry', { description: 'Storm change ' + i, projectId: null, taskId: null,
         startedAt: start - 3_600_000 + (i % 3000) * 1000, durationSeconds: 60 })
         .then(() => { storm.answered += 1; }, (e) => { storm.failed += 1; storm.error ??= String(e); })
         .finally(() => { storm.lastAnswer = now(); next(); });
     };
     for (let k = 0; k < inflight; k += 1) next();`, inflight, stormMs, rate);
}

async function popoverStormDone(popover) {
  await driver.switchTo().window(popover);
  return waitFor(async () => {
    const storm = await driver.executeScript('return window.__ttStorm;');
    return storm.running === 0 && storm;
  }, 'the storm to end', 600_000);
}

// From ttinvoke: `inflight` processes at once on the app's data folder, each end starting the next.
function startTtinvokeStorm() {
  const storm = { sent: 0, answered: 0, failed: 0, end: Date.now() + stormMs, lastAnswer: 0 };
  const start = Date.now();
  const next = async () => {
    while (Date.now() < storm.end) {
      const due = start + (storm.sent * 1000) / rate;
      if (due > Date.now()) {
        await delay(due - Date.now());
        continue;
      }
      const i = storm.sent++;
      try {
        await run(join(build, 'ttinvoke'), [dataDir, 'add_entry', JSON.stringify({ description: `Storm change ${i}`,
          startedAt: start - 3_600_000 + (i % 3000) * 1000, durationSeconds: 60 })]);
        storm.answered += 1;
      } catch (e) {
        storm.failed += 1;
        storm.error ??= String(e.stderr || e.message).trim();
      }
      storm.lastAnswer = Date.now();
    }
  };
  storm.done = Promise.all(Array.from({ length: inflight }, next)).then(() => storm);
  return storm;
}

try {
  await invoke(driver, 'app_info');
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await invoke(driver, 'set_auto_push', { on: false });
  const popover = await driver.getWindowHandle();
  await invoke(driver, 'open_workspace');
  const workspace = await waitFor(() => windowWithUrl(driver, 'window=workspace'), 'the workspace page');
  await waitFor(() => driver.executeScript(`return !!document.querySelector('[data-testid="quick-timer"]');`), 'the timer bar');
  await driver.manage().setTimeouts({ script: 600_000 });

  const stormStart = Date.now();
  let storm = source === 'popover' ? (await startPopoverStorm(popover), null) : startTtinvokeStorm();
  await driver.switchTo().window(workspace);
  // The workspace's own command, one every 250 ms (or as soon as the one before answered, when it took
  // longer) until the storm's time is up: how long each took, in ms.
  // The workspace's own commands until the storm's time is up: a timer_state from the page, one every
  // 250 ms (or as soon as the one before answered, when it took longer), and beside it the user's clock-on
  // in the timer bar, from the Enter to the bar showing the timer (then a stop_timer and half a second's
  // rest): how long each took, in ms.
  const { taken, clockOns } = await driver.executeAsyncScript(
    `const [until, since, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
     const now = () => performance.timeOrigin + performance.now();
     const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
     const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
     const until$ = async (check) => { while (!check()) await frame(); };
     const taken = [], clockOns = [];
     const commands = async () => {
       while (now() < until) {
         const t0 = now();
         await window.__TT_INVOKE__('timer_state', { since }).catch(() => {});
         const t1 = now();
         taken.push(t1 - t0);
         await pause(Math.max(0, 250 - (t1 - t0)));
       }
     };
     const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     const clockOn = async () => {
       for (let n = 0; now() < until; n += 1) {
         const text = 'Own clock-on ' + n;
         const field = document.querySelector('input[aria-label="What are you working on?"]');
         setValue.call(field, text);
         field.dispatchEvent(new Event('input', { bubbles: true }));
         await frame();
         const t0 = now();
         field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
         await until$(() => document.querySelector('input[aria-label="Timer description"]')?.value === text);
         clockOns.push(now() - t0);
         await window.__TT_INVOKE__('stop_timer', {}).catch(() => {});
         await until$(() => document.querySelector('input[aria-label="What are you working on?"]'));
         await pause(500);
       }
     };
     Promise.all([commands(), clockOn()]).then(() => done({ taken, clockOns }));`,
    stormStart + stormMs, new Date().toISOString().slice(0, 10));
  storm = source === 'popover' ? await popoverStormDone(popover) : await storm.done;

  // The last change, once every change of the storm has answered; the time from its answer on.
  const last = `Storm final ${storm.sent}`;
  let changed;
  if (source === 'popover') {
    await driver.switchTo().window(popover);
    await invoke(driver, 'start_timer', { description: last, projectId: null, taskId: null });
    changed = await driver.executeScript(epochNow);
  } else {
    await run(join(build, 'ttinvoke'), [dataDir, 'start_timer', JSON.stringify({ description: last })]);
    changed = Date.now();
  }
  await driver.switchTo().window(workspace);
  const shown = await driver.executeAsyncScript(
    `const [text, until, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
     const now = () => performance.timeOrigin + performance.now();
     const look = () => document.querySelector('input[aria-label="Timer description"]')?.value === text
       ? requestAnimationFrame(() => done(now()))
       : now() > until ? done(null) : setTimeout(look, 20);
     look();`, last, changed + waitMs);

  const spread = (times) => {
    const sorted = [...times].sort((a, b) => a - b);
    if (!sorted.length) return '(none)';
    return `(${sorted.length}): median ${sorted[Math.floor((sorted.length - 1) / 2)].toFixed(0)} ms, longest ${sorted.at(-1).toFixed(0)} ms`;
  };
  const stormSeconds = (storm.lastAnswer - stormStart) / 1000;
  writeFileSync(env.TT_MEASURE_OUT, [
    `app ${binary}, storm of add_entry from ${source === 'popover' ? "the popover's page" : 'ttinvoke'}, at most ${rate}/s and ${inflight} at once, for ${stormMs / 1000} s`,
    `  changes: ${storm.answered} answered, ${storm.failed} failed${storm.error ? ` (first: ${storm.error})` : ''}, ${(storm.answered / stormSeconds).toFixed(0)}/s; the last answered ${stormSeconds.toFixed(1)} s after the storm began`,
    `  workspace's timer_state during the storm ${spread(taken)}`,
    `  workspace's clock-on during the storm, Enter -> the timer bar shows it ${spread(clockOns)}`,
    `  last change answered -> shown in the workspace's timer bar: ${shown === null ? `not within ${waitMs / 1000} s` : `${(shown - changed).toFixed(0)} ms`}`,
  ].join('\n') + '\n');
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  rmSync(dataHome, { recursive: true, force: true });
}
