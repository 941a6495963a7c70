// The windows at their smallest, measured from the page and the window geometry: the popover on a 1024 x 600
// screen with a panel, the time fields of "Add past time", the week's blocks at the workspace's least size
// and the header's description field there. Pictures of each in light and dark.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Key } from 'selenium-webdriver';
import {
  activateTray, artifacts, byCss, byXpath, click, fakeXeroWorld, invoke, screenshot, sql, startApp,
  startAppWithTray, storeTokens, visibleWindows, waitFor, windowWithUrl,
} from './lib.mjs';

const run = promisify(execFile);
const FERNBROOK = '6a1f0c3e-7b44-4c1f-9a53-2d9a3f1e0b11';
const SCHEMES = [['', {}], ['-dark', { GTK_THEME: 'Adwaita:dark' }]];

const world = fakeXeroWorld('fit');
const database = join(world.dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite');

// About midday now in the app's and the test's zone (12:00 to 12:59), so the morning's entries stay on today
// and the timer, started minutes ago, meets none of them.
const middayOffset = 12 - new Date().getUTCHours();
process.env.TZ = middayOffset === 0 ? 'UTC' : `Etc/GMT${middayOffset > 0 ? '-' : '+'}${Math.abs(middayOffset)}`;

// Today at hh:mm in that zone.
const todayAt = (h, m = 0) => {
  const d = new Date();
  d.setHours(h, m, 0, 0);
  return d.getTime();
};
const OVERLAPPING = [['Draft the signage brief', 8, 0, 60], ['Mockups for the menu board', 8, 20, 50],
  ['Wireframes of the homepage', 8, 40, 50]];
const BACK_TO_BACK = [['Standup', 10, 0, 15], ['Inbox zero', 10, 15, 15], ['Timesheets', 10, 30, 15]];
const TIMER = 'Quarterly planning for the studio and the signage';

// --- a small screen of its own ----------------------------------------------------------------------

// A second X server of 1024 x 600 with its own window manager and a panel: a window whose strut the window
// manager keeps free, so the screen's work area is the screen less the panel.
async function startSmallScreen() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x600x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let announced = '';
  server.stdio[3].on('data', (d) => { announced += d; });
  const number = await waitFor(() => /^\d+\n/.test(announced) && announced.trim(), 'the small X server');
  const env = { ...process.env, DISPLAY: `:${number}` };
  const x = async (program, args) => (await run(program, args, { env })).stdout;
  const wm = spawn('openbox', [], { env, stdio: 'ignore' });
  await waitFor(async () => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(await x('xprop', ['-root'])), 'the window manager');
  const panel = spawn('xmessage', ['-geometry', '1024x24+0+0', 'panel'], { env, stdio: 'ignore' });
  const panelId = await waitFor(async () => (await x('xdotool', ['search', '--class', 'Xmessage'])).trim().split('\n')[0],
    'the panel window');
  // Mapped again as a dock, the window manager draws it bare and keeps it where it is put.
  await x('xdotool', ['windowunmap', '--sync', panelId]);
  await x('xprop', ['-id', panelId, '-f', '_NET_WM_WINDOW_TYPE', '32a', '-set', '_NET_WM_WINDOW_TYPE', '_NET_WM_WINDOW_TYPE_DOCK']);
  await x('xdotool', ['windowmap', '--sync', panelId]);
  const screen = {
    display: env.DISPLAY,
    x,
    // Puts the panel's strut at the top or the bottom and answers the work area the window manager then sets.
    async panelAt(edge) {
      const strut = edge === 'top' ? '0, 0, 24, 0, 0, 0, 0, 0, 0, 1023, 0, 0' : '0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 1023';
      await x('xprop', ['-id', panelId, '-f', '_NET_WM_STRUT_PARTIAL', '32c', '-set', '_NET_WM_STRUT_PARTIAL', strut]);
      await x('xdotool', ['windowmove', panelId, '0', edge === 'top' ? '0' : '576']);
      const want = edge === 'top' ? '0, 24, 1024, 576' : '0, 0, 1024, 576';
      await waitFor(async () => (await x('xprop', ['-root', '_NET_WORKAREA'])).includes(`= ${want}`), `the work area ${want}`);
      const [ax, ay, aw, ah] = want.split(', ').map(Number);
      return { x: ax, y: ay, width: aw, height: ah };
    },
    // The visible top-level windows titled `title` on this screen, with their geometry.
    async windows(title) {
      let ids = [];
      try {
        ids = (await x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).split('\n').filter(Boolean);
      } catch {
        return [];
      }
      const out = [];
      for (const id of ids) {
        const info = await x('xwininfo', ['-id', id]);
        const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
        out.push({ x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') });
      }
      return out;
    },
    // The whole screen as the PNG `name` among the artifacts.
    async capture(name) {
      mkdirSync(artifacts, { recursive: true });
      await x('import', ['-window', 'root', join(artifacts, `${name}.png`)]);
    },
    stop() {
      panel.kill();
      wm.kill();
      server.kill();
    },
  };
  return screen;
}

let small = null;
after(() => small?.stop());

const inside = (r, area) => r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width
  && r.y + r.height <= area.y + area.height;

// Each control is inside the page's viewport and is what a click at its centre reaches.
async function reachable(driver, xpaths) {
  return driver.executeScript(`
    return arguments[0].map((xpath) => {
      const el = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      if (!el) return { xpath, found: false };
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { xpath, found: true, top: r.top, bottom: r.bottom, height: innerHeight, hit: el === hit || el.contains(hit) };
    });`, xpaths);
}

function assertReachable(list) {
  for (const c of list) {
    assert.ok(c.found, `${c.xpath} is there`);
    assert.ok(c.top >= 0 && c.bottom <= c.height, `${c.xpath} spans ${c.top}..${c.bottom} of a ${c.height} px page`);
    assert.ok(c.hit, `${c.xpath} is what a click at its centre reaches`);
  }
}

const FOOTER = ['//button[normalize-space()="Connect to Xero"]', '//button[normalize-space()="Joining your team? Use your invite code"]',
  '//button[normalize-space()="Track offline, connect later"]'];

for (const [suffix, env] of SCHEMES) {
  test(`the popover on a 1024 x 600 screen with a panel${suffix ? ', dark' : ''}`, async (t) => {
    small ??= await startSmallScreen();
    const dataHome = mkdtempSync(join(tmpdir(), 'tt-e2e-fit-small-'));
    t.after(() => rmSync(dataHome, { recursive: true, force: true }));
    const { driver, item } = await startAppWithTray(world, t, { ...env, DISPLAY: small.display, XDG_DATA_HOME: dataHome });

    // The panel at the top, the icon clicked in it: the popover under the panel, as high as the work area.
    let area = await small.panelAt('top');
    await activateTray(item, 900, 12);
    let [win] = await waitFor(async () => {
      const list = await small.windows('Ticktally');
      return list.length === 1 && list[0].height <= area.height ? list : null;
    }, 'the popover fitted to the screen');
    assert.ok(inside(win, area), `the popover at ${JSON.stringify(win)} lies within the work area ${JSON.stringify(area)}`);
    assert.equal(win.width, 380);
    await waitFor(() => byXpath(driver, FOOTER[0]), 'the onboarding');
    assert.equal(await driver.executeScript('return innerHeight'), win.height);
    assertReachable(await reachable(driver, FOOTER));
    // What does not fit scrolls: the last step comes into view.
    await driver.executeScript('document.querySelector("ol > li:last-child").scrollIntoView({ block: "end" });');
    assertReachable(await reachable(driver, ['//ol/li[last()]']));
    await driver.executeScript('document.querySelector("ol").closest(".overflow-y-auto").scrollTop = 0;');
    await screenshot(driver, `fit-popover-1024x600${suffix}`);
    await small.capture(`fit-screen-1024x600${suffix}`);

    // Offline, the timer view's footer is in reach too.
    await click(driver, FOOTER[2], 'Track offline, connect later');
    await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
    assertReachable(await reachable(driver, ['//button[normalize-space()="Push to Xero"]']));
    await screenshot(driver, `fit-popover-1024x600-timer${suffix}`);

    // The panel at the bottom, the icon clicked there: the popover stands on the panel.
    await activateTray(item, 900, 12);
    await waitFor(async () => (await small.windows('Ticktally')).length === 0, 'the popover to hide');
    area = await small.panelAt('bottom');
    await activateTray(item, 900, 590);
    [win] = await waitFor(async () => {
      const list = await small.windows('Ticktally');
      return list.length === 1 && inside(list[0], area) ? list : null;
    }, 'the popover within the work area over a bottom panel', 5000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await small.windows('Ticktally'))} in ${JSON.stringify(area)}`);
    });
    assertReachable(await reachable(driver, ['//button[normalize-space()="Push to Xero"]']));
    await small.capture(`fit-screen-1024x600-bottom-panel${suffix}`);
  });
}

// --- the workspace at its least size ----------------------------------------------------------------

let prepared = false;
// Connected to the fake Xero, the morning's entries, a running timer, and the workspace's size 720 x 520.
async function prepare(driver) {
  if (prepared) return;
  await storeTokens(await world.fake.send('tokens'));
  await sql(database, `
    INSERT OR REPLACE INTO connection (tenant_id, org_name, xero_user_id, user_name, email)
      VALUES ('${FERNBROOK}', 'Fernbrook Studio', 'a1b2c3d4-0000-4000-8000-000000000001', 'Sam Carter', 'sam@example.com');
    INSERT OR REPLACE INTO organisation (tenant_id, name) VALUES ('${FERNBROOK}', 'Fernbrook Studio');`);
  await invoke(driver, 'set_auto_push', { on: false });
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await invoke(driver, 'xero_sync');
  const [project] = await invoke(driver, 'list_projects');
  const task = project.tasks[0].taskId;
  for (const [description, h, m, minutes] of [...OVERLAPPING, ...BACK_TO_BACK]) {
    await invoke(driver, 'add_entry', {
      description, projectId: project.projectId, taskId: task, startedAt: todayAt(h, m), durationSeconds: minutes * 60,
    });
  }
  await invoke(driver, 'start_timer', { description: TIMER, projectId: project.projectId, taskId: task, minutesAgo: 5 });
  prepared = true;
}

async function startAppHere(t, env = {}) {
  const driver = await startApp(t, { ...world.fake.env, XDG_DATA_HOME: world.dataHome, ...env });
  await invoke(driver, 'app_info');
  return driver;
}

// The popover's page: the one without a window parameter.
async function popoverWindow(driver) {
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    if (!(await driver.getCurrentUrl()).includes('window=')) return handle;
  }
  return null;
}

async function workspaceWindow() {
  const [win] = await waitFor(async () => {
    const list = await visibleWindows('Ticktally');
    return list.length === 1 ? list : null;
  }, 'the workspace window on screen');
  return win;
}

// The window resized as the window manager does it, once the page has the new width.
async function resize(driver, width, height) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Ticktally$']);
  await run('xdotool', ['windowsize', stdout.trim().split('\n')[0], String(width), String(height)]);
  await waitFor(async () => (await driver.executeScript('return [innerWidth, innerHeight]')).join() === `${width},${height}`,
    `the page at ${width} x ${height}`);
}

// Every line of text in the week's blocks: either whole, or cut with an ellipsis after at least its first
// letter, and within its block; a block too small for that shows no text and says what it is in its tooltip.
async function checkBlockTexts(driver, where) {
  const found = await driver.executeScript(`
    const probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;left:0;top:0;visibility:hidden;white-space:pre';
    document.body.append(probe);
    const out = [];
    for (const block of document.querySelectorAll('[data-testid^="column-"] button')) {
      const b = block.getBoundingClientRect();
      const texts = [...block.querySelectorAll('span')].filter((el) => el.children.length === 0 && el.textContent !== '');
      out.push({ block: block.getAttribute('aria-label'), title: block.title, width: b.width, texts: texts.map((el) => {
        const style = getComputedStyle(el);
        probe.style.font = style.font;
        probe.style.letterSpacing = style.letterSpacing;
        probe.textContent = [...el.textContent][0] + '\\u2026';
        const r = el.getBoundingClientRect();
        return { text: el.textContent, cut: el.scrollWidth > el.clientWidth, ellipsis: style.textOverflow, room: el.clientWidth,
          least: probe.getBoundingClientRect().width, above: b.top - r.top, below: r.bottom - b.bottom, right: r.right - b.right };
      }) });
    }
    probe.remove();
    return out;`);
  const names = [...OVERLAPPING, ...BACK_TO_BACK].map(([d]) => d);
  for (const name of names) assert.ok(found.some((b) => b.block.startsWith(`${name}, `)), `${where}: ${name} is drawn`);
  let shown = 0;
  for (const b of found) {
    assert.match(b.title, /\S/, `${where}: ${b.block} has its tooltip`);
    for (const x of b.texts) {
      shown += 1;
      const what = `${where}: "${x.text}" in ${b.block} (${b.width.toFixed(1)} px)`;
      if (x.cut) {
        assert.equal(x.ellipsis, 'ellipsis', `${what} is cut without an ellipsis`);
        assert.ok(x.room >= x.least - 0.5, `${what} has ${x.room} px, less than its first letter and an ellipsis (${x.least.toFixed(1)})`);
      }
      assert.ok(x.above <= 0.5 && x.below <= 0.5 && x.right <= 0.5, `${what} runs out of its block`);
    }
  }
  assert.ok(shown > 0, `${where}: some block shows its text`);
}

// The back-to-back quarter hours in one lane, the full width of their column, each above the next.
async function checkBackToBack(driver, where) {
  const boxes = await driver.executeScript(`
    return arguments[0].map((d) => {
      const b = document.querySelector('button[aria-label^="' + d + ', "]');
      const r = b.getBoundingClientRect();
      return { d, left: r.left, width: r.width, top: r.top, bottom: r.bottom, column: b.parentElement.clientWidth };
    });`, BACK_TO_BACK.map(([d]) => d));
  for (const b of boxes) {
    assert.ok(Math.abs(b.left - boxes[0].left) < 0.5 && Math.abs(b.width - boxes[0].width) < 0.5,
      `${where}: ${b.d} is in the lane of ${boxes[0].d} (${b.left}/${b.width} against ${boxes[0].left}/${boxes[0].width})`);
    assert.ok(b.width >= b.column - 4.5, `${where}: ${b.d} is ${b.width} px of a ${b.column} px column`);
  }
  for (let i = 1; i < boxes.length; i++) {
    assert.ok(boxes[i - 1].bottom <= boxes[i].top + 0.5, `${where}: ${boxes[i - 1].d} runs into ${boxes[i].d}`);
  }
}

// The header's description field keeps room to read, nothing in the bar runs past its end, and no word of
// its controls wraps onto a second line.
async function checkHeader(driver, field, where) {
  const m = await driver.executeScript(`
    const bar = document.querySelector('[data-testid="quick-timer"]');
    const b = bar.getBoundingClientRect();
    const walker = document.createTreeWalker(bar, NodeFilter.SHOW_TEXT);
    const wrapped = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || node.parentElement.closest('select')) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      if (tops.size > 1) wrapped.push(node.textContent.trim());
    }
    return { field: document.querySelector(arguments[0]).getBoundingClientRect().width, wrapped,
      overrun: Math.max(...[...bar.children].map((c) => c.getBoundingClientRect().right)) - b.right };`, field);
  assert.ok(m.field >= 120, `${where}: the description field is ${m.field} px wide`);
  assert.ok(m.overrun <= 0.5, `${where}: the bar's last control runs ${m.overrun} px past its end`);
  assert.deepEqual(m.wrapped, [], `${where}: texts of the bar wrap`);
}

// Both time fields of "Start & end" are at least as wide as their value and control need, inside the form.
async function checkTimeFields(driver, where) {
  const fields = await driver.executeScript(`
    return [...document.querySelectorAll('input[type="time"]')].map((input) => {
      const probe = input.cloneNode(true);
      probe.style.cssText = 'position:absolute;left:0;top:0;visibility:hidden';
      document.body.append(probe);
      const needs = probe.getBoundingClientRect().width;
      probe.remove();
      const r = input.getBoundingClientRect();
      const form = input.closest('form').getBoundingClientRect();
      return { label: input.closest('label').textContent.trim(), value: input.value, width: r.width, needs,
        inside: r.left >= form.left - 0.5 && r.right <= form.right + 0.5 };
    });`);
  assert.deepEqual(fields.map((f) => f.label), ['Start', 'End'], where);
  for (const f of fields) {
    assert.match(f.value, /^\d\d:\d\d$/, `${where}: ${f.label}`);
    assert.ok(f.width >= f.needs - 0.5, `${where}: the ${f.label} field is ${f.width} px of the ${f.needs} px it needs`);
    assert.ok(f.inside, `${where}: the ${f.label} field lies within its form`);
  }
}

async function startAndEnd(driver, scope) {
  await click(driver, `${scope}//button[contains(normalize-space(), "Add past time")]`, 'Add past time');
  await waitFor(() => byXpath(driver, `${scope}//h2[.="ADD PAST TIME"]`), 'the add view');
  await click(driver, `${scope}//button[@role="radio"][normalize-space()="Start & end"]`, 'Start & end');
  await waitFor(() => byCss(driver, 'input[type="time"]'), 'the time fields');
}

for (const [suffix, env] of SCHEMES) {
  test(`the workspace at 720 x 520 and the popover's Add past time${suffix ? ', dark' : ''}`, async (t) => {
    const driver = await startAppHere(t, env);
    await prepare(driver);
    await sql(database, `INSERT OR REPLACE INTO setting (key, value) VALUES ('workspace_bounds', '{"x":40,"y":40,"width":720,"height":520}');`);
    await driver.executeScript(`localStorage.removeItem('ticktally.sidebarCollapsed');`);
    await invoke(driver, 'open_workspace');
    await driver.switchTo().window(await waitFor(() => windowWithUrl(driver, 'window=workspace'), 'the workspace page'));
    await waitFor(() => byXpath(driver, `//button[starts-with(@aria-label, "${BACK_TO_BACK[0][0]}, ")]`), 'the week');
    const win = await workspaceWindow();
    assert.deepEqual([win.width, win.height], [720, 520]);

    await t.test('back-to-back quarter hours share one lane', async () => {
      await checkBackToBack(driver, '720 x 520');
    });

    await t.test('no text in a block is cut but with an ellipsis', async () => {
      for (const sidebar of ['open', 'closed']) {
        if (sidebar === 'closed') await click(driver, '//button[@aria-label="Close sidebar"]', 'Close sidebar');
        await waitFor(() => byCss(driver, `nav[aria-label="Sections"]${sidebar === 'closed' ? '[data-collapsed]' : ':not([data-collapsed])'}`),
          `the sidebar ${sidebar}`);
        // The morning in view.
        await driver.executeScript(`document.querySelector('[data-testid="calendar-body"]').scrollTop = 7.5 * 56;`);
        await checkBlockTexts(driver, `720 x 520, sidebar ${sidebar}`);
        await screenshot(driver, `fit-calendar-720x520${sidebar === 'closed' ? '-sidebar-closed' : ''}${suffix}`);
      }
      await click(driver, '//button[@aria-label="Open sidebar"]', 'Open sidebar');
    });

    await t.test('the header keeps its description field usable at the least width', async () => {
      await checkHeader(driver, 'input[aria-label="Timer description"]', 'running, 720 px');
      await screenshot(driver, `fit-header-720${suffix}`);
      // Stopped, the field for the next timer keeps its room too; then the timer runs again.
      await click(driver, '//div[@data-testid="quick-timer"]//button[normalize-space()="Clock off"]', 'Clock off');
      await waitFor(() => byCss(driver, '[data-testid="quick-timer"] input[aria-label="What are you working on?"]'), 'the stopped bar');
      await checkHeader(driver, '[data-testid="quick-timer"] input[aria-label="What are you working on?"]', 'stopped, 720 px');
      await screenshot(driver, `fit-header-720-stopped${suffix}`);
      await (await driver.findElement({ css: '[data-testid="quick-timer"] input[aria-label="What are you working on?"]' }))
        .sendKeys(TIMER, Key.ENTER);
      await waitFor(() => byCss(driver, 'input[aria-label="Timer description"]'), 'the running bar');
    });

    await t.test('the side panel shows both times whole at every window size', async () => {
      // A click on the free afternoon of today's column offers to add time there.
      const spot = await driver.executeScript(`
        const body = document.querySelector('[data-testid="calendar-body"]');
        body.scrollTop = 13 * 56;
        const column = [...document.querySelectorAll('[data-testid^="column-"]')].find((c) => c.querySelector('[data-testid="now-line"]'));
        const r = column.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(body.getBoundingClientRect().top + 100) };`);
      await driver.actions({ async: true }).move({ x: spot.x, y: spot.y, origin: 'viewport' }).click().perform();
      await startAndEnd(driver, '//aside[@aria-label="Entry"]');
      for (const [width, height] of [[720, 520], [1100, 700], [1320, 860]]) {
        if (width !== 720) await resize(driver, width, height);
        await checkTimeFields(driver, `the side panel at ${width} x ${height}`);
        await screenshot(driver, `fit-panel-add-past-time-${width}${suffix}`);
      }
      await click(driver, '//aside[@aria-label="Entry"]//button[normalize-space()="Cancel"]', 'Cancel');
    });

    await t.test('the popover shows both times whole', async () => {
      await activateTray(world.watcher.items.at(-1), 900, 24);
      await driver.switchTo().window(await waitFor(() => popoverWindow(driver), 'the popover page'));
      await click(driver, '//section[@data-testid="clock-card"]/button', 'the task chip');
      await waitFor(() => byXpath(driver, '//h2[.="NEW ENTRY"]'), 'the picker');
      await startAndEnd(driver, '');
      assert.equal(await driver.executeScript('return innerWidth'), 380);
      await checkTimeFields(driver, 'the popover');
      await screenshot(driver, `fit-popover-add-past-time${suffix}`);
    });
  });
}
