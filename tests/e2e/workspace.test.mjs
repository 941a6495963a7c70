// The workspace window driven as a person uses it: opened at its saved size, the week with entries, the
// running timer and the meetings of a calendar feed served here, the side panel, the settings kept across a
// restart, the feedback form, and the About window. Pictures of each in light and dark.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { join } from 'node:path';
import {
  activateTray, byCss, byXpath, captureScreen, click, clickMenuItem, fakeXeroWorld, invoke, screenshot, sql,
  startApp, storeTokens, trayMenu, visibleWindows, waitFor, windowWithUrl,
} from './lib.mjs';

const FERNBROOK = '6a1f0c3e-7b44-4c1f-9a53-2d9a3f1e0b11';

const world = fakeXeroWorld('workspace');
const { dataHome } = world;
const database = join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite');

// About midday now in the app's and the test's zone, so the morning's entries and meeting stay on today.
const middayOffset = 12 - new Date().getUTCHours();
process.env.TZ = middayOffset === 0 ? 'UTC' : `Etc/GMT${middayOffset > 0 ? '-' : '+'}${Math.abs(middayOffset)}`;

const MIN = 60_000;
const now = Date.now();
const MEETING = { title: 'Design sync', from: now - 150 * MIN, to: now - 105 * MIN };

// A calendar feed on this machine, as a person would subscribe to one.
function icsTime(ms) {
  return new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');
}
const FEED = [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Fernbrook//Rota//EN', 'X-WR-CALNAME:Team rota',
  'BEGIN:VEVENT', 'UID:design-sync@fernbrook.example', `DTSTAMP:${icsTime(now)}`,
  `DTSTART:${icsTime(MEETING.from)}`, `DTEND:${icsTime(MEETING.to)}`, `SUMMARY:${MEETING.title}`, 'END:VEVENT',
  'END:VCALENDAR', '',
].join('\r\n');

async function startAppHere(t, env = {}) {
  const driver = await startApp(t, { ...world.fake.env, XDG_DATA_HOME: dataHome, ...env });
  await invoke(driver, 'app_info');
  return driver;
}


async function openWorkspace(driver) {
  await invoke(driver, 'open_workspace');
  await driver.switchTo().window(await waitFor(() => windowWithUrl(driver, 'window=workspace'), 'the workspace page'));
  await waitFor(() => byCss(driver, 'nav[aria-label="Sections"]'), 'the workspace to load');
}

async function section(driver, label) {
  await click(driver, `//nav[@aria-label="Sections"]//button[normalize-space()="${label}" or @aria-label="${label}"]`, label);
}

// The feed's server lives as long as this file: the app reads the feed whenever the calendar asks.
const feed = createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/calendar' });
  res.end(FEED);
});
before(async () => {
  feed.listen(0, '127.0.0.1');
  await once(feed, 'listening');
});
after(() => feed.close());

