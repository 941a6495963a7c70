// Windows that agree, and the words of this desktop: a clock off and on in the popover shows in the open
// workspace within a second, without the workspace being focused; the workspace's stale Clock off stops no
// other timer; the tray's tooltip never cuts inside a character a reader sees as one; and no window, view or
// accessible label names the Mac. Pictures of each in light and dark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  activateTray, byCss, byXpath, click, clickMenuItem, fakeXeroWorld, invoke, screenshot, sql, startAppWithTray,
  trayMenu, trayProperty, waitFor, windowWithUrl,
} from './lib.mjs';

const world = fakeXeroWorld('agree');
const database = join(world.dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite');
const THEMES = [['', {}], ['-dark', { GTK_THEME: 'Adwaita:dark' }]];
const CODER = '\u{1F469}\u200D\u{1F4BB}'; // 👩‍💻: woman, joiner, laptop, read as one character

async function openWorkspace(driver) {
  await invoke(driver, 'open_workspace');
  const handle = await waitFor(() => windowWithUrl(driver, 'window=workspace'), 'the workspace page');
  await driver.switchTo().window(handle);
  await waitFor(() => byCss(driver, 'nav[aria-label="Sections"]'), 'the workspace to load');
  return handle;
}

async function cardRunning(driver, on) {
  return (await driver.findElements({ css: `[data-testid="clock-card"][data-running="${on}"]` })).length === 1;
}

// What the workspace's header shows, written by the workspace page itself into the storage the windows share
// each time it changes, with the instant: read from the popover, the workspace is never focused (a focus
// reloads a window by itself, which would hide a window that does not follow).
const WATCH_HEADER = `
  const read = () => {
    const bar = document.querySelector('[data-testid="quick-timer"]');
    if (!bar) return null;
    const running = bar.querySelector('[aria-label="Timer description"]');
    return running ? 'running: ' + (running.value ?? running.textContent) : 'stopped';
  };
  let last = null;
  const log = [];
  clearInterval(window.__ttWatch);
  window.__ttWatch = setInterval(() => {
    const now = read();
    if (now === last) return;
    last = now;
    log.push({ shows: now, at: Date.now() });
    localStorage.setItem('e2e.workspace-header', JSON.stringify(log));
  }, 20);`;

async function headerShown(driver, shows) {
  const log = JSON.parse((await driver.executeScript(`return localStorage.getItem('e2e.workspace-header')`)) ?? '[]');
  return log.find((e) => e.shows === shows) ?? null;
}

// Every text of the page a person reads or hears that names the Mac: the rendered text, the page's title and
// the accessible names, descriptions and tooltips.
async function macWords(driver) {
  return driver.executeScript(`
    const texts = [document.title, document.body.innerText];
    for (const el of document.querySelectorAll('*'))
      for (const a of ['aria-label', 'aria-description', 'aria-valuetext', 'title', 'placeholder', 'alt']) {
        const v = el.getAttribute(a);
        if (v) texts.push(v);
      }
    return texts.join('\\n').split('\\n').filter((line) => /\\bmac\\b|macos|menu ?bar|commandorcontrol/i.test(line));`);
}

async function noMacWords(driver, where) {
  assert.deepEqual(await macWords(driver), [], `${where} names the Mac`);
}

// The app offline, with no away periods but the test's own, and a timer running.
async function offlineWithTimer(t, env, description) {
  const { driver, item } = await startAppWithTray(world, t, env);
  await invoke(driver, 'app_info');
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await invoke(driver, 'set_auto_push', { on: false });
  await driver.executeScript(`localStorage.setItem('ticktally.offline', '1'); localStorage.removeItem('e2e.workspace-header');
    localStorage.removeItem('ticktally.sidebarCollapsed');`);
  await invoke(driver, 'start_timer', { description });
  return { driver, item, popover: await driver.getWindowHandle() };
}

const headerDescription = (driver) => driver.executeScript(
  `return document.querySelector('[data-testid="quick-timer"] [aria-label="Timer description"]')?.value ?? null`);

for (const [suffix, env] of THEMES) {
  test(`the workspace shows a clock off and on in the popover within a second${suffix ? ' (dark)' : ''}`, async (t) => {
    const { driver, item, popover } = await offlineWithTimer(t, env, 'Homepage wireframes');
    const workspace = await openWorkspace(driver);
    await waitFor(async () => (await headerDescription(driver)) === 'Homepage wireframes', 'the workspace header to show the timer');
    await driver.executeScript(WATCH_HEADER);
    await waitFor(() => headerShown(driver, 'running: Homepage wireframes'), 'the header watch');

    // The popover over the workspace, which is never focused again: clock off, then on again.
    await driver.switchTo().window(popover);
    await driver.executeScript('location.reload();');
    await activateTray(item, 900, 24);
    await waitFor(() => cardRunning(driver, true), 'the popover to show the running timer');
    const offAt = Date.now();
    await (await driver.findElement({ css: 'button[aria-label="Clock off"]' })).click();
    await waitFor(() => cardRunning(driver, false), 'the popover to clock off');
    const stopped = await waitFor(() => headerShown(driver, 'stopped'), 'the workspace to show the clock off', 5000);
    assert.ok(stopped.at - offAt <= 1000, `the workspace showed the clock off ${stopped.at - offAt} ms later`);

    const field = await waitFor(() => byCss(driver, '[data-testid="clock-card"] input[type="text"]'), 'the description field');
    await field.sendKeys('Invoices', Key.ENTER);
    const onAt = Date.now();
    await waitFor(() => cardRunning(driver, true), 'the popover to clock on');
    const started = await waitFor(() => headerShown(driver, 'running: Invoices'), 'the workspace to show the new timer', 5000);
    assert.ok(started.at - onAt <= 1000, `the workspace showed the new timer ${started.at - onAt} ms later`);
    await screenshot(driver, `agree-popover${suffix}`);
    await driver.switchTo().window(workspace);
    await screenshot(driver, `agree-workspace-follows${suffix}`);
  });

  test(`the workspace's stale Clock off stops no other timer, and says so${suffix ? ' (dark)' : ''}`, async (t) => {
    const { driver } = await offlineWithTimer(t, env, 'Homepage wireframes');
    await openWorkspace(driver);
    await waitFor(async () => (await headerDescription(driver)) === 'Homepage wireframes', 'the workspace header to show the timer');
    // Another timer runs now, changed beside the app, so no event tells the workspace: it still shows the first.
    const other = Date.now() - 73_000;
    await sql(database, `DELETE FROM timer; INSERT INTO timer (id, description, started_at) VALUES (1, 'Client call', ${other});`);
    assert.equal(await headerDescription(driver), 'Homepage wireframes');
    await click(driver, '//div[@data-testid="quick-timer"]//button[normalize-space()="Clock off"]', 'the workspace Clock off');
    const alert = await waitFor(() => byXpath(driver, '//*[@role="alert"][contains(., "another one is running now")]'),
      'the refusal in the workspace');
    await waitFor(async () => (await headerDescription(driver)) === 'Client call', 'the workspace to show the timer that runs');
    const state = await invoke(driver, 'timer_state', { since: '1970-01-01' });
    assert.equal(state.timer?.description, 'Client call');
    assert.equal(state.timer?.startedAt, other);
    assert.ok(!state.entries.some((e) => e.startedAt === other), 'the other timer became an entry');
    assert.match(await alert.getText(), /already clocked off/);
    await screenshot(driver, `agree-stale-clock-off${suffix}`);
  });

  test(`the tray's tooltip cuts a long description before 👩‍💻, never inside it${suffix ? ' (dark)' : ''}`, async (t) => {
    const description = `${'a'.repeat(79)}${CODER} pairing on the cart`;
    const { driver, item } = await offlineWithTimer(t, env, description);
    const tooltip = await waitFor(async () => {
      const text = await trayProperty(item, 'ToolTip');
      return text.includes('aaaa') ? text : null;
    }, 'the description in the tooltip');
    assert.ok(tooltip.includes(` · ${'a'.repeat(79)}…'`), `the tooltip ${tooltip}`);
    assert.ok(!tooltip.includes('\u{1F469}') && !/\\u200d|\\U0001f469/i.test(tooltip), `the tooltip ${tooltip} keeps half of 👩‍💻`);
    // The popover shows the whole description, cut by its own width with an ellipsis.
    await driver.executeScript('location.reload();');
    await activateTray(item, 900, 24);
    await waitFor(() => cardRunning(driver, true), 'the popover to show the running timer');
    await screenshot(driver, `agree-tooltip-popover${suffix}`);
  });
}

// Each view of the popover, the workspace and the About window, as a person walks them, offline.
for (const [suffix, env] of THEMES) {
  test(`no window names the Mac, in any view or accessible label${suffix ? ' (dark)' : ''}`, async (t) => {
    const { driver, item } = await startAppWithTray(world, t, env);
    const popover = await driver.getWindowHandle();
    await invoke(driver, 'app_info');
    await invoke(driver, 'set_idle_minutes', { minutes: null });
    await invoke(driver, 'discard_timer');
    await driver.executeScript(`localStorage.removeItem('ticktally.offline'); localStorage.removeItem('ticktally.sidebarCollapsed'); location.reload();`);
    await activateTray(item, 900, 24);

    await waitFor(() => byXpath(driver, '//button[normalize-space()="Track offline, connect later"]'), 'onboarding');
    await noMacWords(driver, 'onboarding');
    await screenshot(driver, `words-onboarding${suffix}`);
    await click(driver, '//button[normalize-space()="Track offline, connect later"]', 'Track offline');
    await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
    await noMacWords(driver, 'the timer view');

    // Offline, the task picker says Xero needs connecting and offers the way.
    await click(driver, '//button[normalize-space()="Pick a Xero task"]', 'the task button');
    await waitFor(() => byXpath(driver, '//p[contains(., "Xero isn\'t connected")]'), 'the offline empty state');
    assert.equal(await byXpath(driver, '//button[normalize-space()="Refresh projects"]'), null);
    await noMacWords(driver, 'the task picker');
    await screenshot(driver, `words-picker-offline${suffix}`);
    await click(driver, '//p[contains(., "Xero isn\'t connected")]/following-sibling::button[normalize-space()="Connect to Xero"]',
      'the connect button');
    await waitFor(() => byXpath(driver, '//button[normalize-space()="Track offline, connect later"]'), 'onboarding again');
    await click(driver, '//button[normalize-space()="Track offline, connect later"]', 'Track offline');

    // An entry, so the push view opens: offline it says where the entries are kept.
    const field = await waitFor(() => byCss(driver, '[data-testid="clock-card"] input[type="text"]'), 'the description field');
    await field.sendKeys('Sketching', Key.ENTER);
    await waitFor(() => cardRunning(driver, true), 'the clock on');
    await (await driver.findElement({ css: 'button[aria-label="Clock off"]' })).click();
    await waitFor(() => cardRunning(driver, false), 'the clock off');
    await click(driver, '//button[normalize-space()="Push to Xero"]', 'Push to Xero');
    await waitFor(() => byXpath(driver, '//h2[.="PUSH TO XERO"]'), 'the push view');
    await noMacWords(driver, 'the push view');
    await screenshot(driver, `words-push-offline${suffix}`);
    await click(driver, '//button[@aria-label="Back to timer"]', 'back');

    await click(driver, '//button[starts-with(@aria-label, "Review")]', 'Review');
    await waitFor(() => byXpath(driver, '//button[starts-with(@aria-label, "Review")][@aria-current="page"]'), 'the review');
    await noMacWords(driver, 'the popover review');
    await click(driver, '//button[@aria-label="Settings"]', 'Settings');
    await waitFor(() => byCss(driver, '[data-testid="settings-view"]'), 'the settings');
    await noMacWords(driver, 'the popover settings');
    await screenshot(driver, `words-settings${suffix}`);

    await openWorkspace(driver);
    for (const section of ['Calendar', 'Review', 'Rules', 'Settings', 'Feedback']) {
      await click(driver, `//nav[@aria-label="Sections"]//button[normalize-space()="${section}" or @aria-label="${section}"]`, section);
      await waitFor(() => byXpath(driver, `//nav[@aria-label="Sections"]//button[@aria-current="page"][normalize-space()="${section}" or @aria-label="${section}"]`),
        `the ${section} section`);
      if (section === 'Settings') {
        await waitFor(() => byCss(driver, '[data-testid="settings-view"]'), 'the settings');
        // The desktop's calendars, switched on, with what it says when they cannot be read.
        const calendars = await byCss(driver, 'button[role="switch"][aria-label="Read the desktop\'s calendars"]');
        if (calendars && (await calendars.getAttribute('aria-checked')) !== 'true') {
          await calendars.click();
          await waitFor(async () => (await calendars.getAttribute('aria-checked')) === 'true', 'the calendars on');
        }
        await driver.executeScript(`document.querySelector('button[aria-label^="Change shortcut"]')?.scrollIntoView({ block: 'center' });`);
        assert.ok(await byCss(driver, 'button[aria-label="Change shortcut, now Ctrl Alt Shift P"]'), 'the shortcut names Ctrl');
        await noMacWords(driver, 'the workspace\'s Settings');
        // Pictures of the rows that named the menu bar and the Mac's calendar.
        for (const [label, name] of [['Show time in the tray', 'tray'], ["Read the desktop's calendars", 'calendars']]) {
          const row = await byCss(driver, `button[role="switch"][aria-label="${label}"]`);
          if (!row && name === 'calendars') continue;
          assert.ok(row, label);
          await driver.executeScript('arguments[0].scrollIntoView({ block: "center" });', row);
          await screenshot(driver, `words-workspace-settings-${name}${suffix}`);
        }
      }
      if (section === 'Feedback') await waitFor(() => byXpath(driver, '//*[contains(., "Linux distribution")]'), 'the feedback note');
      await noMacWords(driver, `the workspace's ${section}`);
      await screenshot(driver, `words-workspace-${section.toLowerCase()}${suffix}`);
    }

    const { menuPath, entries } = await trayMenu(item);
    for (const entry of entries) assert.doesNotMatch(entry.label ?? '', /\bmac\b|macos|menu ?bar|commandorcontrol/i);
    await clickMenuItem(item, menuPath, entries.find((e) => e.label === 'About Ticktally').id);
    await driver.switchTo().window(await waitFor(() => windowWithUrl(driver, 'window=about'), 'the About page'));
    await waitFor(async () => (await (await driver.findElement({ css: '[data-testid="about-version"]' })).getText()) !== '…',
      'the version');
    await noMacWords(driver, 'the About window');
    await driver.switchTo().window(popover);
  });
}
