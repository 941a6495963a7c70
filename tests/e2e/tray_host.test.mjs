// The tray icon in a real tray host: Xfce's panel with its status tray (a StatusNotifierItem host that
// owns the watcher name itself), first dark, as it comes, then light. The panel is photographed with a
// timer running: the icon must stand out from the panel's background on both.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  appRunning, captureScreen, gdbus, gvariantString, invoke, launchApp, startWebDriver, trayProperty, waitFor,
} from './lib.mjs';

const run = promisify(execFile);
const home = mkdtempSync(join(tmpdir(), 'tt-e2e-tray-host-'));
const configHome = join(home, 'config');
const dataHome = join(home, 'data');
const processes = [];
after(async () => {
  // The panel started again is a process of its own: it is asked to quit; xfconfd saves as it ends.
  await run('xfce4-panel', ['--quit'], { env: { ...process.env, XDG_CONFIG_HOME: configHome } }).catch(() => {});
  for (const proc of processes.reverse()) {
    if (proc.exitCode !== null || proc.signalCode !== null) continue;
    const gone = once(proc, 'exit');
    proc.kill();
    await gone;
  }
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
});

// One panel across the top of the screen holding only the status tray, as the panel's own default
// configuration sets it up (size 26, 16-pixel icons, dark).
const PANEL_CONFIG = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
`;

async function nameOwned(name) {
  const out = await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
    'org.freedesktop.DBus.NameHasOwner', name);
  return out.includes('true');
}

async function watcherOwner() {
  return gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
    'org.freedesktop.DBus.GetNameOwner', 'org.kde.StatusNotifierWatcher');
}

function startProcess(command, args, env) {
  const proc = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  proc.output = '';
  proc.stderr.on('data', (d) => { proc.output += d; });
  processes.push(proc);
  return proc;
}

// The panel with its own settings store (xfconfd started here, so it reads this test's folders).
async function startPanel() {
  const channelDir = join(configHome, 'xfce4', 'xfconf', 'xfce-perchannel-xml');
  mkdirSync(channelDir, { recursive: true });
  writeFileSync(join(channelDir, 'xfce4-panel.xml'), PANEL_CONFIG);
  const env = { XDG_CONFIG_HOME: configHome };
  // Another file's test watcher may still be letting go of the name the panel takes.
  await waitFor(async () => !(await nameOwned('org.kde.StatusNotifierWatcher')), 'the test watcher to go');
  startProcess('/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd', [], env);
  await waitFor(() => nameOwned('org.xfce.Xfconf'), 'xfconfd');
  const panel = startProcess('xfce4-panel', ['--disable-wm-check'], env);
  await waitFor(() => nameOwned('org.kde.StatusNotifierWatcher'), `the panel's watcher (${panel.output})`);
  return panel;
}

async function xfconf(property, ...typedValues) {
  await run('xfconf-query', ['-c', 'xfce4-panel', '-p', property, '-n', ...typedValues],
    { env: { ...process.env, XDG_CONFIG_HOME: configHome } });
}

// The items registered with the panel's watcher, as {service, path}.
async function registeredItems() {
  const out = await gdbus('--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher',
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher',
    'RegisteredStatusNotifierItems');
  return [...out.matchAll(/'([^'/]+)(\/[^']*)?'/g)]
    .map((m) => ({ service: m[1], path: m[2] ?? '/StatusNotifierItem' }));
}

// The panel's window: the widest visible window of the panel's class.
async function panelGeometry() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--class', 'xfce4-panel']);
  let best = null;
  for (const id of stdout.split('\n').filter(Boolean)) {
    const info = (await run('xwininfo', ['-id', id])).stdout;
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
    const g = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'),
      height: num('Height') };
    if (!best || g.width > best.width) best = g;
  }
  return best;
}