test('the workspace window: the week, the side panel, settings across a restart, feedback and About', async (t) => {

  await t.test('set up: connected to the fake Xero, entries, a running timer and a feed; the week shows them at once',
    async (s) => {
    const driver = await startAppHere(s);
    await storeTokens(await world.fake.send('tokens'));
    await sql(database, `
      INSERT OR REPLACE INTO connection (tenant_id, org_name, xero_user_id, user_name, email)
        VALUES ('${FERNBROOK}', 'Fernbrook Studio', 'a1b2c3d4-0000-4000-8000-000000000001', 'Sam Carter', 'sam@example.com');
      INSERT OR REPLACE INTO organisation (tenant_id, name) VALUES ('${FERNBROOK}', 'Fernbrook Studio');
      INSERT OR REPLACE INTO setting (key, value) VALUES ('workspace_bounds', '{"x":60,"y":40,"width":1320,"height":860}');`);
    await invoke(driver, 'set_auto_push', { on: false });
    await invoke(driver, 'set_idle_minutes', { minutes: null });
    await invoke(driver, 'xero_sync');
    assert.equal(await invoke(driver, 'add_calendar_link', { url: `http://127.0.0.1:${feed.address().port}/rota.ics` }), 'Team rota');
    const [project] = await invoke(driver, 'list_projects');
    const task = project.tasks[0].taskId;
    const add = (description, startedAt, minutes, withTask = true) => invoke(driver, 'add_entry', {
      description, projectId: withTask ? project.projectId : null, taskId: withTask ? task : null, startedAt,
      durationSeconds: minutes * 60,
    });
    await add('Homepage wireframes', now - 240 * MIN, 60);
    await add('Review the signage proofs', now - 215 * MIN, 50, false);
    await add('Brand colour swatches', now - 225 * MIN, 45);
    await add('Invoice checks', now - 24 * 60 * MIN - 120 * MIN, 90);
    await invoke(driver, 'start_timer', { description: 'Client call', projectId: project.projectId, taskId: task, minutesAgo: 30 });

    // The workspace opened in the same run, right after the commands that changed what it shows.
    await openWorkspace(driver);
    await waitFor(() => byXpath(driver, '//button[starts-with(@aria-label, "Running: Client call, ")]'), 'the running timer');
    await waitFor(() => byXpath(driver, `//button[starts-with(@aria-label, "Log meeting: ${MEETING.title}, ")]`), 'the meeting',
      5000);
  });

  await t.test('the week opens at its saved size with entries, the timer and the meeting', async (s) => {
    const driver = await startAppHere(s);
    await driver.executeScript(`localStorage.removeItem('ticktally.sidebarCollapsed');`);
    await openWorkspace(driver);
    const [win] = await waitFor(async () => {
      const list = await visibleWindows('Ticktally');
      return list.length === 1 ? list : null;
    }, 'the workspace window on screen');
    assert.deepEqual([win.width, win.height], [1320, 860]);

    await waitFor(() => byXpath(driver, '//button[starts-with(@aria-label, "Homepage wireframes, ")]'), 'an entry block');
    assert.ok(await byXpath(driver, '//button[starts-with(@aria-label, "Review the signage proofs, ")]'));
    assert.ok(await byXpath(driver, '//button[starts-with(@aria-label, "Running: Client call, ")]'));
    await waitFor(() => byXpath(driver, `//button[starts-with(@aria-label, "Log meeting: ${MEETING.title}, ")]`), 'the meeting');
    // The two overlapping entries share their day's column side by side.
    const widths = await driver.executeScript(`
      return ['Homepage wireframes', 'Review the signage proofs'].map((d) =>
        document.querySelector('button[aria-label^="' + d + ', "]').getBoundingClientRect().width);`);
    const column = await driver.executeScript(`
      return document.querySelector('button[aria-label^="Homepage wireframes, "]').parentElement.getBoundingClientRect().width;`);
    for (const w of widths) assert.ok(w < column / 2 + 1, `a block ${w} px wide in a column of ${column}`);
    await checkThreeLanes(driver);
    await screenshot(driver, 'workspace-calendar');
  });

  await t.test('an entry opens in the side panel; a meeting is logged as an entry', async (s) => {
    const driver = await startAppHere(s);
    await openWorkspace(driver);
    await click(driver, '//button[starts-with(@aria-label, "Homepage wireframes, ")]', 'the entry block');
    await waitFor(() => byXpath(driver, '//aside[@aria-label="Entry"]//h2[.="EDIT ENTRY"]'), 'the editor in the side panel');
    await click(driver, '//aside[@aria-label="Entry"]//button[@aria-label="Back to timer"]', 'the back button');
    await waitFor(async () => !(await byCss(driver, 'aside[aria-label="Entry"]')), 'the panel to close');

    await click(driver, `//button[starts-with(@aria-label, "Log meeting: ${MEETING.title}, ")]`, 'the meeting block');
    const description = await waitFor(() => byXpath(driver,
      '//aside[@aria-label="Entry"]//input[@placeholder="What are you working on?"]'), 'the task picker');
    assert.equal(await description.getAttribute('value'), MEETING.title);
    await click(driver, '//aside[@aria-label="Entry"]//button[normalize-space()="Add past time"]', 'Add past time');
    await waitFor(() => byXpath(driver, '//aside[@aria-label="Entry"]//h2[.="ADD PAST TIME"]'), 'the editor for the meeting');
    // The day in the app's own format, not the web view's locale (12/17/2026 under C.UTF-8).
    const date = await driver.findElement({ xpath: '//aside[@aria-label="Entry"]//label[starts-with(normalize-space(), "Date")]//input' });
    assert.match(await date.getAttribute('value'), /^(MON|TUE|WED|THU|FRI|SAT|SUN) \d{1,2} [A-Z]{3,4}$/);
    await screenshot(driver, 'workspace-panel');
    await click(driver, '//aside[@aria-label="Entry"]//button[normalize-space()="Add entry"]', 'Add entry');
    // Logged, the meeting is drawn as the entry it became.
    await waitFor(() => byXpath(driver, `//button[starts-with(@aria-label, "${MEETING.title}, ")]`), 'the meeting as an entry');
    await waitFor(async () => !(await byXpath(driver, `//button[starts-with(@aria-label, "Log meeting: ${MEETING.title}, ")]`)),
      'the meeting block to go');
    const added = (await invoke(driver, 'timer_state', { since: '1970-01-01' })).entries.find((e) => e.description === MEETING.title);
    assert.equal(added.durationSeconds, (MEETING.to - MEETING.from) / 1000);
    assert.equal(Math.abs(added.startedAt - MEETING.from) < 60_000, true);
  });

  await t.test('each setting changed in the workspace is kept across a restart', async (s) => {
    const driver = await startAppHere(s);
    await openWorkspace(driver);
    await section(driver, 'Settings');
    await waitFor(() => byCss(driver, '[data-testid="settings-view"]'), 'the settings');
    const flip = async (label) => {
      const before = await (await driver.findElement({ css: `button[role="switch"][aria-label="${label}"]` })).getAttribute('aria-checked');
      await (await driver.findElement({ css: `button[role="switch"][aria-label="${label}"]` })).click();
      await waitFor(async () => (await (await driver.findElement({ css: `button[role="switch"][aria-label="${label}"]` }))
        .getAttribute('aria-checked')) !== before, `${label} to change`);
    };
    for (const label of ['Push when I clock off', 'Ask about idle time', 'Show time in the tray',
      'Show unpushed count in the tray', 'Send crash reports', 'Use git commits', 'Only at set times']) {
      await flip(label);
    }
    await click(driver, '//div[@aria-label="Rounding"]/button[normalize-space()="15 min"]', 'rounding 15');
    await waitFor(() => byXpath(driver, '//div[@aria-label="Rounding"]/button[@aria-checked="true"][normalize-space()="15 min"]'), 'rounding chosen');
    await click(driver, '//div[@aria-label="Idle after"]/button[normalize-space()="30 min"]', 'idle 30');
    await waitFor(() => byXpath(driver, '//div[@aria-label="Idle after"]/button[@aria-checked="true"][normalize-space()="30 min"]'), 'idle chosen');
    await screenshot(driver, 'workspace-settings');
  });

  await t.test('after the restart the settings read back as changed', async (s) => {
    const driver = await startAppHere(s);
    const settings = await invoke(driver, 'get_settings');
    assert.deepEqual(
      [settings.autoPush, settings.idleMinutes, settings.showElapsed, settings.countUnpushed, settings.crashReports, settings.roundingMinutes],
      [true, 30, false, true, false, 15],
    );
    // The tracking settings are one record; the second quick change kept the first.
    const tracking = (await invoke(driver, 'pro_status')).settings;
    assert.deepEqual([tracking.useGit, tracking.schedule.on], [false, true]);
    await openWorkspace(driver);
    await section(driver, 'Settings');
    const checked = async (label) => (await (await waitFor(() => byCss(driver, `button[role="switch"][aria-label="${label}"]`), label))
      .getAttribute('aria-checked'));
    assert.equal(await checked('Push when I clock off'), 'true');
    assert.equal(await checked('Send crash reports'), 'false');
    assert.equal(await checked('Use git commits'), 'false');
    // On X11 window titles can be read without asking, so the row offers its switch, not "Allow".
    assert.equal(await checked('Read window titles'), 'true');
  });

  await t.test('the feedback form and the About window', async (s) => {
    const driver = await startAppHere(s);
    await openWorkspace(driver);
    await section(driver, 'Feedback');
    await waitFor(() => byXpath(driver, '//h2[.="FEEDBACK"]'), 'the feedback section');
    await screenshot(driver, 'workspace-feedback');
    const version = (await invoke(driver, 'app_info')).version;
    await openAbout(driver);
    assert.equal(await (await driver.findElement({ css: '[data-testid="about-version"]' })).getText(), version);
    // A build that is not installed does not update itself.
    await waitFor(async () => (await (await driver.findElement({ css: '[data-testid="about-update"]' })).getText())
      === 'Development build', 'the update control');
    await screenshot(driver, 'about');
    await checkEdges(driver);
    await screenAroundAbout('about-over-workspace');
  });
});

