// What the end-to-end tests share: the WebDriver server, launching the real app under it, the tests'
// own StatusNotifierWatcher, D-Bus calls on the tray item, X11 window queries and screenshots.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { before, after } from 'node:test';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import { Builder } from 'selenium-webdriver';

const run = promisify(execFile);
export const build = process.env.TT_E2E_BUILD;
export const appBinary = join(build, 'ticktally');
export const artifacts = process.env.TT_E2E_ARTIFACTS ?? '/tmp';

// Polls `check` until it answers something truthy; the bounded wait of a test that talks to other
// processes, never a fixed sleep.
export async function waitFor(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await delay(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

// One WebKitWebDriver for a test file; the apps it starts inherit its environment.
export async function startWebDriver(env = {}) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, ...env } });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${url}/status`)).ok, 'WebKitWebDriver');
  return { url, pid: proc.pid, stop: () => proc.kill() };
}

// Starts the app under WebDriver with its automation flag; the session's window is `main`.
export async function launchApp(driverUrl, args = [], binary = appBinary) {
  return new Builder()
    .usingServer(driverUrl)
    .withCapabilities({
      browserName: 'Ticktally',
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
    })
    .build();
}

// Calls a command from the page, as the front end does; answers the result or throws the message.
export async function invoke(driver, name, args = {}) {
  const outcome = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TT_INVOKE__(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    name,
    args,
  );
  if (!outcome.ok) throw new Error(outcome.error);
  return outcome.value;
}

// The tests' own StatusNotifierWatcher: resolves each registration it reports.
export function startWatcher() {
  const proc = spawn(join(build, 'tests', 'tt_sni_watcher'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const items = [];
  let buffer = '';
  proc.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      const m = /^registered (\S+?)(\/\S*)$/.exec(line);
      if (m) items.push({ service: m[1], path: m[2] });
    }
  });
  return { items, stop: () => proc.kill(), ready: waitFor(() => items.length >= 0 && true, 'watcher') };
}

// gdbus prints strings in the locale's character set: with no locale set (a container, `env -i`) every
// character beyond ASCII would read as '?', so it runs in C.UTF-8, which every Debian has.
export async function gdbus(...args) {
  const { stdout } = await run('gdbus', ['call', '--session', ...args], { env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  return stdout.trim();
}

export async function trayProperty(item, name) {
  return gdbus('--dest', item.service, '--object-path', item.path, '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name);
}

// The text of a string property as gdbus prints it: (<'text'>,)
export function gvariantString(text) {
  const m = /^\(<'(.*)'>,\)$/s.exec(text) ?? /^\(<"(.*)">,\)$/s.exec(text);
  return m ? m[1] : null;
}

// The tray menu's items as [{id, label}] in order (separators have type 'separator').
export async function trayMenu(item) {
  const menuPath = /objectpath '([^']+)'/.exec(await trayProperty(item, 'Menu'))[1];
  const layout = await gdbus('--dest', item.service, '--object-path', menuPath, '--method',
    'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
  const entries = [];
  const re = /\((\d+), \{([^{}]*)\}, @av \[\]\)/g;
  let m;
  while ((m = re.exec(layout))) {
    const props = m[2];
    const label = /'label': <'([^']*)'>/.exec(props)?.[1] ?? null;
    const separator = /'type': <'separator'>/.test(props);
    const enabled = !/'enabled': <false>/.test(props);
    if (m[1] !== '0') entries.push({ id: Number(m[1]), label, separator, enabled });
  }
  return { menuPath, entries };
}

export async function clickMenuItem(item, menuPath, id) {
  await gdbus('--dest', item.service, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event',
    String(id), 'clicked', '<0>', '0');
}

export async function activateTray(item, x, y) {
  await gdbus('--dest', item.service, '--object-path', item.path, '--method',
    'org.kde.StatusNotifierItem.Activate', String(x), String(y));
}

// Visible top-level X windows whose title is exactly `title`, with their geometry.
export async function visibleWindows(title) {
  let ids = [];
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    ids = stdout.split('\n').filter(Boolean);
  } catch {
    return [];
  }
  const out = [];
  for (const id of ids) {
    const { stdout } = await run('xwininfo', ['-id', id]);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
    out.push({ id, x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'),
      height: num('Height') });
  }
  return out;
}

export async function screenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
  // After the fonts and two frames, so the picture shows the page as painted, not as first laid out.
  // The app paints without GPU compositing, where WebKit takes the picture after the page's next paint,
  // which a still page never makes: one pixel, all but transparent, changes every 50 ms until it is taken.
  await driver.executeAsyncScript(`const done = arguments[0];
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => {
      const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.documentElement.append(dot);
      let on = false;
      const timer = setInterval(() => { on = !on; dot.style.background = on ? 'rgba(0,0,0,0.004)' : 'transparent'; }, 50);
      window.__ttStopRepaint = () => { clearInterval(timer); dot.remove(); };
      done();
    })));`);
  try {
    writeFileSync(join(artifacts, `${name}.png`), await driver.takeScreenshot(), 'base64');
  } finally {
    await driver.executeScript('window.__ttStopRepaint?.(); delete window.__ttStopRepaint;');
  }
}

// A part of the whole X screen, other windows and all, as the PNG `name` among the artifacts; answers its path.
export async function captureScreen(name, g) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  await run('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, file]);
  return file;
}

// Runs the app directly (not under WebDriver); answers the process with its collected output.
// Every process as { pid, parent, name }.
export function processes() {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.push({ pid: Number(entry), parent: Number(fields[1]), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Every process below `root`, as { pid, parent, name }.
export function descendants(root) {
  const all = processes();
  const below = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (below.has(p.parent) && !below.has(p.pid)) {
        below.add(p.pid);
        grew = true;
      }
    }
  }
  return all.filter((p) => p.pid !== root && below.has(p.pid));
}

// The app's web processes: those named WebKitWebProcess below the process started as the app (the
// supervisor, whose child is the app proper).
export function webProcesses(root) {
  return descendants(root).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid);
}

// The app proper: the supervisor's child. WebKit's helper processes that outlive an app that ended are
// taken in by the supervisor too, until they end.
export function appProcess(supervisor) {
  return processes().find((p) => p.parent === supervisor && !p.name.startsWith('WebKit'))?.pid;
}

export function spawnApp(args = [], env = {}) {
  const proc = spawn(appBinary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  proc.output = '';
  proc.stdout.on('data', (d) => { proc.output += d; });
  proc.stderr.on('data', (d) => { proc.output += d; });
  proc.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return proc;
}

// Whether a running instance of the app holds its name on the session bus.
export async function appRunning() {
  const out = await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
    'org.freedesktop.DBus.NameHasOwner', 'hk.fernbrook.ticktally');
  return out.includes('true');
}

export async function sql(databaseFile, statements) {
  // The running app writes too (the sampler every few seconds): wait for its lock as the app itself does.
  await run('sqlite3', ['-cmd', '.timeout 10000', databaseFile, statements]);
}

// `count` entries written straight into the store (far faster than commands), entry i starting at
// from + i × (span / count) and lasting half an hour to an hour and a half, as a user who pushes their
// time has them: an entry is in Xero when it started before syncedBefore or when i % pendingEvery is not
// 0 (pendingEvery 1: none but the older ones). Descriptions read "Client work item {first + i} - ...".
export async function fillEntries(databaseFile, count, { from, span, syncedBefore = 0, pendingEvery = 1, first = 0 }) {
  await sql(databaseFile, `
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 1}),
    s(i, at) AS (SELECT ${first} + i, ${from} + ${Math.floor(span / count)} * i FROM n)
    INSERT INTO entry (source, project_id, task_id, description, date, started_at, duration_seconds,
                       sync_status, xero_time_entry_id, xero_project_id, created_at, updated_at)
    SELECT 'manual', 'project-' || (i % 40), 'task-' || (i % 200),
           'Client work item ' || i || ' - review and follow-up',
           date(at / 1000, 'unixepoch', 'localtime'), at, 1800 + i % 3600,
           CASE WHEN at < ${syncedBefore} OR i % ${pendingEvery} != 0 THEN 'synced' ELSE 'pending' END,
           CASE WHEN at < ${syncedBefore} OR i % ${pendingEvery} != 0 THEN 'xero-' || i END, 'project-' || (i % 40), at, at
    FROM s;`);
}

// A fake service as a process of its own (tests/e2e/fake_*_server.cpp): its base address, and its command
// line, one command a line with one answer line each.
async function startFakeProgram(program, what) {
  const proc = spawn(join(build, 'tests', program), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let buffer = '';
  proc.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      lines.push(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
    }
  });
  const first = await waitFor(() => lines.find((l) => l.startsWith('listening ')), what);
  return {
    baseUrl: first.slice('listening '.length),
    async send(command) {
      const seen = lines.length;
      proc.stdin.write(`${command}\n`);
      return waitFor(() => lines.length > seen && lines[seen], `the fake's answer to ${command}`);
    },
    stop: () => proc.kill(),
  };
}

