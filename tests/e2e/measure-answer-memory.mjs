// Not a test: the resident memory of the app process (the UI process, not its web processes) before, at
// the peak of and 30 s after a burst of large answers: with 5,000 entries not yet in Xero every
// timer_state answer is about 1.8 MB, and the popover's page asks for 300 of them at once and reads them
// all. Run it through scripts/measure-answer-memory, which gives it the session and prints what it writes.
//   TT_MEASURE_ASKS (300), TT_MEASURE_AFTER_S (30), TT_MEASURE_APP (the binary)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { appUnder, rss } from './measure.mjs';
import { appBinary, fillEntries, invoke, launchApp, startWebDriver } from './lib.mjs';

const env = process.env;
const binary = env.TT_MEASURE_APP || appBinary;
const asks = Number(env.TT_MEASURE_ASKS ?? 300);
const afterSeconds = Number(env.TT_MEASURE_AFTER_S ?? 30);


const dataHome = mkdtempSync(join(tmpdir(), 'tt-measure-answers-'));
const webdriver = await startWebDriver({ XDG_DATA_HOME: dataHome });
const driver = await launchApp(webdriver.url, ['--background'], binary);
try {
  await driver.manage().setTimeouts({ script: 600_000 });
  await invoke(driver, 'app_info');
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await invoke(driver, 'set_auto_push', { on: false });
  const now = Date.now();
  await fillEntries(join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite'), 5000,
    { from: now - 30 * 86_400_000, span: 29 * 86_400_000 });
  const size = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TT_INVOKE__('timer_state', { since: '2100-01-01' }).then((s) => done(JSON.stringify(s).length), (e) => done(String(e)));`);
  const app = appUnder(webdriver.pid);
  await delay(5000);

  const before = rss(app);
  let peak = before;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rss(app));
  }, 50);
  const started = Date.now();
  const result = await driver.executeAsyncScript(
    `const [n, done] = [arguments[0], arguments[arguments.length - 1]];
     Promise.allSettled(Array.from({ length: n }, () => window.__TT_INVOKE__('timer_state', { since: '2100-01-01' })))
       .then((all) => done(all.filter((r) => r.status === 'fulfilled').length));`, asks);
  const took = Date.now() - started;
  const answered = rss(app);
  await delay(afterSeconds * 1000);
  clearInterval(sampler);
  const after = rss(app);
  writeFileSync(env.TT_MEASURE_OUT, [
    `app ${binary}, ${asks} timer_state asked at once from the popover's page, each answer ${(size / 1e6).toFixed(2)} MB`,
    `  ${result} of ${asks} answered whole in ${(took / 1000).toFixed(1)} s`,
    `  resident before:            ${before.toFixed(0)} MiB`,
    `  resident at the peak:       ${peak.toFixed(0)} MiB`,
    `  resident when all answered: ${answered.toFixed(0)} MiB`,
    `  resident ${afterSeconds} s after:         ${after.toFixed(0)} MiB`,
  ].join('\n') + '\n');
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  rmSync(dataHome, { recursive: true, force: true });
}