// Three entries that meet share their column in three lanes; each block shows its description, cut with an
// ellipsis, and a duration only whole; its tooltip holds the whole duration.
async function checkThreeLanes(driver) {
  const blocks = await driver.executeScript(`
    return ['Homepage wireframes', 'Review the signage proofs', 'Brand colour swatches'].map((d) => {
      const b = document.querySelector('button[aria-label^="' + d + ', "]');
      const text = b.querySelector('.truncate');
      const duration = b.querySelector('[data-testid="block-duration"]');
      const box = b.getBoundingClientRect();
      return {
        d, width: box.width, column: b.parentElement.getBoundingClientRect().width, title: b.title,
        ellipsis: getComputedStyle(text).textOverflow, descriptionWidth: text.getBoundingClientRect().width,
        duration: duration && { text: duration.textContent, scroll: duration.scrollWidth, right: duration.getBoundingClientRect().right,
          boxRight: box.right - parseFloat(getComputedStyle(b).paddingRight) },
      };
    });`);
  for (const b of blocks) {
    assert.ok(b.width < b.column / 3 + 1, `${b.d}: ${b.width} px in a column of ${b.column}`);
    assert.equal(b.ellipsis, 'ellipsis', b.d);
    assert.ok(b.descriptionWidth > 10, `${b.d}: the description has ${b.descriptionWidth} px`);
    assert.match(b.title, /\n\d+:\d\d:\d\d(\n|$)/, `${b.d}: the tooltip holds the duration`);
    if (b.duration) assert.ok(b.duration.right <= b.duration.boxRight + 0.5, `${b.d}: ${b.duration.text} is cut`);
  }
}

