// Not a test: how long the windows wait for their state, and the popover for Start and Stop, while the
// worker pool is busy with slow work. The app runs with a pool of 2 workers (tt_two_cores makes it see
// two processors), a store of 60,000 entries not yet in Xero, a Xero sign-in waiting for the browser and
// a sync whose server never answers (a stand-in for the Xero API that accepts and stays silent). Times,
// from each window's page, `timer_state`, and from the popover's page `start_timer` and `stop_timer`,
// each given up after TT_MEASURE_GIVE_UP_S. Run it through scripts/measure-busy-pool, which gives it the
// session and prints what it writes.
//   TT_MEASURE_UNSYNCED (60000), TT_MEASURE_GIVE_UP_S (90), TT_MEASURE_APP (the binary)
import { connect, createServer } from 'node:net';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { crowdWeek, openCrowdedWorkspace } from './crowded.mjs';
import {
  appBinary, build, freePort, launchApp, openedUrls, startFakeXero, startWatcher, startWebDriver, waitFor,
} from './lib.mjs';

const env = process.env;
const binary = env.TT_MEASURE_APP || appBinary;
const unsynced = Number(env.TT_MEASURE_UNSYNCED ?? 60_000);
const giveUpMs = Number(env.TT_MEASURE_GIVE_UP_S ?? 90) * 1000;

// The Xero API as the app sees it: the fake's, until `silent`, then a server that accepts and never answers.
async function apiStandIn(target) {
  const state = { silent: false, held: [] };
  const server = createServer((socket) => {
    socket.on('error', () => {});
    if (state.silent) {
      state.held.push(socket);
      return;
    }
    const out = connect(Number(target.port), target.hostname, () => { socket.pipe(out); out.pipe(socket); });
    out.on('error', () => socket.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  state.url = `http://127.0.0.1:${server.address().port}`;
  state.stop = () => { state.held.forEach((s) => s.destroy()); server.close(); };
  return state;
}

// Calls `name` from the page shown now; answers how long it took (ms), or null when given up.
const timed = (driver, name, args) => driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   const started = performance.now();
   const give = setTimeout(() => done({ ms: null }), ${giveUpMs});
   window.__TT_INVOKE__(arguments[0], arguments[1]).then(
     () => { clearTimeout(give); done({ ms: performance.now() - started }); },
     (e) => { clearTimeout(give); done({ ms: performance.now() - started, error: String(e) }); });`, name, args);

// Starts `name` from the page shown now and leaves it running.
const leave = (driver, name) => driver.executeScript(`window.__TT_INVOKE__(arguments[0], {}).catch(() => {});`, name);

const since = () => {
  const today = new Date();
  const monday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - ((today.getDay() + 6) % 7));
  return `${monday.getFullYear()}-${String(monday.getMonth() + 1).padStart(2, '0')}-${String(monday.getDate()).padStart(2, '0')}`;
};

const show = (r) => (r.ms === null ? `no answer in ${giveUpMs / 1000} s` : `${Math.round(r.ms)} ms`) + (r.error ? ` (${r.error})` : '');

const dataHome = mkdtempSync(join(tmpdir(), 'tt-measure-busy-'));
const fake = await startFakeXero();
const api = await apiStandIn(new URL(fake.baseUrl));
const port = await freePort();
await fake.send(`redirect http://localhost:${port}/callback`);
const webdriver = await startWebDriver({
  ...fake.env, TICKTALLY_XERO_API_URL: api.url, TICKTALLY_CALLBACK_PORT: String(port), XDG_DATA_HOME: dataHome,
  // The session's stand-in browser stays the default handler: its entry is found through the data folders.
  XDG_DATA_DIRS: `${env.XDG_DATA_HOME}:${env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`,
});
// The app alone sees two processors: WebDriver starts it through a wrapper that preloads the count.
const wrapper = join(dataHome, 'two-cores');
writeFileSync(wrapper, `#!/bin/sh
export LD_PRELOAD='${join(build, 'tests', 'libtt_two_cores.so')}'
export ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0"
exec '${binary}' "$@"
`, { mode: 0o755 });
const watcher = startWatcher();
const driver = await launchApp(webdriver.url, ['--background'], wrapper);
try {
  await driver.manage().setTimeouts({ script: giveUpMs + 60_000 });
  const popover = await driver.getWindowHandle();
  // Connected to Xero first, so the sync goes to the server.
  let seen = openedUrls().length;
  await driver.executeScript(`window.__connect = window.__TT_INVOKE__('xero_connect', {}).catch(String);`);
  const authorize = await waitFor(() => openedUrls().slice(seen).find((u) => u.includes('/identity/connect/authorize?')), 'the authorize address');
  const redirect = await fetch(authorize, { redirect: 'manual' });
  const back = new URL(redirect.headers.get('location'));
  back.hostname = '127.0.0.1';
  await (await fetch(back)).text();
  await driver.executeAsyncScript('window.__connect.then(arguments[arguments.length - 1]);');
  await crowdWeek(driver, join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite'),
    { spread: 400, crowd: 100, older: unsynced - 500 });
  await driver.executeScript('location.reload();');
  await delay(8000);
  await openCrowdedWorkspace(driver);
  const workspace = await driver.getWindowHandle();
  await delay(5000);

  // Each window's state and the popover's Start and Stop with the pool idle, then busy.
  const round = async () => {
    await driver.switchTo().window(popover);
    const main = await timed(driver, 'timer_state', { since: since() });
    const start = await timed(driver, 'start_timer', { description: 'Measured' });
    const stop = await timed(driver, 'stop_timer', {});
    await driver.switchTo().window(workspace);
    const week = await timed(driver, 'timer_state', { since: since() });
    return { main, week, start, stop };
  };
  const idle = await round();
  // A sign-in that waits for the browser, then a sync on the silent server.
  api.silent = true;
  seen = openedUrls().length;
  await driver.switchTo().window(workspace);
  await leave(driver, 'xero_connect');
  await waitFor(() => openedUrls().slice(seen).find((u) => u.includes('/identity/connect/authorize?')), 'the second authorize address');
  await leave(driver, 'xero_sync');
  await delay(2000);
  const busy = await round();

  writeFileSync(env.TT_MEASURE_OUT, [
    `app ${binary}, pool of 2 workers, ${unsynced} entries not in Xero`,
    `  pool idle: popover timer_state ${show(idle.main)}, workspace timer_state ${show(idle.week)}, Start ${show(idle.start)}, Stop ${show(idle.stop)}`,
    `  sign-in waiting and sync on a silent server: popover timer_state ${show(busy.main)}, workspace timer_state ${show(busy.week)},`
      + ` Start ${show(busy.start)}, Stop ${show(busy.stop)}`,
  ].join('\n') + '\n');
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  watcher.stop();
  api.stop();
  fake.stop();
  rmSync(dataHome, { recursive: true, force: true });
}
