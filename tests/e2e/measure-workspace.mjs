// Not a test: measures the workspace window, opened with open_workspace from the popover's page: the time
// to its first contentful paint and to the week calendar on screen, and the resident memory of the app and
// its web processes with the popover only, then with the workspace open too. Run it through
// scripts/measure-workspace, which gives it the session and prints what it writes.
import { execFile } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { promisify } from 'node:util';
import {
  appBinary, invoke, launchApp, startWatcher, startWebDriver, waitFor, windowWithUrl,
} from './lib.mjs';

const run = promisify(execFile);
const runs = Number(process.env.TT_MEASURE_RUNS ?? 5);
const binary = process.env.TT_MEASURE_APP || appBinary;
const wallNow = () => performance.timeOrigin + performance.now();

function rssMiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  } catch {
    return 0;
  }
}

async function memory(app) {
  const { stdout } = await run('pgrep', ['-P', String(app)]).catch(() => ({ stdout: '' }));
  const children = stdout.split('\n').filter(Boolean).map(Number);
  const parts = [[`app`, rssMiB(app)], ...children.map((c) => [readFileSync(`/proc/${c}/comm`, 'utf8').trim(), rssMiB(c)])];
  const total = parts.reduce((s, [, v]) => s + v, 0);
  return `${total.toFixed(0)} MiB (${parts.map(([n, v]) => `${n} ${v.toFixed(0)}`).join(', ')})`;
}

const watcher = startWatcher();
const webdriver = await startWebDriver();
const driver = await launchApp(webdriver.url, ['--background'], binary);
try {
  await waitFor(() => watcher.items.at(-1), 'the tray item');
  await invoke(driver, 'app_info');
  await driver.executeScript(`localStorage.setItem('ticktally.offline', '1'); location.reload();`);
  await waitFor(async () => (await driver.findElements({ css: '[data-testid="clock-card"]' })).length === 1, 'the timer view');
  const main = await driver.getWindowHandle();
  const { stdout } = await run('pgrep', ['-n', '-x', 'ticktally']);
  const app = Number(stdout.trim());
  await delay(3000);
  const popoverOnly = await memory(app);

  const samples = [];
  let both = '';
  for (let i = 0; i < runs; i += 1) {
    await driver.switchTo().window(main);
    const asked = wallNow();
    await invoke(driver, 'open_workspace');
    const handle = await waitFor(() => windowWithUrl(driver, 'window=workspace'), 'the workspace page');
    await driver.switchTo().window(handle);
    const shown = await waitFor(() => driver.executeScript(`
      if (!document.querySelector('[data-testid="calendar-body"]')) return null;
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return { origin: performance.timeOrigin, fcp: fcp ? fcp.startTime : null, now: performance.timeOrigin + performance.now() };`),
    'the week calendar');
    samples.push({
      navigation: shown.origin - asked,
      fcp: shown.fcp === null ? null : shown.origin + shown.fcp - asked,
      calendar: shown.now - asked,
    });
    if (i === 0) {
      await delay(3000);
      both = await memory(app);
    }
    // Closed again, as a person closes it; the next round opens a new window.
    await driver.close();
    await waitFor(async () => !(await windowWithUrl(driver, 'window=workspace')), 'the workspace to close');
  }

  const stats = (values) => {
    const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
    if (sorted.length === 0) return 'not reported by this WebKit';
    return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms`;
  };
  const report = [
    `workspace window, ${runs} openings with open_workspace, app ${binary}`,
    `  to the page's navigation start:   ${stats(samples.map((s) => s.navigation))}`,
    `  to its first contentful paint:    ${stats(samples.map((s) => s.fcp))}`,
    `  to the week calendar seen by the driver (includes the driver's polling): ${stats(samples.map((s) => s.calendar))}`,
    `resident memory, popover loaded and hidden:      ${popoverOnly}`,
    `resident memory, popover and workspace window:   ${both}`,
  ].join('\n');
  writeFileSync(process.env.TT_MEASURE_OUT, `${report}\n`);
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  watcher.stop();
}