// The whole screen around the About window, so its edge shows over the workspace behind it.
async function screenAroundAbout(name) {
  const [about] = await waitFor(async () => {
    const list = await visibleWindows('About Ticktally');
    return list.length === 1 ? list : null;
  }, 'the About window on screen');
  await captureScreen(name,
    { width: about.width + 160, height: about.height + 120, x: Math.max(0, about.x - 80), y: Math.max(0, about.y - 60) });
}

// Without a compositor (as here) the pages are marked so: the popover is square; the About window has its edge.
async function checkEdges(driver) {
  const edges = await driver.executeScript(`
    const root = document.documentElement;
    const about = getComputedStyle(document.querySelector('[data-window="about"]'));
    const probe = document.createElement('main');
    probe.dataset.window = 'main';
    probe.className = 'rounded-[14px] border border-tt-line';
    document.body.append(probe);
    const square = getComputedStyle(probe).borderTopLeftRadius;
    root.classList.remove('tt-uncomposited');
    const round = getComputedStyle(probe).borderTopLeftRadius;
    root.classList.add('tt-uncomposited');
    probe.remove();
    return { marked: root.classList.contains('tt-uncomposited'), square, round, edge: about.borderTopWidth,
      edgeColour: about.borderTopColor, background: about.backgroundColor };`);
  assert.deepEqual([edges.marked, edges.square, edges.round, edges.edge], [true, '0px', '14px', '1px']);
  assert.notEqual(edges.edgeColour, edges.background);
}

