// The popover driven as a person uses it, against the fake Xero: the timer, the day's entries, the task
// picker, the push view and the idle question, with clicks and typing. The app is connected to the fake
// without the browser sign-in: a grant from the fake in the keychain, the connection in the store, then
// a sync fills the projects and tasks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  activateTray, byCss, byXpath, fakeXeroWorld, invoke, literal, reloadState, screenshot, sql,
  startAppWithTray, storeTokens, waitFor,
} from './lib.mjs';

const FERNBROOK = '6a1f0c3e-7b44-4c1f-9a53-2d9a3f1e0b11';
const HARBOUR = '9c2e4b6d-3a55-4d2e-8b64-3e8b4f2a1c22';
const SIGNED_IN_USER = { id: 'a1b2c3d4-0000-4000-8000-000000000001', name: 'Sam Carter', email: 'sam@example.com' };
const ACME = '0b7c9d2e-1111-4a4a-8c8c-000000000001';
const CAFE = '0b7c9d2e-2222-4a4a-8c8c-000000000002';
const WORKSHOPS = '5d0e1f2a-2222-4b4b-9d9d-000000000021';
const REFUSAL = 'The task is closed to new time';

// A store of this file's own, so what other files left behind changes nothing here.
const world = fakeXeroWorld('popover');
const { dataHome } = world;
const database = join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite');

// The app and this test run in a fixed-offset zone in which it is about midday now, so the entries the tests
// place minutes to an hour in the past stay on today whenever the tests run.
const middayOffset = 12 - new Date().getUTCHours();
process.env.TZ = middayOffset === 0 ? 'UTC' : `Etc/GMT${middayOffset > 0 ? '-' : '+'}${Math.abs(middayOffset)}`;

// The row of today's list whose description is `text`.
const rowXpath = (text) => `//ul[@aria-label="Entries"]/li[.//input[@aria-label=${literal(`Description for ${text}`)}]]`;

async function rowCount(driver) {
  return (await driver.findElements({ css: 'ul[aria-label="Entries"] > li' })).length;
}

async function running(driver, on) {
  return (await driver.findElements({ css: `[data-testid="clock-card"][data-running="${on}"]` })).length === 1;
}

async function elapsed(driver) {
  return (await driver.findElement({ css: '[data-testid="elapsed"]' })).getText();
}

async function clockOnWith(driver, description) {
  const field = await waitFor(() => byCss(driver, '[data-testid="clock-card"] input[type="text"]'),
    'the description field of the stopped card');
  await field.sendKeys(description, Key.ENTER);
  await waitFor(() => running(driver, true), 'the card to show the clock on');
}

// Away from the desk while the timer ran, as the idle watcher records it: the timer started 12 min ago,
// the away period ran from 10 to 4 min ago.
async function recordAwayPeriod(driver) {
  const now = Date.now();
  const span = { started: now - 12 * 60_000, from: now - 10 * 60_000, to: now - 4 * 60_000 };
  await sql(database, `UPDATE timer SET started_at = ${span.started}, idle_from = ${span.from}, idle_to = ${span.to};`);
  await reloadState(driver);
  const dialog = await waitFor(() => byCss(driver, '[role="dialog"]'), 'the idle dialog');
  return { dialog, span };
}

// The four views of the popover as pictures: the running timer, the day's entries, the push view and the
// idle dialog.
async function pictures(driver, suffix) {
  if (!(await running(driver, true))) await clockOnWith(driver, 'Client call');
  const first = await elapsed(driver);
  await waitFor(async () => (await elapsed(driver)) !== first, 'the clock to tick');
  await screenshot(driver, `popover-timer${suffix}`);

  await (await driver.findElement({ css: 'button[aria-label="Clock off"]' })).click();
  await waitFor(() => running(driver, false), 'the clock off');
  await screenshot(driver, `popover-entries${suffix}`);

  await (await driver.findElement({ xpath: '//button[normalize-space()="Push to Xero"]' })).click();
  await waitFor(() => byXpath(driver, '//h2[.="PUSH TO XERO"]'), 'the push view');
  await screenshot(driver, `popover-push${suffix}`);
  await (await driver.findElement({ css: 'button[aria-label="Back to timer"]' })).click();

  await clockOnWith(driver, 'Sketching the signage');
  const { dialog } = await recordAwayPeriod(driver);
  await screenshot(driver, `popover-idle${suffix}`);
  await (await dialog.findElement({ xpath: './/button[.//span[.="Keep it"]]' })).click();
  await waitFor(async () => !(await byCss(driver, '[role="dialog"]')), 'the idle dialog to go');
}

