// The real app in a real WebKitGTK window, with its tray icon on the session bus and its global shortcut
// on the X server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  activateTray, appBinary, appProcess, appRunning, clickMenuItem, gvariantString, invoke, key, launchApp, openedUrls,
  screenshot, spawnApp, sql, startWatcher, startWebDriver, trayMenu, trayProperty, visibleWindows, waitFor,
} from './lib.mjs';

const run = promisify(execFile);
const dataDir = join(process.env.XDG_DATA_HOME, 'hk.fernbrook.ticktally');
const database = join(dataDir, 'ticktally.sqlite');
// The app under WebDriver runs through a wrapper that writes its exit status here.
const exitFile = join(tmpdir(), `tt-e2e-exit-${process.pid}`);
process.env.TT_E2E_EXIT_FILE = exitFile;

async function noAppRunning() {
  await waitFor(async () => !(await appRunning()), 'the previous app to end');
}

let webdriver;
let watcher;

before(async () => {
  watcher = startWatcher();
  webdriver = await startWebDriver();
});
after(() => {
  webdriver?.stop();
  watcher?.stop();
});

// The handle of the first window whose page address contains `part`, or null.
async function windowWithUrl(driver, part) {
  const current = await driver.getWindowHandle().catch(() => null);
  let found = null;
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    if ((await driver.getCurrentUrl()).includes(part)) {
      found = handle;
      break;
    }
  }
  if (current && !found) await driver.switchTo().window(current).catch(() => {});
  return found;
}

