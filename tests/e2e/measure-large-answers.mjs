// Not a test: a store of 60,000 entries not yet in Xero (500 of them this week), so that every timer_state
// answer, which carries them all, is some 30 MiB. Measures the longest time the app's main loop keeps its
// tray waiting while one timer_state is built and handed over (a prober asks the tray item for its title
// over and over, tt_main_loop_probe; an idle round gives the floor), the time from asking for the
// workspace to the first paint of its week, and the app process's resident memory before, at the peak of
// and some time after many timer_state asked at once from the workspace's page. Run it through
// scripts/measure-large-answers, which gives it the session and prints what it writes.
//   TT_MEASURE_UNSYNCED (60000), TT_MEASURE_ASKS (20), TT_MEASURE_AFTER_S (30), TT_MEASURE_APP (the binary)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { crowdWeek, openCrowdedWorkspace } from './crowded.mjs';
import { appUnder, probeMainLoop, rss } from './measure.mjs';
import { appBinary, invoke, launchApp, startWatcher, startWebDriver, waitFor } from './lib.mjs';

const env = process.env;
const binary = env.TT_MEASURE_APP || appBinary;
const unsynced = Number(env.TT_MEASURE_UNSYNCED ?? 60_000);
const asks = Number(env.TT_MEASURE_ASKS ?? 20);
const afterSeconds = Number(env.TT_MEASURE_AFTER_S ?? 30);
const probeMs = 6000;
const middayOffset = 12 - new Date().getUTCHours();
process.env.TZ = middayOffset === 0 ? 'UTC' : `Etc/GMT${middayOffset > 0 ? '-' : '+'}${Math.abs(middayOffset)}`;


const probe = (item) => probeMainLoop(item, probeMs);

// The Monday of this week as the page gives it to timer_state.
const askScript = (n) => `const done = arguments[arguments.length - 1];
  const today = new Date();
  const monday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - ((today.getDay() + 6) % 7));
  const since = monday.getFullYear() + '-' + String(monday.getMonth() + 1).padStart(2, '0') + '-' + String(monday.getDate()).padStart(2, '0');
  const started = performance.now();
  Promise.allSettled(Array.from({ length: ${n} }, () => window.__TT_INVOKE__('timer_state', { since })))
    .then((all) => done({ ms: performance.now() - started,
      answered: all.filter((r) => r.status === 'fulfilled').length,
      unsynced: all.find((r) => r.status === 'fulfilled')?.value.unsynced.length ?? 0,
      failures: [...new Set(all.filter((r) => r.status !== 'fulfilled').map((r) => String(r.reason)))] }));`;

const dataHome = mkdtempSync(join(tmpdir(), 'tt-measure-large-'));
const webdriver = await startWebDriver({ XDG_DATA_HOME: dataHome });
const watcher = startWatcher();
const driver = await launchApp(webdriver.url, ['--background'], binary);
try {
  await driver.manage().setTimeouts({ script: 600_000 });
  const item = await waitFor(() => watcher.items.at(-1), 'the tray item');
  await invoke(driver, 'app_info');
  await crowdWeek(driver, join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite'),
    { spread: 400, crowd: 100, older: unsynced - 500 });
  const app = appUnder(webdriver.pid);
  // The popover's page reads the new store once, then all is still.
  await driver.executeScript('location.reload();');
  await delay(8000);

  const idle = await probe(item);
  const rounds = [];
  for (let i = 0; i < 3; i += 1) {
    const running = probe(item);
    await delay(500);
    const one = await driver.executeAsyncScript(askScript(1));
    rounds.push({ ...(await running), answer: one });
    await delay(3000);
  }

  const { opened, painted } = await openCrowdedWorkspace(driver);
  await delay(8000);

  const before = rss(app);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, rss(app)); }, 50);
  const burst = await driver.executeAsyncScript(askScript(asks));
  const answered = rss(app);
  await delay(afterSeconds * 1000);
  clearInterval(sampler);
  const after = rss(app);

  const worst = Math.max(...rounds.map((r) => r.longest));
  writeFileSync(env.TT_MEASURE_OUT, [
    `app ${binary}, ${unsynced} entries not in Xero (${rounds[0].answer.unsynced} in each answer), 500 this week`,
    `  idle: longest wait for the tray ${idle.longest.toFixed(1)} ms (median ${idle.median.toFixed(2)} ms)`,
    `  one timer_state asked: longest wait for the tray ${worst.toFixed(0)} ms (rounds: ${rounds.map((r) => r.longest.toFixed(0)).join(', ')} ms;`
      + ` answered in ${rounds.map((r) => (r.answer.ms / 1000).toFixed(1)).join(', ')} s)`,
    `  open_workspace -> first paint of the week's blocks: ${(painted - opened).toFixed(0)} ms`,
    `  ${asks} timer_state asked at once from the workspace's page: ${burst.answered} of ${asks} answered in ${(burst.ms / 1000).toFixed(1)} s`
      + (burst.failures.length ? ` (the rest: ${burst.failures.join(' | ')})` : ''),
    `  resident before / peak / all answered / ${afterSeconds} s after: ${before.toFixed(0)} / ${peak.toFixed(0)} / ${answered.toFixed(0)} / ${after.toFixed(0)} MiB`,
  ].join('\n') + '\n');
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  watcher.stop();
  rmSync(dataHome, { recursive: true, force: true });
}