// A photograph of the panel as PNG in the artifacts and as RGB pixels.
async function photograph(name, g) {
  const file = await captureScreen(name, g);
  const { stdout } = await run('convert', [file, '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 1 << 26 });
  return { file, width: g.width, height: g.height, rgb: stdout };
}

const luma = (r, g, b) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

// The panel's background (its most common colour) and the pixels that differ clearly from it, with
// the box around them.
function standOut(photo) {
  const counts = new Map();
  for (let i = 0; i < photo.rgb.length; i += 3) {
    const key = (photo.rgb[i] << 16) | (photo.rgb[i + 1] << 8) | photo.rgb[i + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
  const bg = luma(background >> 16, (background >> 8) & 0xff, background & 0xff);
  const differs = (i) => Math.abs(luma(photo.rgb[i], photo.rgb[i + 1], photo.rgb[i + 2]) - bg) >= 96;
  // A row that differs across most of its width is the panel's border line, not the icon.
  const border = (y) => {
    let n = 0;
    for (let x = 0; x < photo.width; x += 1) n += differs((y * photo.width + x) * 3) ? 1 : 0;
    return n > photo.width / 2;
  };
  let pixels = 0;
  const box = { left: Infinity, right: -1, top: Infinity, bottom: -1 };
  for (let i = 0; i < photo.rgb.length; i += 3) {
    if (!differs(i)) continue;
    const x = (i / 3) % photo.width;
    const y = Math.floor(i / 3 / photo.width);
    if (border(y)) continue;
    pixels += 1;
    box.left = Math.min(box.left, x);
    box.right = Math.max(box.right, x);
    box.top = Math.min(box.top, y);
    box.bottom = Math.max(box.bottom, y);
  }
  return { background: bg, pixels, box };
}

// The app under its own driver with its data in `data`, its item registered with the panel.
async function startApp(t, data) {
  await waitFor(async () => !(await appRunning()), 'the previous app to end');
  const webdriver = await startWebDriver({ XDG_DATA_HOME: data });
  const driver = await launchApp(webdriver.url, ['--background']);
  t.after(async () => {
    await driver.quit().catch(() => {});
    await waitFor(async () => !(await appRunning()), 'the app to end');
    webdriver.stop();
  });
  const bus = (method) => gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', `org.freedesktop.DBus.${method}`, 'hk.fernbrook.ticktally');
  const pid = /uint32 (\d+)/.exec(await bus('GetConnectionUnixProcessID'))[1];
  const unique = /'([^']+)'/.exec(await bus('GetNameOwner'))[1];
  // The watcher lists the item by its connection or by its own name, which carries the process id.
  const item = await waitFor(async () => (await registeredItems())
    .find((i) => i.service === unique || i.service.includes(`-${pid}-`)), 'the item to register with the panel');
  await invoke(driver, 'start_timer', { description: 'Panel check' });
  // The panel shows no label: the tooltip names the app, the running time and what it is for.
  await waitFor(async () => /'Ticktally · 0:0\d · Panel check'/.test(await trayProperty(item, 'ToolTip')),
    'the running time in the tooltip');
  return item;
}

// Dark as the panel comes, or light, then the panel started again: its status tray keeps the icon it drew
// in the old colours until it draws the item anew (as at the next login); the item registers with the new
// watcher by itself.
async function setPanel(dark) {
  await xfconf('/panels/dark-mode', '-t', 'bool', '-s', String(dark));
  await xfconf('/panels/panel-1/background-style', '-t', 'uint', '-s', dark ? '0' : '1');
  await xfconf('/panels/panel-1/background-rgba', '-t', 'double', '-t', 'double', '-t', 'double', '-t', 'double',
    '-s', '0.96', '-s', '0.96', '-s', '0.95', '-s', '1');
  const before = await watcherOwner();
  await run('xfce4-panel', ['--restart'], { env: { ...process.env, XDG_CONFIG_HOME: configHome } });
  await waitFor(async () => {
    const now = await watcherOwner().catch(() => null);
    return now && now !== before && (await registeredItems()).length > 0;
  }, 'the item to register with the panel started again');
}

// Photographs the panel until the icon shows: the pixels that stand out from the panel's background must
// be one icon's worth, many and all within a square of the panel's height.
async function checkIcon(name, dark) {
  const geometry = await waitFor(panelGeometry, 'the panel window');
  assert.equal(geometry.y, 0);
  let seen;
  await waitFor(async () => {
    seen = standOut(await photograph(name, geometry));
    const { box } = seen;
    return seen.pixels >= 40 && (dark ? seen.background < 80 : seen.background > 170) &&
      box.right - box.left < geometry.height && box.bottom - box.top < geometry.height;
  }, `the icon on the ${dark ? 'dark' : 'light'} panel`, 20000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
}

test('the symbolic tray icon stands out on a dark and on a light Xfce panel; the tooltip tells the running time',
  async (t) => {
    await startPanel();
    const item = await startApp(t, dataHome);
    assert.match(gvariantString(await trayProperty(item, 'IconName')) ?? '', /-symbolic$/);

    await t.test('on the dark panel it comes with', async () => {
      await checkIcon('tray-panel-dark', true);
    });
    await t.test('on a light panel', async () => {
      await setPanel(false);
      await checkIcon('tray-panel-light', false);
    });
  });

test('the pixmap alone, as hosts without the symbolic icons draw it, stands out on a light and a dark panel',
  async (t) => {
    // A file where the icons' folder belongs: the app cannot write its symbolic icons and names none.
    const data = join(home, 'data-pixmap');
    mkdirSync(join(data, 'hk.fernbrook.ticktally'), { recursive: true });
    writeFileSync(join(data, 'hk.fernbrook.ticktally', 'icons'), '');
    const item = await startApp(t, data);
    assert.equal(gvariantString(await trayProperty(item, 'IconName')), '');

    await t.test('on the light panel', async () => {
      await checkIcon('tray-panel-light-pixmap', false);
    });
    await t.test('on a dark panel', async () => {
      await setPanel(true);
      await checkIcon('tray-panel-dark-pixmap', true);
    });
  });