function mondayOfThisWeek() {
  const d = new Date();
  d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

test('the app lives in the tray and answers its page, its menu, its click and its shortcut', async (t) => {
  const driver = await launchApp(webdriver.url, ['--background']);
  t.after(() => driver.quit().catch(() => {}));

  await t.test('started in the background: the tray registers and no window shows', async () => {
    const item = await waitFor(() => watcher.items.at(-1), 'the tray item to register');
    assert.match(item.service, /^(org\.kde\.StatusNotifierItem-\d+-\d+|:\d+\.\d+)$/);
    assert.deepEqual(await visibleWindows('Ticktally'), []);
  });

  const item = watcher.items.at(-1);

  await t.test('a page invokes a command and hears timer-changed', async () => {
    const info = await invoke(driver, 'app_info');
    assert.equal(info.version, '0.2.0');
    assert.equal(info.schemaVersion, 13);
    await driver.executeScript(
      `window.__ttHeard = []; window.addEventListener('tt:event', (e) => window.__ttHeard.push(e.detail.event));`);
    // The shortcut's toggle emits timer-changed to every window.
    await key('ctrl+alt+shift+p');
    await waitFor(async () => (await driver.executeScript('return window.__ttHeard')).includes('timer-changed'),
      'timer-changed in the page');
  });

  await t.test('pages of the site open in the browser', async () => {
    const before = openedUrls().length;
    assert.equal(await invoke(driver, 'open_site', { page: 'help' }), null);
    const url = await waitFor(() => openedUrls()[before], 'the browser to get the address');
    assert.match(url, /^https:\/\/[^/]+\/guides$/);
    await assert.rejects(invoke(driver, 'open_site', { page: 'Help' }), /Unknown page: Help/);
  });

  await t.test('the shortcut clocks off a running timer and on again', async () => {
    const running = await invoke(driver, 'timer_state', { since: mondayOfThisWeek() });
    assert.ok(running.timer, 'the first press started a timer');
    await key('ctrl+alt+shift+p');
    await waitFor(async () => (await invoke(driver, 'timer_state', { since: mondayOfThisWeek() })).timer === null,
      'the timer to stop');
    const state = await invoke(driver, 'timer_state', { since: mondayOfThisWeek() });
    assert.equal(state.entries.length, 1);
    await key('ctrl+alt+shift+p');
    await waitFor(async () => (await invoke(driver, 'timer_state', { since: mondayOfThisWeek() })).timer !== null,
      'the timer to start again');
  });

  await t.test('the tray title follows the timer and the menu lists the fixed items and recents', async () => {
    await invoke(driver, 'stop_timer');
    // A cached project and task, and an entry on them: the combination becomes a recent item.
    await sql(database, `INSERT INTO project (project_id, name, status) VALUES ('p1', 'Acme Website', 'INPROGRESS');
      INSERT INTO task (task_id, project_id, name, status) VALUES ('t1', 'p1', 'Design', 'ACTIVE');`);
    await invoke(driver, 'add_entry', { description: 'Homepage', projectId: 'p1', taskId: 't1',
      startedAt: Date.now() - 3_600_000, durationSeconds: 1800 });
    await waitFor(async () => (gvariantString(await trayProperty(item, 'XAyatanaLabel')) ?? '') === '',
      'no title without a timer');
    await invoke(driver, 'start_timer', { description: 'Review' });
    await waitFor(async () => gvariantString(await trayProperty(item, 'XAyatanaLabel')) === '0:00',
      'the title 0:00');
    const { entries } = await trayMenu(item);
    const labels = entries.filter((e) => !e.separator).map((e) => e.label);
    assert.deepEqual(labels, ['Clock on', 'Homepage · Acme Website › Design', 'Open Ticktally Window',
      'About Ticktally', 'Quit Ticktally']);
    assert.equal(entries.find((e) => e.label === 'Clock on').enabled, false);
  });

  await t.test('a click on the icon shows the popover under the point', async () => {
    assert.deepEqual(await visibleWindows('Ticktally'), [], 'hidden before');
    await activateTray(item, 900, 24);
    const [main] = await waitFor(async () => {
      const w = await visibleWindows('Ticktally');
      return w.length === 1 ? w : null;
    }, 'the popover to show');
    assert.equal(main.width, 380);
    assert.equal(main.height, 720);
    assert.equal(main.x, 900 - 190);
    assert.equal(main.y, 24);
    // Tracking offline: the timer view instead of the first-run view.
    await driver.executeScript(`localStorage.setItem('ticktally.offline', '1'); location.reload();`);
    await waitFor(async () => (await driver.findElements({ css: '[data-testid="clock-card"]' })).length === 1,
      'the timer view');
    await screenshot(driver, 'popover');
  });

  await t.test('the popover clocks off, lists the entry, edits it in place and clocks on again', async () => {
    const css = (selector) => driver.findElements({ css: selector });
    const running = async (on) => (await css(`[data-testid="clock-card"][data-running="${on}"]`)).length === 1;
    await waitFor(() => running(true), 'the running timer in the card');
    await (await driver.findElement({ css: 'button[aria-label="Clock off"]' })).click();
    await waitFor(() => running(false), 'the card to show the clock off');
    const [field] = await waitFor(async () => {
      const found = await css('input[aria-label="Description for Review"]');
      return found.length === 1 ? found : null;
    }, 'the stopped timer as an entry of today');
    await field.clear();
    await field.sendKeys('Review of the brief', Key.ENTER);
    await waitFor(async () => {
      const { entries } = await invoke(driver, 'timer_state', { since: mondayOfThisWeek() });
      return entries.some((e) => e.description === 'Review of the brief');
    }, 'the new description in the store');
    await (await driver.findElement({ css: 'button[aria-label="Clock on"]' })).click();
    await waitFor(() => running(true), 'the card to show the clock on');
    const elapsed = async () => (await driver.findElement({ css: '[data-testid="elapsed"]' })).getText();
    const first = await elapsed();
    await waitFor(async () => (await elapsed()) !== first, 'the clock to tick');
    await screenshot(driver, 'popover-running');
  });

  await t.test('discarding the timer offers an undo that brings the time back as an entry', async () => {
    const { entries: before } = await invoke(driver, 'timer_state', { since: mondayOfThisWeek() });
    await (await driver.findElement({ css: 'button[aria-label="Discard timer"]' })).click();
    const status = await waitFor(async () => {
      const [bar] = await driver.findElements({ xpath: '//*[@role="status"][contains(., "Timer discarded")]' });
      return bar ?? null;
    }, 'the undo bar');
    assert.equal((await invoke(driver, 'timer_state', { since: mondayOfThisWeek() })).timer, null);
    await (await status.findElement({ xpath: './/button[.="Undo"]' })).click();
    await waitFor(async () => (await invoke(driver, 'timer_state', { since: mondayOfThisWeek() })).entries.length
      === before.length + 1, 'the discarded time back as an entry');
    await waitFor(async () => (await driver.findElements({ xpath: '//*[@role="status"][contains(., "Timer discarded")]' }))
      .length === 0, 'the undo bar to go');
  });

  await t.test('a second launch opens the workspace window', async () => {
    const second = spawn(appBinary, [], { stdio: 'ignore' });
    const [code] = await once(second, 'exit');
    assert.equal(code, 0);
    const workspace = await waitFor(() => windowWithUrl(driver, 'window=workspace'), 'the workspace window');
    await driver.switchTo().window(workspace);
    // The workspace root renders its frame; its views come later.
    await waitFor(async () => (await driver.findElements({ css: '[data-testid="window"][data-window="workspace"]' }))
      .length === 1, 'the workspace page to render');
    await screenshot(driver, 'workspace');
  });

  await t.test('Ctrl+Q in the workspace window closes only that window', async () => {
    await key('ctrl+q');
    await waitFor(async () => !(await windowWithUrl(driver, 'window=workspace')), 'the workspace window to close');
    await driver.switchTo().window(await windowWithUrl(driver, 'index.html'));
    const info = await invoke(driver, 'app_info');
    assert.equal(info.version, '0.2.0', 'the app still runs');
  });

  await t.test('the About window, which has no title bar, moves when dragged by the strip across its top', async () => {
    const { menuPath, entries } = await trayMenu(item);
    await clickMenuItem(item, menuPath, entries.find((e) => e.label === 'About Ticktally').id);
    const [at] = await waitFor(async () => {
      const w = await visibleWindows('About Ticktally');
      return w.length === 1 ? w : null;
    }, 'the About window');
    await driver.switchTo().window(await waitFor(() => windowWithUrl(driver, 'window=about'), 'the About page'));
    await waitFor(async () => (await driver.findElements({ css: '[data-tt-drag-region]' })).length === 1,
      'the drag strip');
    const x = at.x + 120;
    const y = at.y + 12;
    await run('xdotool', ['mousemove', String(x), String(y), 'mousedown', '1', 'sleep', '0.2',
      'mousemove', String(x + 40), String(y + 20), 'sleep', '0.1', 'mousemove', String(x + 150), String(y + 80),
      'sleep', '0.2', 'mouseup', '1']);
    await waitFor(async () => {
      const [now] = await visibleWindows('About Ticktally');
      return now && Math.abs(now.x - (at.x + 150)) <= 2 && Math.abs(now.y - (at.y + 80)) <= 2;
    }, 'the About window to follow the drag');
  });
});

test('the quit command ends the app with status 0', async () => {
  await noAppRunning();
  rmSync(exitFile, { force: true });
  const driver = await launchApp(webdriver.url, ['--background'], join(import.meta.dirname, 'record-exit.sh'));
  await invoke(driver, 'app_info');
  await invoke(driver, 'quit').catch(() => {});
  const status = await waitFor(() => {
    try {
      return readFileSync(exitFile, 'utf8').trim();
    } catch {
      return null;
    }
  }, 'the app to end');
  assert.equal(status, '0');
  await driver.quit().catch(() => {});
});

test('the tray Quit item ends the app with status 0', async () => {
  await noAppRunning();
  const before = watcher.items.length;
  const app = spawnApp(['--background']);
  const item = await waitFor(() => watcher.items.length > before && watcher.items.at(-1), 'the tray item');
  const { menuPath, entries } = await trayMenu(item);
  await clickMenuItem(item, menuPath, entries.find((e) => e.label === 'Quit Ticktally').id);
  assert.deepEqual(await app.exited, { code: 0, signal: null });
});

test('the popover in the dark colour scheme', async (t) => {
  await noAppRunning();
  const darkDriver = await startWebDriver({ GTK_THEME: 'Adwaita:dark' });
  const before = watcher.items.length;
  const driver = await launchApp(darkDriver.url, ['--background']);
  // The app ends with its session, so the session ends before its driver.
  t.after(async () => {
    await driver.quit().catch(() => {});
    await noAppRunning();
    darkDriver.stop();
  });
  const item = await waitFor(() => watcher.items.length > before && watcher.items.at(-1), 'the tray item');
  assert.equal(await driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches'), true);
  await driver.executeScript(`localStorage.setItem('ticktally.offline', '1'); location.reload();`);
  await activateTray(item, 900, 24);
  await waitFor(async () => (await driver.findElements({ css: '[data-testid="clock-card"]' })).length === 1,
    'the timer view');
  await screenshot(driver, 'popover-dark');
});

test('start-up failures say what failed', async (t) => {
  await noAppRunning();
  const root = mkdtempSync(join(tmpdir(), 'tt-e2e-fail-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));

  await t.test('an app data folder that cannot be made', async () => {
    writeFileSync(join(root, 'not-a-folder'), '');
    const app = spawnApp(['--background'], { XDG_DATA_HOME: join(root, 'not-a-folder') });
    assert.equal((await app.exited).code, 1);
    assert.match(app.output, /Failed to setup app: error encountered during setup hook: \S/);
  });

  await t.test('settings that cannot be read', async () => {
    const data = join(root, 'data');
    mkdirSync(join(data, 'hk.fernbrook.ticktally'), { recursive: true });
    const file = join(data, 'hk.fernbrook.ticktally', 'ticktally.sqlite');
    await sql(file, 'CREATE TABLE setting (key TEXT PRIMARY KEY); PRAGMA user_version = 13;');
    const app = spawnApp(['--background'], { XDG_DATA_HOME: data });
    assert.equal((await app.exited).code, 1);
    assert.match(app.output, /Failed to setup app: error encountered during setup hook: no such column: value/);
  });
});

test('the windows carry the desktop entry\'s StartupWMClass, and options are answered without the app', async (t) => {
  await noAppRunning();
  const entry = readFileSync(join(import.meta.dirname, '../../packaging/hk.fernbrook.ticktally.desktop.in'), 'utf8');
  const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)[1];
  // Without --background the workspace window opens at start.
  const app = spawnApp([]);
  t.after(async () => {
    if (app.exitCode === null && app.signalCode === null) app.kill('SIGTERM');
    await app.exited;
  });
  // The windows belong to the app proper, the child of the supervisor that was started.
  let appPid;
  const ids = await waitFor(async () => {
    try {
      appPid = appProcess(app.pid);
      if (!appPid) return null;
      return (await run('xdotool', ['search', '--onlyvisible', '--pid', String(appPid)])).stdout.split('\n')
        .filter(Boolean);
    } catch {
      return null;
    }
  }, 'the workspace window');
  for (const id of ids) {
    const { stdout } = await run('xprop', ['-id', id, 'WM_CLASS']);
    // Both parts, instance and class: hosts differ in which one they match against the entry.
    assert.equal(stdout.trim(), `WM_CLASS(STRING) = "${wmClass}", "${wmClass}"`);
  }

  // With the app running, these answer on their own and leave it alone: no second window, no raise.
  const windows = async () => (await run('xdotool', ['search', '--pid', String(appPid)])).stdout;
  const windowsBefore = await windows();
  const answer = (args) => new Promise((resolve) => {
    execFile(appBinary, args, (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
  const version = await answer(['--version']);
  assert.equal(version.code, 0);
  assert.match(version.stdout, /^Ticktally \d+\.\d+\.\d+\n$/);
  for (const flag of ['--help', '-h']) {
    const help = await answer([flag]);
    assert.equal(help.code, 0, flag);
    assert.match(help.stdout, /^Usage: ticktally /, flag);
    assert.match(help.stdout, /--background/, flag);
  }
  const unknown = await answer(['--frobnicate']);
  assert.equal(unknown.code, 2);
  assert.equal(unknown.stdout, '');
  assert.equal(unknown.stderr.trim().split('\n').length, 1);
  assert.match(unknown.stderr, /--frobnicate/);
  assert.equal(await windows(), windowsBefore);
  assert.equal(app.exitCode, null);
});