// Connected to the fake without the browser sign-in: a grant from the fake in the keychain, the connection
// in the store, then a sync fills the projects and tasks; the popover then shows the stopped timer view.
async function connectToFake(driver, item) {
  await invoke(driver, 'app_info');
  await storeTokens(await world.fake.send('tokens'));
  await sql(database, `
    INSERT OR REPLACE INTO connection (tenant_id, org_name, xero_user_id, user_name, email)
      VALUES ('${FERNBROOK}', 'Fernbrook Studio', '${SIGNED_IN_USER.id}', '${SIGNED_IN_USER.name}',
              '${SIGNED_IN_USER.email}');
    INSERT OR REPLACE INTO organisation (tenant_id, name) VALUES ('${FERNBROOK}', 'Fernbrook Studio'),
      ('${HARBOUR}', 'Harbour Projects');`);
  // Pushes by hand only, and no away periods but the ones the tests write.
  await invoke(driver, 'set_auto_push', { on: false });
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await invoke(driver, 'xero_sync');
  const status = await invoke(driver, 'xero_status');
  assert.equal(status.orgName, 'Fernbrook Studio');
  assert.equal(status.projectCount, 2);
  await driver.executeScript('location.reload();');
  await activateTray(item, 900, 24);
  await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
  await waitFor(() => byXpath(driver, '//button[contains(@aria-label, "Xero synced")]'), 'the synced Xero pill');
}