// The fake Xero (see fake_xero_server.cpp), with the environment that points the app at it.
export async function startFakeXero() {
  const fake = await startFakeProgram('tt_fake_xero_server', 'the fake Xero');
  fake.env = {
    TICKTALLY_XERO_LOGIN_URL: fake.baseUrl,
    TICKTALLY_XERO_IDENTITY_URL: fake.baseUrl,
    TICKTALLY_XERO_API_URL: fake.baseUrl,
    TICKTALLY_XERO_CLIENT_ID: 'FAKECLIENTID0000000000000000000A',
  };
  return fake;
}

// The fake team service (see fake_team_server.cpp), with the environment that points the app at it.
export async function startFakeTeam() {
  const fake = await startFakeProgram('tt_fake_team_server', 'the fake team service');
  fake.env = { TICKTALLY_TEAM_URL: fake.baseUrl };
  return fake;
}

// The addresses the app opened in the (stand-in) browser, oldest first.
export function openedUrls() {
  try {
    return readFileSync(process.env.TT_E2E_OPENED_URLS, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export async function key(combo) {
  await run('xdotool', ['key', '--clearmodifiers', combo]);
}

// Waits until no instance of the app is left from a test before.
export async function noAppRunning() {
  await waitFor(async () => !(await appRunning()), 'the previous app to end');
}

// The first element the locator finds, or null.
export const found = async (driver, locator) => (await driver.findElements(locator))[0] ?? null;
export const byXpath = (driver, xpath) => found(driver, { xpath });
export const byCss = (driver, css) => found(driver, { css });
// Clicks the element at the XPath once it is there.
export const click = async (driver, xpath, what) => (await waitFor(() => byXpath(driver, xpath), what)).click();
// A text as an XPath string literal.
export const literal = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);

// The page reads the whole state again when its window gains focus.
export async function reloadState(driver) {
  await driver.executeScript(`window.dispatchEvent(new Event('focus'));`);
}

// A Xero grant (the JSON the fake hands out) in the session's keychain, where the app keeps its tokens.
export async function storeTokens(json) {
  await new Promise((resolve, reject) => {
    const child = execFile('secret-tool',
      ['store', '--label=Ticktally Xero tokens', 'service', 'hk.fernbrook.ticktally', 'account', 'xero-tokens'],
      (error) => (error ? reject(error) : resolve()));
    child.stdin.end(json);
  });
}

// A test file's own world beside the fake Xero: its own data folder, the tray watcher and the fake, cleaned
// up when the file ends (the Xero tokens it left in the session's keychain too).
export function fakeXeroWorld(name) {
  const world = { dataHome: mkdtempSync(join(tmpdir(), `tt-e2e-${name}-`)), watcher: null, fake: null };
  before(async () => {
    world.watcher = startWatcher();
    world.fake = await startFakeXero();
  });
  after(async () => {
    await run('secret-tool', ['clear', 'service', 'hk.fernbrook.ticktally', 'account', 'xero-tokens']).catch(() => {});
    world.fake?.stop();
    world.watcher?.stop();
    rmSync(world.dataHome, { recursive: true, force: true });
  });
  return world;
}

// The app, started in the background under its own driver with `env`; its session ends before the driver.
export async function startApp(t, env = {}) {
  await noAppRunning();
  const webdriver = await startWebDriver(env);
  const driver = await launchApp(webdriver.url, ['--background']);
  t.after(async () => {
    await driver.quit().catch(() => {});
    await noAppRunning();
    webdriver.stop();
  });
  return driver;
}

// The handle of the first window whose page address contains `part` (switched to), or null.
export async function windowWithUrl(driver, part) {
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    if ((await driver.getCurrentUrl()).includes(part)) return handle;
  }
  return null;
}

// The app under its own driver, pointed at the world's fake Xero and store, and the tray item it
// registers; its session ends before the driver.
export async function startAppWithTray(world, t, env = {}) {
  const before = world.watcher.items.length;
  const driver = await startApp(t, { ...world.fake.env, XDG_DATA_HOME: world.dataHome, ...env });
  const item = await waitFor(() => world.watcher.items.length > before && world.watcher.items.at(-1), 'the tray item');
  return { driver, item };
}
