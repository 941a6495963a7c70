// Not a test: measures the longest time the app's main loop keeps its tray waiting while the page
// reports an error whose message and stack are 10 MiB each, and the app process's resident memory
// after the reports. A prober asks the tray item for its title over and over (tt_main_loop_probe) from
// half a second before each report to seven and a half seconds after it; an idle round gives the floor. Run it
// through scripts/measure-report-stall, which gives it the session and prints what it writes.
//   TT_MEASURE_REPORTS (9), TT_MEASURE_MIB (10), TT_MEASURE_APP (the binary)
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { appUnder, probeMainLoop, rss } from './measure.mjs';
import { appBinary, invoke, launchApp, startWatcher, startWebDriver, waitFor } from './lib.mjs';

const env = process.env;
const binary = env.TT_MEASURE_APP || appBinary;
const reports = Number(env.TT_MEASURE_REPORTS ?? 9);
const mib = Number(env.TT_MEASURE_MIB ?? 10);
const probeMs = 8000;


const probe = (item) => probeMainLoop(item, probeMs);

// Reports go to a closed port on this machine: the app makes and sends each report as it would.
const webdriver = await startWebDriver({ TICKTALLY_SENTRY_DSN: 'http://0123456789abcdef@127.0.0.1:9/1' });
const watcher = startWatcher();
const driver = await launchApp(webdriver.url, ['--background'], binary);
try {
  await driver.manage().setTimeouts({ script: 120_000 });
  const item = await waitFor(() => watcher.items.at(-1), 'the tray item');
  await invoke(driver, 'app_info');
  const app = appUnder(webdriver.pid);
  await delay(3000);

  const idle = await probe(item);
  const before = rss(app);
  const rounds = [];
  for (let i = 0; i < reports; i += 1) {
    const running = probe(item);
    await delay(500);
    // Thrown from a timer, so the page's own error handler reports it as any uncaught error.
    await driver.executeScript(
      `const [n, i] = arguments;
       const message = ('report ' + i + ' ' + 'word '.repeat(n / 5)).slice(0, n);
       const stack = 'frame@app://localhost/assets/index.js:1:1\\n'.repeat(Math.ceil(n / 42)).slice(0, n);
       setTimeout(() => { const e = new Error(message); e.stack = stack; throw e; }, 0);`,
      mib * 1024 * 1024, i);
    rounds.push(await running);
    await delay(1000);
  }
  await delay(3000);
  const after = rss(app);
  const longest = rounds.map((r) => r.longest);
  const worst = Math.max(...longest);
  const sorted = [...longest].sort((a, b) => a - b);
  const lines = [
    `app ${binary}, ${reports} window errors of a ${mib} MiB message and a ${mib} MiB stack each`,
    `  idle: longest wait for the tray ${idle.longest.toFixed(1)} ms (median ${idle.median.toFixed(2)} ms, ${idle.calls} calls)`,
    `  while reporting: longest wait ${worst.toFixed(1)} ms, median of the rounds' longest ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms`,
    `    each round's longest (ms): ${longest.map((v) => v.toFixed(0)).join(', ')}`,
    `    failed calls: ${rounds.reduce((n, r) => n + r.failures, 0)}`,
    `  app process resident memory: ${before.toFixed(0)} MiB before, ${after.toFixed(0)} MiB after the reports`,
  ];
  writeFileSync(env.TT_MEASURE_OUT, `${lines.join('\n')}\n`);
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  watcher.stop();
}
