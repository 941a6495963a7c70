// Not a test: measures how long the popover takes from a click on the tray icon (Activate over D-Bus)
// to its first full paint, the second animation frame after the page turns visible. Run it through
// scripts/measure-popover-paint, which gives it the session and prints what it writes.
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { promisify } from 'node:util';
import { appBinary, invoke, launchApp, startWatcher, startWebDriver, trayProperty, waitFor } from './lib.mjs';

const run = promisify(execFile);
const runs = Number(process.env.TT_MEASURE_RUNS ?? 10);
const binary = process.env.TT_MEASURE_APP || appBinary;
const wallNow = () => performance.timeOrigin + performance.now();

const watcher = startWatcher();
const webdriver = await startWebDriver();
const driver = await launchApp(webdriver.url, ['--background'], binary);
try {
  const item = await waitFor(() => watcher.items.at(-1), 'the tray item');
  await invoke(driver, 'app_info');
  // The timer view, as a user who tracks offline sees it.
  await driver.executeScript(`localStorage.setItem('ticktally.offline', '1'); location.reload();`);
  await waitFor(async () => (await driver.findElements({ css: '[data-testid="clock-card"]' })).length === 1,
    'the timer view');

  const activate = ['call', '--session', '--dest', item.service, '--object-path', item.path, '--method',
    'org.kde.StatusNotifierItem.Activate', '900', '24'];
  const samples = [];
  const overhead = [];
  for (let i = 0; i < runs; i += 1) {
    await waitFor(async () => (await driver.executeScript('return document.visibilityState')) === 'hidden',
      'the popover to be hidden');
    await driver.executeScript(`
      window.__ttPaint = null;
      document.addEventListener('visibilitychange', function seen() {
        if (document.visibilityState !== 'visible') return;
        document.removeEventListener('visibilitychange', seen);
        const visible = performance.timeOrigin + performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => {
          window.__ttPaint = { visible, painted: performance.timeOrigin + performance.now() };
        }));
      });`);
    // What starting gdbus costs before its message leaves, measured with a call that does nothing.
    const probe = wallNow();
    await trayProperty(item, 'Status');
    overhead.push(wallNow() - probe);

    const clicked = wallNow();
    await run('gdbus', activate);
    const paint = await waitFor(() => driver.executeScript('return window.__ttPaint'), 'the paint');
    samples.push({ visible: paint.visible - clicked, painted: paint.painted - clicked });
    // Hide it again with a second click, after the guard against a click that reopens at once.
    await delay(400);
    await run('gdbus', activate);
    await delay(400);
  }

  const stats = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    return `median ${median.toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
  };
  // The first show of the session pays for the first layout of a hidden page; the rest are the usual case.
  const [first, ...rest] = samples;
  const report = [
    `popover paint, ${runs} clicks, app ${binary}`,
    `  first click: page visible ${first.visible.toFixed(1)} ms, first full paint ${first.painted.toFixed(1)} ms`,
    ...(rest.length > 0 ? [
      `  later clicks, to page visible:     ${stats(rest.map((s) => s.visible))}`,
      `  later clicks, to first full paint: ${stats(rest.map((s) => s.painted))}`,
    ] : []),
    `  (gdbus start-up and round trip, included above: ${stats(overhead)})`,
  ].join('\n');
  writeFileSync(process.env.TT_MEASURE_OUT, `${report}\n`);
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  watcher.stop();
}
