// Not a test: measures what the app costs a laptop beside the floor that any web-view UI pays (tools/
// webview_floor.cpp: one window, one web view, one small page), in interleaved rounds. Run it through
// scripts/measure-resources, which gives it the session and prints the table it writes.
//
// Per round and program: idle CPU of the whole process tree (UI, web and network processes) from the
// kernel's per-process CPU time, not wall-clock load, so a busy machine changes little; PSS, RSS and USS
// of the tree (PSS and USS move with what else on the machine maps the same libraries: compare them within
// one run); for the app the time from launch to the tray's registration, the idle CPU with a timer
// running, and the first and second show of the hidden popover (click on the tray icon to the page's
// first full paint: the second animation frame after it turns visible). The floor shows its window on a
// signal and reports the same paint itself. The shows need WebDriver in the page; idle CPU and memory
// are taken from a second start of the app without it, as a user runs it and as the floor runs.
import { execFile, spawn } from 'node:child_process';
import { readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as delay } from 'node:timers/promises';
import { promisify } from 'node:util';
import {
  activateTray, appBinary, build, fillEntries, invoke, launchApp, startWatcher, startWebDriver, trayProperty, waitFor,
} from './lib.mjs';

const run = promisify(execFile);
const env = process.env;
const binary = env.TT_MEASURE_APP || appBinary;
const floorBinary = env.TT_MEASURE_FLOOR;
const rounds = Number(env.TT_MEASURE_ROUNDS ?? 5);
const idleSeconds = Number(env.TT_MEASURE_IDLE_S ?? 60);
const settleSeconds = Number(env.TT_MEASURE_SETTLE_S ?? 10);
const soakMinutes = Number(env.TT_MEASURE_SOAK_MIN ?? 30);
const bigStore = Number(env.TT_MEASURE_ENTRIES ?? 50000);
const stores = (env.TT_MEASURE_STORES ?? 'empty,big').split(',');
const wallNow = () => performance.timeOrigin + performance.now();
const ticksPerSecond = Number((await run('getconf', ['CLK_TCK'])).stdout.trim()) || 100;
const dataDir = join(env.XDG_DATA_HOME, 'hk.fernbrook.ticktally');

// ---- the process tree and what the kernel counts for it ----

function children() {
  const byParent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  return byParent;
}

function tree(root) {
  const byParent = children();
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const child of byParent.get(pid) ?? []) walk(child);
  };
  walk(root);
  return out;
}

// CPU seconds (user + system) of every process of the tree, its ended threads included.
function counters(pids) {
  let cpu = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      cpu += (Number(fields[11]) + Number(fields[12])) / ticksPerSecond; // utime, stime
    } catch {
      // Gone meanwhile.
    }
  }
  return { cpu };
}

// MiB of PSS, RSS and USS (private clean + dirty) summed over the tree.
function memory(pids) {
  const sum = { pss: 0, rss: 0, uss: 0 };
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
      sum.pss += kb('Pss') / 1024;
      sum.rss += kb('Rss') / 1024;
      sum.uss += (kb('Private_Clean') + kb('Private_Dirty')) / 1024;
    } catch {
      // Gone meanwhile.
    }
  }
  return sum;
}

async function idle(root) {
  const pids = tree(root);
  const before = counters(pids);
  const t0 = wallNow();
  await delay(idleSeconds * 1000);
  const after = counters(tree(root));
  const seconds = (wallNow() - t0) / 1000;
  return { cpu: (100 * (after.cpu - before.cpu)) / seconds };
}

// ---- a store of many entries ----

// `count` entries spread evenly over the two years up to now, as a user who pushes their time has them:
// a week holds about count / 104, everything older than two weeks is in Xero, a third of the rest is not.
async function fillStore(count) {
  const now = Date.now();
  const span = 104 * 7 * 86400000;
  await fillEntries(join(dataDir, 'ticktally.sqlite'), count,
    { from: now - span, span, syncedBefore: now - 14 * 86400000, pendingEvery: 3 });
}

// ---- the app ----

const paintProbe = `
  window.__ttPaint = null;
  document.addEventListener('visibilitychange', function seen() {
    if (document.visibilityState !== 'visible') return;
    document.removeEventListener('visibilitychange', seen);
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__ttPaint = performance.timeOrigin + performance.now(); }));
  });`;

// Waits for a process to end.
async function gone(pid) {
  await waitFor(() => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  }, `process ${pid} to end`, 30000);
}

