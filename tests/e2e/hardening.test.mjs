// What the app withstands from its surroundings: a web process that keeps crashing, a hostile
// environment that asks WebKit for its remote inspector, and pages that send odd command names; and
// that the files it and WebKit write stay private to the user.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import {
  appProcess, appRunning, freePort, gvariantString, invoke, key, launchApp, noAppRunning, spawnApp, startApp,
  startWatcher, startWebDriver, trayMenu, trayProperty, waitFor, webProcesses,
} from './lib.mjs';

let watcher;
before(() => {
  watcher = startWatcher();
});
after(() => watcher?.stop());

// Whether anything accepts a connection on 127.0.0.1:port.
function listening(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// Folders below `root` that another account could look into.
function openFolders(root) {
  const open = [];
  const walk = (dir) => {
    if ((statSync(dir).mode & 0o077) !== 0) open.push(dir);
    for (const entry of readdirSync(dir, { withFileTypes: true })) if (entry.isDirectory()) walk(join(dir, entry.name));
  };
  if (existsSync(root)) walk(root);
  return open;
}

// What the system's libraries cache under XDG_CACHE_HOME for every program of the user, as they choose:
// Mesa's compiled shaders, and fontconfig's font cache, which it writes where the user cannot refresh
// the system's own (any user but root).
const libraryCaches = new Set(['mesa_shader_cache', 'fontconfig']);

test('a run outside automation takes no inspector address from its environment, and keeps its files private',
  async (t) => {
    await noAppRunning();
    const root = mkdtempSync(join(tmpdir(), 'tt-e2e-private-'));
    const data = join(root, 'data');
    const cache = join(root, 'cache');
    const appDir = join(data, 'hk.fernbrook.ticktally');
    // A log written by an older version, open to everyone.
    mkdirSync(appDir, { recursive: true });
    writeFileSync(join(appDir, 'spike.log'), '1 from an older version\n', { mode: 0o644 });
    const [httpPort, inspectorPort] = [await freePort(), await freePort()];
    const before = watcher.items.length;
    const app = spawnApp(['--background'], {
      XDG_DATA_HOME: data,
      XDG_CACHE_HOME: cache,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${httpPort}`,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    });
    t.after(async () => {
      if (app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
      await app.exited;
      rmSync(root, { recursive: true, force: true });
    });
    await waitFor(() => watcher.items.length > before, 'the tray item');
    // The popover's page is loaded by now: its web process and WebKit's storage are up.
    await waitFor(() => webProcesses(app.pid).length > 0, 'the web process');
    await delay(2000);

    assert.equal(await listening(httpPort), false, 'the inspector serves over HTTP');
    assert.equal(await listening(inspectorPort), false, 'the inspector serves');

    assert.equal(statSync(appDir).mode & 0o777, 0o700);
    assert.equal(statSync(join(appDir, 'spike.log')).mode & 0o777, 0o600);
    // WebKit keeps its data and cache inside the app's own private folder, not beside it.
    for (const dir of ['webkit', 'webkit/data', 'webkit/cache'])
      assert.equal(statSync(join(appDir, dir)).mode & 0o777, 0o700, dir);
    for (const base of [data, cache]) {
      for (const entry of readdirSync(base)) {
        if (entry === 'hk.fernbrook.ticktally' || libraryCaches.has(entry)) continue;
        assert.deepEqual(openFolders(join(base, entry)), [], `${join(base, entry)} is open to others`);
      }
    }

    app.kill('SIGTERM');
    assert.equal((await app.exited).code, 0);
  });

test('the web process crashing twice in a row does not take the app down', async (t) => {
  await noAppRunning();
  const root = mkdtempSync(join(tmpdir(), 'tt-e2e-crash-'));
  const before = watcher.items.length;
  // With the workspace window open, as a user has it.
  const app = spawnApp([], { XDG_DATA_HOME: root });
  t.after(async () => {
    if (app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
    await app.exited;
    rmSync(root, { recursive: true, force: true });
  });
  const item = await waitFor(() => watcher.items.length > before && watcher.items.at(-1), 'the tray item');
  // Once the windows' pages are up (their web processes the same for 3 s), they all crash.
  let seen = '';
  let since = Date.now();
  const running = await waitFor(() => {
    const now = webProcesses(app.pid).sort().join(' ');
    if (now !== seen) [seen, since] = [now, Date.now()];
    return now !== '' && Date.now() - since >= 3000 && webProcesses(app.pid);
  }, 'the pages to be up', 60000);
  for (const pid of running) process.kill(pid, 'SIGKILL');
  // Whatever web process the app starts in the next 0.3 s dies too.
  const killed = new Set(running);
  const end = Date.now() + 300;
  while (Date.now() < end) {
    for (const next of webProcesses(app.pid)) {
      if (!killed.has(next)) process.kill(next, 'SIGKILL');
      killed.add(next);
    }
    await delay(10);
  }

  // The pages are loaded again in new web processes, and the app goes on answering.
  await waitFor(() => webProcesses(app.pid).some((pid) => !killed.has(pid)), 'the pages to load again', 60000);
  assert.equal(app.exitCode, null, app.output);
  assert.equal(app.signalCode, null);
  const log = readFileSync(join(root, 'hk.fernbrook.ticktally', 'spike.log'), 'utf8');
  assert.match(log, /window: the page of \w+ crashed; loading it again in 1 s\n/);
  const { entries } = await trayMenu(item);
  assert.ok(entries.some((e) => e.label === 'Quit Ticktally'));
  app.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});

// WebKit ends the app process when a web process dies while it is being launched; the supervisor starts
// it again. Either way the tray and the commands are back within seconds, every time. The 20 rounds end
// the app more often than the supervisor lets pass in 10 minutes (the next test), so this run raises
// that limit.
test('web processes killed as they start or while they run never keep the tray and the timer away', async (t) => {
  await noAppRunning();
  const root = mkdtempSync(join(tmpdir(), 'tt-e2e-webproc-'));
  const app = spawnApp(['--background'], { XDG_DATA_HOME: root, TICKTALLY_RESTART_LIMIT: '1000/600' });
  t.after(async () => {
    if (app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
    await app.exited;
    rmSync(root, { recursive: true, force: true });
  });
  const appPids = new Set();
  // The tray is back (the latest item answers with its menu), and the timer shortcut is answered: the
  // tray's title follows the timer it starts or stops.
  const backAndAnswering = async (what) => {
    const item = await waitFor(async () => {
      const latest = watcher.items.at(-1);
      const menu = latest && (await trayMenu(latest).catch(() => null));
      return menu?.entries.some((e) => e.label === 'Quit Ticktally') && latest;
    }, `the tray after ${what}`, 30000);
    const title = async () => gvariantString(await trayProperty(item, 'XAyatanaLabel').catch(() => '')) ?? '';
    const before = await title();
    await waitFor(async () => {
      await key('ctrl+alt+shift+p');
      const end = Date.now() + 3000;
      while (Date.now() < end) {
        if ((await title()) !== before) return true;
        await delay(100);
      }
      return false;
    }, `the timer shortcut after ${what}`, 30000);
    assert.equal(app.exitCode, null, app.output);
    appPids.add(appProcess(app.pid));
  };
  await backAndAnswering('the start');

  for (let round = 1; round <= 20; round += 1) {
    // A running web process killed.
    const running = await waitFor(() => {
      const now = webProcesses(app.pid);
      return now.length > 0 && now;
    }, `a web process (round ${round})`, 60000);
    await delay(300);
    for (const pid of running) process.kill(pid, 'SIGKILL');
    await backAndAnswering(`a running web process was killed (round ${round})`);

    // The next web process killed as soon as it shows, as the app reloads its page or starts again.
    const known = new Set(webProcesses(app.pid));
    const end = Date.now() + 90000;
    let next;
    while (!next && Date.now() < end) {
      next = webProcesses(app.pid).find((pid) => !known.has(pid));
      if (!next) await delay(2);
    }
    assert.ok(next, `a new web process (round ${round})`);
    process.kill(next, 'SIGKILL');
    await backAndAnswering(`a web process was killed as it started (round ${round})`);
  }

  // The app process itself went at least once, and each time it did (some were too quick to be seen
  // here) the log says how and that it was started again.
  appPids.delete(undefined);
  const log = readFileSync(join(root, 'hk.fernbrook.ticktally', 'spike.log'), 'utf8');
  const restarts = log.match(/app: ended by signal \d+ \([^)]*\); starting it again in [\d.]+ s\n/g) ?? [];
  assert.ok(appPids.size > 1, 'the app process never went');
  assert.ok(restarts.length >= appPids.size - 1, log);
  app.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});

// An app that dies soon after every start is started a few times and then given up: the supervisor says
// why in the log, once, and ends with the app's last status; nothing starts the app after that.
test('an app killed 0.5 s after each start is given up after five deaths', async (t) => {
  await noAppRunning();
  const root = mkdtempSync(join(tmpdir(), 'tt-e2e-giveup-'));
  const app = spawnApp(['--background'], { XDG_DATA_HOME: root });
  t.after(async () => {
    if (app.exitCode === null && app.signalCode === null) app.kill('SIGKILL');
    await app.exited;
    rmSync(root, { recursive: true, force: true });
  });
  const ended = () => app.exitCode !== null || app.signalCode !== null;
  const started = [];
  while (started.length <= 6) {
    const next = await waitFor(() => {
      if (ended()) return 'ended';
      const pid = appProcess(app.pid);
      return pid && !started.includes(pid) && pid;
    }, `start ${started.length + 1} or the supervisor's end`, 60000);
    if (next === 'ended') break;
    started.push(next);
    await delay(500);
    try {
      process.kill(next, 'SIGKILL');
    } catch {
      // it went by itself
    }
  }
  assert.ok(started.length >= 2 && started.length <= 6, `started ${started.length} times`);
  const { code } = await app.exited;
  assert.equal(code, 128 + 9, app.output);
  const log = readFileSync(join(root, 'hk.fernbrook.ticktally', 'spike.log'), 'utf8');
  const givenUp = log.match(/app: ended by signal 9 \(Killed\) five times in 10 minutes; not starting it again\n/g) ?? [];
  assert.equal(givenUp.length, 1, log);
  await delay(1000);
  assert.equal(await appRunning(), false, 'the app runs again');
});

test('a command name with a NUL is refused whole, not run as the part before the NUL', async (t) => {
  const driver = await startApp(t);
  await invoke(driver, 'start_timer', { description: 'NUL test' });
  await assert.rejects(invoke(driver, 'stop_timer\u0000x'), /invoke refused: malformed message/);
  assert.equal((await invoke(driver, 'timer_state', { since: '2000-01-01' })).timer?.description, 'NUL test');
  await invoke(driver, 'stop_timer');
});

test('a large answer reaches the page whole through its ticket, and a guessed ticket gets nothing', async (t) => {
  const driver = await startApp(t);
  // Forty entries with long descriptions make the week's answer far larger than a reply carries inline.
  const text = (i) => `Entry ${i} – “quoted” \\ </script> ${'é'.repeat(200)}`;
  for (let i = 0; i < 40; i += 1) {
    await invoke(driver, 'start_timer', { description: text(i) });
    await invoke(driver, 'stop_timer');
  }
  const state = await invoke(driver, 'timer_state', { since: '2000-01-01' });
  assert.ok(JSON.stringify(state).length > 16 * 1024);
  // (An earlier test of this file left an entry of its own.)
  const ours = state.entries.map((e) => e.description).filter((d) => d.startsWith('Entry ')).sort();
  const expected = Array.from({ length: 40 }, (_, i) => text(i)).sort();
  assert.ok(ours.length === expected.length && ours.every((d, i) => d === expected[i]), 'every description arrives as written');
  // A ticket nobody was given, and one that is not a ticket, are not found.
  const statuses = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.all(['00112233445566778899aabbccddeeff', 'not-a-ticket'].map((t) =>
       fetch('app://localhost/__answer/' + t).then((r) => r.status, (e) => String(e)))).then(done);`);
  assert.deepEqual(statuses, [404, 404]);
});

// Six entries with long descriptions, so that the week's answer is large enough to go by ticket.
async function addLongEntries(driver, label) {
  for (let i = 0; i < 6; i += 1) {
    await invoke(driver, 'start_timer', { description: `${label} ${i} ${'x'.repeat(2000)}` });
    await invoke(driver, 'stop_timer');
  }
}

test('a page loaded again cannot fetch the large answers given to the page before it', async (t) => {
  const driver = await startApp(t);
  await addLongEntries(driver, 'Reload');
  // The page takes its answer's ticket out of the bridge's reply before the bridge fetches it, as a page
  // that swaps the promises' then could.
  const ticket = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const then = Promise.prototype.then;
     Promise.prototype.then = function (ok, fail) {
       return then.call(this, (v) => {
         if (v && typeof v === 'object' && typeof v.t === 'string') {
           Promise.prototype.then = then;
           done(v.t);
           return new Promise(() => {});
         }
         return ok ? ok(v) : v;
       }, fail);
     };
     window.__TT_INVOKE__('timer_state', { since: '2000-01-01' });`);
  assert.match(ticket, /^[0-9a-f]{32}$/);
  await driver.executeScript('window.__ttBefore = true; location.reload();');
  await waitFor(() => driver.executeScript(
    `return document.readyState === 'complete' && typeof window.__TT_INVOKE__ === 'function' && !window.__ttBefore;`),
  'the page loaded again');
  const status = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     fetch('app://localhost/__answer/' + arguments[0]).then((r) => done(r.status), (e) => done(String(e)));`, ticket);
  assert.equal(status, 404);
});

test('a page that asks for a hundred large answers at once gets every one of them whole', async (t) => {
  const driver = await startApp(t);
  await addLongEntries(driver, 'Many');
  const counts = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.allSettled(Array.from({ length: 100 }, () => window.__TT_INVOKE__('timer_state', { since: '2000-01-01' })))
       .then((all) => done(all.map((r) => r.status === 'fulfilled' ? r.value.entries.length : String(r.reason))));`);
  assert.equal(new Set(counts).size, 1, `every answer the same: ${[...new Set(counts)].join(', ')}`);
  assert.ok(counts[0] >= 6);
});