test('the popover, connected to Xero: timer, entries, task picker, push and the idle question', async (t) => {
  const { driver, item } = await startAppWithTray(world, t);

  await t.test('connected to the fake without the browser: tokens, connection, then a sync', async () => {
    await connectToFake(driver, item);
  });

  await t.test('clock on from the card, the clock ticks, clock off lists the entry with its status', async () => {
    await clockOnWith(driver, 'Homepage wireframes');
    const first = await elapsed(driver);
    assert.match(first, /^00:00:\d\d$/);
    await waitFor(async () => (await elapsed(driver)) !== first, 'the clock to tick');
    await (await driver.findElement({ css: 'button[aria-label="Clock off"]' })).click();
    await waitFor(() => running(driver, false), 'the card to show the clock off');
    const row = await waitFor(() => byXpath(driver, rowXpath('Homepage wireframes')), 'the entry in today\'s list');
    // A few seconds without a task: not sent by itself, and the way to a task is offered.
    const status = await row.findElement({ css: '[role="img"]' });
    assert.equal(await status.getAttribute('aria-label'),
      'Under a minute, so it isn\'t sent automatically. Push it by hand or delete it');
    assert.ok(await row.findElement({ xpath: './/button[normalize-space()="Assign a Xero task"]' }));
  });

  await t.test('the description is edited in place', async () => {
    const field = await driver.findElement({ css: 'input[aria-label="Description for Homepage wireframes"]' });
    await field.clear();
    await field.sendKeys('Homepage wireframes, second pass', Key.ENTER);
    // The row's label comes from the reloaded store, so it changes only once the edit is saved.
    await waitFor(() => byXpath(driver, rowXpath('Homepage wireframes, second pass')), 'the new description');
    assert.equal(await byXpath(driver, rowXpath('Homepage wireframes')), null);
  });

  await t.test('a task is assigned through the picker', async () => {
    const row = await driver.findElement({ xpath: rowXpath('Homepage wireframes, second pass') });
    await (await row.findElement({ xpath: './/button[normalize-space()="Assign a Xero task"]' })).click();
    await waitFor(() => byXpath(driver, '//h2[.="ASSIGN TASK"]'), 'the picker in assign mode');
    const search = await driver.findElement({ css: 'input[type="search"]' });
    await search.sendKeys('desi');
    // The search keeps Acme Website's Design and nothing of the other project.
    await waitFor(async () => (await driver.findElements({ xpath: '//button[@aria-pressed][.//span[.="Build"]]' }))
      .length === 0, 'the search to narrow the tasks');
    assert.equal(await byXpath(driver, '//span[.="Harbour Cafe Rebrand"]'), null);
    await (await driver.findElement({ xpath: '//button[@aria-pressed][.//span[.="Design"]]' })).click();
    assert.equal(await (await driver.findElement({ css: '[data-testid="picker-target"]' })).getText(),
      'Assigning to Acme Website › Design');
    await (await driver.findElement({ xpath: '//button[normalize-space()="Assign task"]' })).click();
    const place = await waitFor(() => byXpath(driver,
      `${rowXpath('Homepage wireframes, second pass')}//div[.="Acme Website › Design"]`), 'the task in the row');
    assert.ok(place);
  });

  await t.test('two entries pushed from the push view: one lands in Xero, the fake refuses the other', async () => {
    // A second entry of 45 min on another project; the first is short and starts unticked.
    await invoke(driver, 'add_entry', { description: 'Menu board workshop', projectId: CAFE, taskId: WORKSHOPS,
      startedAt: Date.now() - 46 * 60_000, durationSeconds: 45 * 60 });
    await reloadState(driver);
    await waitFor(() => byXpath(driver, rowXpath('Menu board workshop')), 'the added entry');
    assert.equal(await world.fake.send(`fail_next POST /projects.xro/2.0/projects/${ACME}/time 400 {"Message":"${REFUSAL}"}`),
      'ok');

    await (await driver.findElement({ xpath: '//button[normalize-space()="Push to Xero"]' })).click();
    await waitFor(() => byXpath(driver, '//h2[.="PUSH TO XERO"]'), 'the push view');
    const short = await driver.findElement({ css: 'input[aria-label="Push Homepage wireframes, second pass"]' });
    assert.equal(await short.isSelected(), false, 'a short entry starts unticked');
    assert.equal(await (await driver.findElement({ css: 'input[aria-label="Push Menu board workshop"]' })).isSelected(),
      true);
    await short.click();
    const push = await waitFor(() => byXpath(driver, '//button[starts-with(normalize-space(), "Push 2 entries")]'),
      'the button for two entries');
    assert.equal(await push.getText(), 'Push 2 entries · 0h 46m');
    await push.click();

    await waitFor(() => byXpath(driver, '//li[.//span[.="In Xero · Harbour Cafe Rebrand › Workshops"]]'),
      'the pushed entry shown as In Xero');
    const refused = await waitFor(() => byXpath(driver,
      `//li[.//span[.="Homepage wireframes, second pass"]]//span[starts-with(., "Not sent: ")]`), 'the refusal');
    assert.match(await refused.getText(), new RegExp(`^Not sent: POST \\S+/projects/${ACME}/time failed \\(.*400.*\\): .*${REFUSAL}`));
    assert.match(await (await driver.findElement({ xpath: '//button[starts-with(normalize-space(), "Retry")]' }))
      .getText(), /^Retry · Push 1 entry · 0h 01m/);
    const inXero = JSON.parse(await world.fake.send('entries'));
    assert.deepEqual(inXero.map((e) => [e.projectId, e.taskId, e.duration, e.description]),
      [[CAFE, WORKSHOPS, 45, 'Menu board workshop']]);

    // Back in the timer view each row says where it stands.
    await (await driver.findElement({ css: 'button[aria-label="Back to timer"]' })).click();
    const pushed = await waitFor(() => byXpath(driver, `${rowXpath('Menu board workshop')}//*[@role="img"]`),
      'the pushed row');
    assert.equal(await pushed.getAttribute('aria-label'), 'In Xero');
    const failed = await driver.findElement({ xpath: `${rowXpath('Homepage wireframes, second pass')}//*[@role="img"]` });
    assert.match(await failed.getAttribute('aria-label'), new RegExp(`^Push failed: .*${REFUSAL}`));
    assert.match(await (await driver.findElement({ css: '[data-testid="push-footer"]' })).getText(),
      /^1 entry not in Xero\s*1 failed/);
  });

  await t.test('an away period asks what to do, and splitting it out gives two entries', async () => {
    // Clocked on from the picker with a task, so the piece before the away period keeps it.
    await (await driver.findElement({ xpath: '//section[@data-testid="clock-card"]/button' })).click();
    await waitFor(() => byXpath(driver, '//h2[.="NEW ENTRY"]'), 'the picker');
    const description = await driver.findElement({ css: 'input[placeholder="What are you working on?"]' });
    await description.clear();
    await description.sendKeys('Signage drafts');
    await (await driver.findElement({ css: 'input[type="search"]' })).sendKeys('build');
    await (await waitFor(() => byXpath(driver, '//button[@aria-pressed][.//span[.="Build"]]'), 'the Build task')).click();
    await (await driver.findElement({ xpath: '//button[normalize-space()="Clock on"]' })).click();
    await waitFor(() => running(driver, true), 'the card to show the clock on');
    assert.equal(await (await driver.findElement({ xpath: '//section[@data-testid="clock-card"]/button' })).getText(),
      'Acme Website › Build');

    const rows = await rowCount(driver);
    const { dialog, span } = await recordAwayPeriod(driver);
    const hhmm = (ms) => new Date(ms).toTimeString().slice(0, 5);
    assert.equal(await (await dialog.findElement({ css: 'h2' })).getText(),
      `You were away 6 min, ${hhmm(span.from)} to ${hhmm(span.to)}. The timer kept running.`);
    await (await dialog.findElement({ xpath: './/button[.//span[.="Split it out"]]' })).click();
    await waitFor(async () => !(await byCss(driver, '[role="dialog"]')), 'the dialog to go');
    await waitFor(async () => (await rowCount(driver)) === rows + 2, 'two new entries');
    // The work before the away period keeps its task; the away time waits for one.
    assert.equal((await driver.findElements({ xpath: rowXpath('Signage drafts') })).length, 2);
    const worked = await driver.findElement({ xpath: `${rowXpath('Signage drafts')}[.//div[.="Acme Website › Build"]]` });
    assert.equal(await (await worked.findElement({ css: 'span.font-mono' })).getText(), '0:02:00');
    const away = await driver.findElement({
      xpath: `${rowXpath('Signage drafts')}[.//button[normalize-space()="Assign a Xero task"]]` });
    assert.equal(await (await away.findElement({ css: 'span.font-mono' })).getText(), '0:06:00');
    // The timer runs on from the end of the away period.
    assert.ok(await running(driver, true));
    // The shown clock may lag its second by one tick.
    assert.match(await elapsed(driver), /^00:0[34]:\d\d$/);
  });

  await t.test('pictures of the popover in the light colour scheme', async () => {
    await pictures(driver, '');
  });
});