// Runs one command against the app's store from outside, as a second process would.
async function ttinvoke(command, args) {
  await run(join(build, 'ttinvoke'), [dataDir, command, JSON.stringify(args)]);
}

// Starts the app under WebDriver on a new store, filled by `fill`, with the popover on its timer view (the
// page keeps that choice in its storage for later starts), runs `body` with the driver and the tray item,
// then ends the app. Answers the time from launch to the tray's registration.
async function underDriver(webdriverUrl, watcher, fill, body) {
  rmSync(dataDir, { recursive: true, force: true });
  const seen = watcher.items.length;
  const launched = wallNow();
  const driver = await launchApp(webdriverUrl, ['--background'], binary);
  let pid;
  try {
    const item = await waitFor(() => watcher.items[seen], 'the tray item', 60000);
    const startToTray = wallNow() - launched;
    pid = Number(/StatusNotifierItem-(\d+)-/.exec(item.service)[1]);
    await invoke(driver, 'app_info');
    await fill();
    // The timer view, as a user who tracks offline sees it.
    await driver.executeScript(`localStorage.setItem('ticktally.offline', '1'); location.reload();`);
    await waitFor(async () => (await driver.findElements({ css: '[data-testid="clock-card"]' })).length === 1,
      'the timer view', 60000);
    await body(driver, item);
    return startToTray;
  } finally {
    await driver.quit().catch(() => {});
    if (pid) await gone(pid);
  }
}

// Starts the app as a user runs it, without automation (the floor has none either), on the store and
// page storage left by `underDriver`; answers its process once its tray item is registered.
async function startPlain(watcher) {
  const seen = watcher.items.length;
  const app = spawn(binary, ['--background'], { stdio: 'ignore' });
  await waitFor(() => watcher.items[seen], 'the tray item', 60000);
  return app;
}

async function stopPlain(app) {
  app.kill('SIGTERM');
  await gone(app.pid);
}

async function measureApp(webdriverUrl, watcher, store) {
  const out = {};
  // The two shows need the page to say when it painted.
  out.startToTray = await underDriver(webdriverUrl, watcher, () => (store === 'big' ? fillStore(bigStore) : null),
    async (driver, item) => {
      await waitFor(async () => (await driver.executeScript('return document.visibilityState')) === 'hidden',
        'the popover to be hidden');
      await delay(settleSeconds * 1000);
      const activate = () => activateTray(item, 900, 24);
      const probe = wallNow();
      await trayProperty(item, 'Status');
      out.clickOverhead = wallNow() - probe;
      const show = async () => {
        await driver.executeScript(paintProbe);
        const clicked = wallNow();
        await activate();
        const painted = await waitFor(() => driver.executeScript('return window.__ttPaint'), 'the paint');
        return painted - clicked;
      };
      out.firstShow = await show();
      await delay(400);
      await activate();
      await waitFor(async () => (await driver.executeScript('return document.visibilityState')) === 'hidden',
        'the popover to be hidden again');
      await delay(1000);
      out.secondShow = await show();
      await delay(400);
      await activate();
      await delay(1000);
    });

  // Idle CPU and memory with the popover loaded and hidden, then with a timer running.
  const app = await startPlain(watcher);
  try {
    await delay(settleSeconds * 1000);
    Object.assign(out, await idle(app.pid));
    out.memory = memory(tree(app.pid));
    if (store === 'empty') {
      await ttinvoke('start_timer', { description: 'Measuring', projectId: null, taskId: null });
      await delay(settleSeconds * 1000);
      out.timer = await idle(app.pid);
    }
  } finally {
    await stopPlain(app);
  }
  return out;
}

// ---- the floor ----

function startFloor(args) {
  const proc = spawn(floorBinary, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  proc.output = '';
  proc.stdout.on('data', (d) => { proc.output += d; });
  return proc;
}

async function measureFloor(args) {
  const proc = startFloor(args);
  const out = {};
  try {
    await delay((settleSeconds + 3) * 1000);
    Object.assign(out, await idle(proc.pid));
    out.memory = memory(tree(proc.pid));
    proc.kill('SIGUSR1');
    const line = await waitFor(() => /first-show-ms ([\d.]+)/.exec(proc.output), 'the floor\'s paint');
    out.firstShow = Number(line[1]);
  } finally {
    proc.kill('SIGTERM');
    await new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.on('exit', resolve)));
  }
  return out;
}

// ---- memory over a long idle: the app and the floor side by side ----