async function openAbout(driver) {
  const item = world.watcher.items.at(-1);
  const { menuPath, entries } = await trayMenu(item);
  await clickMenuItem(item, menuPath, entries.find((e) => e.label === 'About Ticktally').id);
  await driver.switchTo().window(await waitFor(() => windowWithUrl(driver, 'window=about'), 'the About page'));
  await waitFor(async () => (await (await driver.findElement({ css: '[data-testid="about-version"]' })).getText()) !== '…',
    'the version');
}

test('the workspace and About windows in the dark colour scheme', async (t) => {
  const driver = await startAppHere(t, { GTK_THEME: 'Adwaita:dark' });
  await openWorkspace(driver);
  assert.equal(await driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches'), true);
  await waitFor(() => byXpath(driver, '//button[starts-with(@aria-label, "Running: Client call, ")]'), 'the timer block');
  await waitFor(() => byXpath(driver, `//button[starts-with(@aria-label, "${MEETING.title}, ")]`), 'the logged meeting');
  await screenshot(driver, 'workspace-calendar-dark');
  await section(driver, 'Settings');
  await waitFor(() => byCss(driver, '[data-testid="settings-view"]'), 'the settings');
  await screenshot(driver, 'workspace-settings-dark');
  await section(driver, 'Feedback');
  await waitFor(() => byXpath(driver, '//h2[.="FEEDBACK"]'), 'the feedback section');
  await screenshot(driver, 'workspace-feedback-dark');
  await openAbout(driver);
  await screenshot(driver, 'about-dark');
  await screenAroundAbout('about-over-workspace-dark');
});

// The same settings in the popover, which shows them as one of its views.
for (const [suffix, env] of [['', {}], ['-dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`the settings in the popover${suffix ? ' in the dark colour scheme' : ''}`, async (t) => {
    const driver = await startAppHere(t, env);
    await activateTray(world.watcher.items.at(-1), 900, 24);
    await click(driver, '//nav//button[@aria-label="Settings"]', 'the Settings button');
    await waitFor(() => byCss(driver, '[data-testid="settings-view"]'), 'the settings view');
    await waitFor(() => byCss(driver, 'button[role="switch"][aria-label="Read window titles"]'), 'the tracking status');
    await screenshot(driver, `popover-settings${suffix}`);
  });
}

// A day without drafts in the Review section: the footer keeps to the foot of the window and to the cards' width.
for (const [suffix, env] of [['', {}], ['-dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`an empty review day in the workspace${suffix ? ' in the dark colour scheme' : ''}`, async (t) => {
    const driver = await startAppHere(t, env);
    await openWorkspace(driver);
    await section(driver, 'Review');
    await waitFor(() => byXpath(driver, '//p[starts-with(., "Nothing to review yet.") or starts-with(., "Watching is paused.")]'),
      'the empty day');
    const box = await driver.executeScript(`
      const footer = [...document.querySelectorAll('footer')].find((f) => f.textContent.includes('Activity is read'));
      const card = document.querySelector('[data-testid="review-day"]').getBoundingClientRect();
      const f = footer.getBoundingClientRect();
      // The Review section ends where the push footer of the window starts.
      const below = footer.closest('.flex-1').parentElement.getBoundingClientRect();
      return { left: f.left, right: f.right, bottom: f.bottom, cardLeft: card.left, cardRight: card.right, end: below.bottom };`);
    assert.deepEqual([Math.round(box.left), Math.round(box.right)], [Math.round(box.cardLeft), Math.round(box.cardRight)]);
    assert.ok(box.end - box.bottom <= 20, `the footer ends ${box.end - box.bottom} px above the section's end`);
    await screenshot(driver, `workspace-review-empty${suffix}`);
  });
}