// A test of its own, so it can be run alone and often: it once failed when a click on "Undo" landed
// while the strip was still scaling in.
test('a discarded timer comes back with Undo, whose button holds its place from the strip\'s first frame',
  async (t) => {
    const { driver, item } = await startAppWithTray(world, t);
    await connectToFake(driver, item);
    // An earlier test may have left its timer running.
    await invoke(driver, 'stop_timer');
    await reloadState(driver);
    await waitFor(() => running(driver, false), 'the stopped timer view');
    const description = 'Call with the printer about the signage proofs, the paper stock and the delivery dates';
    const rows = await rowCount(driver);
    await clockOnWith(driver, description);

    // A description wider than its field ends in an ellipsis, with the whole text as its tooltip.
    const cut = async (field) => {
      const look = await driver.executeScript(
        `const f = arguments[0];
         return { overflow: getComputedStyle(f).textOverflow, wider: f.scrollWidth > f.clientWidth, title: f.title };`,
        field);
      assert.deepEqual(look, { overflow: 'ellipsis', wider: true, title: description });
    };
    await cut(await driver.findElement({ css: '[data-testid="clock-card"] input[aria-label="Description"]' }));

    // The Undo button's box, taken when the strip enters the page (before its first paint), in the frame
    // after, and once its entrance has ended.
    await driver.executeScript(`
      window.__ttUndoBoxes = [];
      const take = () => {
        const button = [...document.querySelectorAll('[role="status"] button')].find((b) => b.textContent === 'Undo');
        if (!button) return false;
        const r = button.getBoundingClientRect();
        window.__ttUndoBoxes.push([r.x, r.y, r.width, r.height]);
        return true;
      };
      const watch = new MutationObserver(() => {
        if (!take()) return;
        watch.disconnect();
        requestAnimationFrame(() => {
          take();
          const strip = document.querySelector('[role="status"]');
          Promise.all(strip.getAnimations().map((a) => a.finished)).then(() => requestAnimationFrame(take));
        });
      });
      watch.observe(document.body, { childList: true, subtree: true });`);
    await (await driver.findElement({ css: 'button[aria-label="Discard timer"]' })).click();
    const bar = await waitFor(() => byXpath(driver, '//*[@role="status"][contains(., "Timer discarded")]'),
      'the undo bar');
    const boxes = await waitFor(async () => {
      const taken = await driver.executeScript('return window.__ttUndoBoxes');
      return taken.length >= 3 && taken;
    }, 'the strip\'s entrance to end');
    assert.deepEqual(boxes[0], boxes.at(-1), 'the first frame and the last');
    assert.deepEqual(boxes[1], boxes.at(-1), 'the frame after and the last');

    await waitFor(() => running(driver, false), 'the card to show the clock off');
    assert.equal(await rowCount(driver), rows, 'the discarded time is not listed');
    await (await bar.findElement({ xpath: './/button[.="Undo"]' })).click();
    await waitFor(() => byXpath(driver, rowXpath(description)), 'the restored entry in the list');
    assert.equal(await rowCount(driver), rows + 1);
    await waitFor(async () => !(await byXpath(driver, '//*[@role="status"][contains(., "Timer discarded")]')),
      'the undo bar to go');
    await cut(await driver.findElement({ css: `input[aria-label=${JSON.stringify(`Description for ${description}`)}]` }));
    await screenshot(driver, 'popover-long-description');
  });

test('pictures of the popover in the dark colour scheme', async (t) => {
  const { driver, item } = await startAppWithTray(world, t, { GTK_THEME: 'Adwaita:dark' });
  assert.equal(await driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches'), true);
  await activateTray(item, 900, 24);
  await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
  await pictures(driver, '-dark');
});
