// Not a test: measures the resident memory of the app process (the UI process, not its web processes)
// while both windows are open and start_timer/stop_timer pairs are asked from the popover's page, in
// rounds, and again after it idles. Every pair changes what both windows show, so each one makes the
// windows read their state again. Run it through scripts/measure-timer-memory, which gives it the
// session and prints what it writes.
//   TT_MEASURE_PAIRS (1600), TT_MEASURE_ROUND (200), TT_MEASURE_IDLE_S (20), TT_MEASURE_APP (the binary)
import { readFileSync, writeFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { appBinary, invoke, launchApp, startWatcher, startWebDriver, waitFor, windowWithUrl } from './lib.mjs';
import { appUnder } from './measure.mjs';

const env = process.env;
const binary = env.TT_MEASURE_APP || appBinary;
const pairs = Number(env.TT_MEASURE_PAIRS ?? 1600);
const round = Number(env.TT_MEASURE_ROUND ?? 200);
const idleSeconds = Number(env.TT_MEASURE_IDLE_S ?? 20);

// Resident and anonymous memory of one process, in MiB.
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return { rss: kib('VmRSS') / 1024, anon: kib('RssAnon') / 1024 };
}

const shown = ({ rss, anon }) => `${rss.toFixed(0)} MiB resident (${anon.toFixed(0)} MiB anonymous)`;

const watcher = startWatcher();
const webdriver = await startWebDriver();
const driver = await launchApp(webdriver.url, ['--background'], binary);
try {
  // A round of pairs takes longer than a script's usual allowance in a sanitizer build.
  await driver.manage().setTimeouts({ script: 600_000 });
  await waitFor(() => watcher.items.at(-1), 'the tray item');
  await invoke(driver, 'app_info');
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await invoke(driver, 'set_auto_push', { on: false });
  await driver.executeScript(`localStorage.setItem('ticktally.offline', '1'); location.reload();`);
  await waitFor(async () => (await driver.findElements({ css: '[data-testid="clock-card"]' })).length === 1, 'the timer view');
  const popover = await driver.getWindowHandle();
  // The app proper: the supervisor's child, below this run's own driver (other sessions may run apps too).
  const app = appUnder(webdriver.pid);

  await invoke(driver, 'open_workspace');
  await waitFor(() => windowWithUrl(driver, 'window=workspace'), 'the workspace page');
  await waitFor(async () => (await driver.findElements({ css: '[data-testid="calendar-body"]' })).length === 1, 'the week calendar');
  await driver.switchTo().window(popover);
  await delay(3000);
  const start = memory(app);
  const lines = [`app ${binary}, popover and workspace open, ${pairs} start/stop pairs in rounds of ${round}`,
    `  at the start:            ${shown(start)}`];

  for (let done = 0; done < pairs; done += round) {
    const n = Math.min(round, pairs - done);
    const failure = await driver.executeAsyncScript(
      `const [n, done] = [arguments[0], arguments[arguments.length - 1]];
       (async () => {
         for (let i = 0; i < n; i += 1) {
           await window.__TT_INVOKE__('start_timer', { description: 'Pair ' + i, projectId: null, taskId: null, minutesAgo: null });
           await window.__TT_INVOKE__('stop_timer', {});
         }
       })().then(() => done(null), (e) => done(String(e)));`, n);
    if (failure) throw new Error(failure);
    lines.push(`  after ${String(done + n).padStart(5)} pairs:     ${shown(memory(app))}`);
  }
  await delay(idleSeconds * 1000);
  const end = memory(app);
  lines.push(`  after ${idleSeconds} s idle:        ${shown(end)}`);
  lines.push(`  growth: ${(end.rss - start.rss).toFixed(0)} MiB resident (goal: within 30 MiB)`);
  writeFileSync(env.TT_MEASURE_OUT, `${lines.join('\n')}\n`);
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  watcher.stop();
}