async function soak(webdriverUrl, watcher) {
  await underDriver(webdriverUrl, watcher, () => null, () => delay(1000));
  const app = await startPlain(watcher);
  const floor = startFloor(['--lean']);
  try {
    await delay(settleSeconds * 1000);
    const samples = { app: [], floor: [] };
    for (let minute = 0; minute <= soakMinutes; minute += 1) {
      if (minute > 0) await delay(60000);
      samples.app.push(memory(tree(app.pid)));
      samples.floor.push(memory(tree(floor.pid)));
    }
    return samples;
  } finally {
    floor.kill('SIGTERM');
    await stopPlain(app);
  }
}

// ---- the table ----

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
function cell(values, digits, unit = '') {
  const present = values.filter((v) => typeof v === 'number' && Number.isFinite(v));
  if (present.length === 0) return '—';
  const lo = Math.min(...present);
  const hi = Math.max(...present);
  return `${median(present).toFixed(digits)}${unit} (${lo.toFixed(digits)}–${hi.toFixed(digits)})`;
}

const watcher = startWatcher();
const webdriver = await startWebDriver();
const results = {};
const lines = [];
try {
  for (const store of stores) {
    results[store] = { app: [], floor: [], floorApp: [] };
    for (let round = 0; round < rounds; round += 1) {
      // Interleaved, and the order turned each round, so a busy minute on the machine falls on both.
      const order = round % 2 === 0 ? ['app', 'floor', 'floorApp'] : ['floorApp', 'floor', 'app'];
      for (const which of order) {
        if (which === 'app') results[store].app.push(await measureApp(webdriver.url, watcher, store));
        else if (which === 'floor') results[store].floor.push(await measureFloor([]));
        else results[store].floorApp.push(await measureFloor(['--lean']));
      }
    }
  }
  const [load1, load5, load15] = readFileSync('/proc/loadavg', 'utf8').split(' ');
  lines.push(`app ${binary}; ${rounds} interleaved rounds, idle ${idleSeconds} s after ${settleSeconds} s; ` +
    `medians (ranges); load average at the end ${load1} / ${load5} / ${load15}`);
  lines.push('');
  lines.push('| store | measure | the app | floor (WebKit defaults) | floor (no GPU compositing, small caches) |');
  lines.push('|---|---|---|---|---|');
  for (const store of stores) {
    const r = results[store];
    const name = store === 'big' ? `${bigStore} entries` : 'empty';
    const row = (label, pick, digits, unit, floors = true) =>
      lines.push(`| ${name} | ${label} | ${cell(r.app.map(pick), digits, unit)} | ` +
        `${floors ? cell(r.floor.map(pick), digits, unit) : ''} | ${floors ? cell(r.floorApp.map(pick), digits, unit) : ''} |`);
    row('idle CPU, hidden, no timer (% of a core)', (x) => x.cpu, 2, ' %');
    if (store === 'empty') row('idle CPU, timer running (% of a core)', (x) => x.timer?.cpu, 2, ' %', false);
    row('PSS of the tree (MiB)', (x) => x.memory.pss, 0, '');
    row('RSS of the tree (MiB)', (x) => x.memory.rss, 0, '');
    row('USS of the tree (MiB)', (x) => x.memory.uss, 0, '');
    row('start → tray registered (ms)', (x) => x.startToTray, 0, '', false);
    row('first show: click → painted (ms)', (x) => x.firstShow, 0, '');
    row('second show: click → painted (ms)', (x) => x.secondShow, 0, '', false);
  }
  const overhead = results[stores[0]].app.map((x) => x.clickOverhead);
  lines.push('');
  lines.push(`The app's clicks are gdbus calls; starting gdbus and its round trip, included above: ${cell(overhead, 0, ' ms')}. ` +
    'The floor shows on a signal, without that cost.');
  if (soakMinutes > 0) {
    const samples = await soak(webdriver.url, watcher);
    const span = (xs) => `${xs[0].toFixed(0)} → ${xs.at(-1).toFixed(0)} MiB (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;
    // RSS does not move with what other processes map; PSS does.
    for (const kind of ['rss', 'pss']) {
      lines.push(`${kind.toUpperCase()} over ${soakMinutes} idle minutes, popover hidden, no timer: the app ` +
        `${span(samples.app.map((m) => m[kind]))}; the floor without GPU compositing ${span(samples.floor.map((m) => m[kind]))}.`);
    }
  }
  writeFileSync(env.TT_MEASURE_OUT, `${lines.join('\n')}\n`);
  if (env.TT_MEASURE_JSON) writeFileSync(env.TT_MEASURE_JSON, JSON.stringify(results, null, 1));
} finally {
  webdriver.stop();
  watcher.stop();
}
