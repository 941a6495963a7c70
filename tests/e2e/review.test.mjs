// The review of a day's drafts, the rules and the entry editor, driven as a person uses them in the popover,
// against the fake Xero: activity recorded earlier today becomes drafts; a group is accepted as one entry, a
// split group as two, a dismissal is undone, a best guess is accepted and its rule saved; an entry is edited
// and deleted with Undo, past time is added from the task picker, and the entries are pushed to the fake.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import {
  activateTray, byCss, byXpath, click, fakeXeroWorld, invoke, literal, screenshot, sql, startAppWithTray,
  storeTokens, waitFor,
} from './lib.mjs';

const FERNBROOK = '6a1f0c3e-7b44-4c1f-9a53-2d9a3f1e0b11';
const ACME = '0b7c9d2e-1111-4a4a-8c8c-000000000001';
const CAFE = '0b7c9d2e-2222-4a4a-8c8c-000000000002';
const DESIGN = '5d0e1f2a-1111-4b4b-9d9d-000000000011';
const BUILD = '5d0e1f2a-1111-4b4b-9d9d-000000000012';
const WORKSHOPS = '5d0e1f2a-2222-4b4b-9d9d-000000000021';

const world = fakeXeroWorld('review');
const { dataHome } = world;
const database = join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite');

// A zone in which it is late afternoon now, so the morning's activity and everything added stay on today.
const offset = ((16 - new Date().getUTCHours() + 36) % 24) - 12;
process.env.TZ = offset === 0 ? 'UTC' : `Etc/GMT${offset > 0 ? '-' : '+'}${Math.abs(offset)}`;

const button = (text) => `//button[normalize-space()=${literal(text)}]`;
// The list entry of the review that holds a card with this description field.
const cardXpath = (description) =>
  `//li[starts-with(@id, "draft-")][.//input[@aria-label=${literal(`Description for ${description}`)}]]`;

// Connected to the fake without the browser sign-in, as the popover test does: a grant in the keychain, the
// connection in the store, then a sync fills the projects and tasks.
async function connectToFake(driver, item) {
  await invoke(driver, 'app_info');
  await storeTokens(await world.fake.send('tokens'));
  await sql(database, `
    INSERT OR REPLACE INTO connection (tenant_id, org_name, xero_user_id, user_name, email)
      VALUES ('${FERNBROOK}', 'Fernbrook Studio', 'a1b2c3d4-0000-4000-8000-000000000001', 'Sam Carter',
              'sam@example.com');
    INSERT OR REPLACE INTO organisation (tenant_id, name) VALUES ('${FERNBROOK}', 'Fernbrook Studio');`);
  await invoke(driver, 'set_auto_push', { on: false });
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await invoke(driver, 'xero_sync');
  await driver.executeScript('location.reload();');
  await activateTray(item, 900, 24);
  await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
}

// The day as the sampler would have recorded it, starting five hours ago: work in the terminal on Acme's
// build (a rule), Slack between, slides for the cafe (a rule) twice, and Figma on the Acme website (no rule,
// a best guess by the project's name, on the task last used for it: the kick-off call's Design).
async function recordDay(driver) {
  await invoke(driver, 'add_entry', { description: 'Kick-off call', projectId: ACME, taskId: DESIGN,
    startedAt: Date.now() - 6 * 3_600_000, durationSeconds: 1800 });
  const t0 = Math.floor((Date.now() - 5 * 3_600_000) / 60_000) * 60_000;
  const rows = [
    ['Terminal', 'npm run build', 0, 30],
    ['Slack', 'general', 30, 50],
    ['Terminal', 'npm test', 50, 80],
    ['Keynote', 'Menu board deck', 80, 100],
    ['Slack', 'design-crit', 100, 110],
    ['Keynote', 'Menu board deck', 110, 130],
    ['Figma', 'Acme Website homepage', 140, 170],
  ];
  const values = rows
    .map(([app, title, from, to]) => `('${app}', '${title}', ${t0 + from * 60_000}, ${t0 + to * 60_000})`)
    .join(', ');
  await sql(database, `
    DELETE FROM activity;
    INSERT INTO activity (app_name, title, started_at, ended_at) VALUES ${values};
    INSERT INTO rule (field, pattern, project_id, task_id, created_at) VALUES
      ('app', 'Terminal', '${ACME}', '${BUILD}', 0), ('app', 'Keynote', '${CAFE}', '${WORKSHOPS}', 0);`);
  return t0;
}

async function openReview(driver) {
  await click(driver, '//button[starts-with(@aria-label, "Review")]', 'the Review button');
  await waitFor(() => byXpath(driver, '//h2[.="REVIEW"]'), 'the review');
  await waitFor(() => byXpath(driver, '//li[starts-with(@id, "draft-")]'), 'the drafts');
  // Without screen-recording access the view first asks about window titles; the status loads with the day.
  const appsOnly = await byXpath(driver, button('Apps only'));
  if (appsOnly) await appsOnly.click();
}

async function acceptLabel(driver) {
  return (await driver.findElement({ xpath: '//footer//button[starts-with(normalize-space(), "Accept") or .="Nothing to accept" or .="Pick tasks to accept"]' })).getText();
}

test('a day reviewed, rules taught, entries edited, added and pushed from the popover', async (t) => {
  const { driver, item } = await startAppWithTray(world, t);
  await connectToFake(driver, item);
  await recordDay(driver);

  await t.test('the day shows a group per task, with the timeline and the counts', async () => {
    await openReview(driver);
    await waitFor(() => byXpath(driver, '//button[.="2 combined · Split"]'), 'the two combined cards');
    assert.equal((await driver.findElements({ xpath: '//button[.="2 combined · Split"]' })).length, 2);
    assert.equal(await acceptLabel(driver), 'Accept 3 · 2h 10m');
    assert.ok(await byXpath(driver, '//*[.="7 to review"]'));
    assert.ok(await byXpath(driver, '//span[.="2h 40m seen"]'));
    const blocks = await driver.findElements({ css: '[data-testid="day-timeline"] button' });
    assert.equal(blocks.length, 7);
    await screenshot(driver, 'review');
  });

  await t.test('a dismissal is undone', async () => {
    await click(driver, `${cardXpath('general')}//button[@aria-label="Dismiss general"]`, 'the Slack card');
    const undo = await waitFor(() => byXpath(driver, '//li[.//span[contains(@class, "line-through")][.="general"]]//button[.="Undo"]'),
      'the dismissed card');
    assert.ok(await byXpath(driver, '//*[.="6 to review"]'));
    await undo.click();
    await waitFor(() => byXpath(driver, cardXpath('general')), 'the reopened card');
  });

  await t.test('a best guess, once accepted, offers its rule, and the rule is saved', async () => {
    const card = cardXpath('Acme Website homepage');
    await waitFor(() => byXpath(driver, `${card}//*[.="No rule matched, best guess. Accepting offers to save a rule."]`),
      'the Figma card, a best guess');
    await click(driver, `${card}//button[@aria-label="Accept Acme Website homepage"]`, 'its Accept button');
    const offer = await waitFor(() => byXpath(driver, '//span[starts-with(normalize-space(), "Always put app Figma")]'),
      'the rule offer');
    assert.equal(await offer.getText(), 'Always put app Figma on Acme Website › Design?');
    await screenshot(driver, 'review-rule-offer');
    await click(driver, button('Save rule'), 'Save rule');
    await waitFor(async () => !(await byXpath(driver, button('Save rule'))), 'the offer to go');
    const rules = (await invoke(driver, 'pro_status')).rules;
    assert.deepEqual(rules.map((r) => [r.field, r.pattern, r.projectId, r.taskId]).at(-1), ['app', 'Figma', ACME, DESIGN]);
  });

  await t.test('a group is accepted as one entry and a split group as two', async () => {
    await click(driver, `${cardXpath('npm run build')}//button[@aria-label="Accept npm run build"]`, 'the Build group');
    await waitFor(() => byXpath(driver, '//li[.//span[.="2 combined"]]//button[.="Undo"]'), 'the accepted group');

    const split = await waitFor(() => byXpath(driver, '//button[.="2 combined · Split"]'), 'the Workshops group');
    await split.click();
    await waitFor(() => byXpath(driver, '//button[.="Combine these 2 into one entry"]'), 'the split group');
    const cards = await driver.findElements({ xpath: '//li[.//button[.="Combine these 2 into one entry"]]//button[starts-with(@aria-label, "Accept ")]' });
    assert.equal(cards.length, 2);
    await cards[0].click();
    await waitFor(async () => (await driver.findElements({ xpath: '//li[.//button[.="Combine these 2 into one entry"]]//button[starts-with(@aria-label, "Accept ")]' })).length === 1
      || !(await byXpath(driver, '//button[.="Combine these 2 into one entry"]')), 'the first of the split accepted');
    const rest = await driver.findElements({ xpath: '//li[.//button[.="Combine these 2 into one entry"]]//button[starts-with(@aria-label, "Accept ")]' });
    if (rest.length > 0) await rest[0].click();
    else await click(driver, `${cardXpath('Menu board deck')}//button[starts-with(@aria-label, "Accept ")]`, 'the second slide card');
    await waitFor(async () => (await driver.findElements({ xpath: '//li//span[.="Menu board deck"]/following-sibling::button[.="Undo"]' })).length === 2,
      'both slide drafts accepted');

    const now = new Date();
    const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
    const entries = await invoke(driver, 'timer_state', { since: today });
    const accepted = entries.entries.filter((e) => e.taskId === BUILD || e.taskId === WORKSHOPS);
    assert.deepEqual(accepted.map((e) => [e.taskId, e.durationSeconds]).sort(),
      [[BUILD, 3600], [WORKSHOPS, 1200], [WORKSHOPS, 1200]]);
  });

  await t.test('the saved rule is listed in the rules view', async () => {
    await click(driver, button('Rules'), 'the Rules button');
    await waitFor(() => byXpath(driver, '//h2[.="RULES"]'), 'the rules view');
    assert.ok(await byXpath(driver, '//li[.//span[.="Figma"]]'));
    await screenshot(driver, 'rules');
    await click(driver, '//button[@aria-label="Back to timer"]', 'back');
    await waitFor(() => byXpath(driver, '//h2[.="REVIEW"]'), 'back in the review');
    await click(driver, '//button[@aria-label="Back to timer"]', 'back');
    await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
  });

  await t.test('an entry is edited: time, task and description', async () => {
    await click(driver, '//ul[@aria-label="Entries"]/li[.//input[@aria-label="Description for Acme Website homepage"]]//button[starts-with(@aria-label, "Edit entry")]',
      'the Figma entry');
    await waitFor(() => byXpath(driver, '//h2[.="EDIT ENTRY"]'), 'the editor');
    await screenshot(driver, 'editor');
    const description = await driver.findElement({ css: '#entry-description' });
    await description.clear();
    await description.sendKeys('Homepage hero layout');
    const duration = await driver.findElement({ xpath: '//label[contains(., "Duration")]/input' });
    await duration.clear();
    await duration.sendKeys('45m');
    await click(driver, button('Save'), 'Save');
    await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
    const row = await waitFor(() => byXpath(driver, '//ul[@aria-label="Entries"]/li[.//input[@aria-label="Description for Homepage hero layout"]]'),
      'the edited entry');
    assert.equal(await (await row.findElement({ css: 'span.font-mono' })).getText(), '0:45:00');

    await (await row.findElement({ xpath: './/button[starts-with(@aria-label, "Edit entry")]' })).click();
    await click(driver, button('Change task'), 'Change task');
    await waitFor(() => byXpath(driver, '//h2[.="ASSIGN TASK"]'), 'the picker');
    await (await driver.findElement({ css: 'input[type="search"]' })).sendKeys('work');
    await click(driver, '//button[@aria-pressed][.//span[.="Workshops"]]', 'the Workshops task');
    await click(driver, button('Assign task'), 'Assign task');
    await waitFor(() => byXpath(driver, '//h2[.="EDIT ENTRY"]'), 'back in the editor');
    await waitFor(() => byXpath(driver, '//span[.="Harbour Cafe Rebrand › Workshops"]'), 'the new task');
    await click(driver, button('Cancel'), 'Cancel');
  });

  await t.test('an entry is deleted and comes back with Undo', async () => {
    const rowOf = '//ul[@aria-label="Entries"]/li[.//input[@aria-label="Description for Homepage hero layout"]]';
    await click(driver, `${rowOf}//button[starts-with(@aria-label, "Edit entry")]`, 'the edited entry');
    await click(driver, button('Delete entry'), 'Delete entry');
    const bar = await waitFor(() => byXpath(driver, '//*[@role="status"][contains(., "Entry deleted")]'), 'the undo bar');
    await waitFor(async () => !(await byXpath(driver, rowOf)), 'the entry to leave the list');
    await (await bar.findElement({ xpath: './/button[.="Undo"]' })).click();
    await waitFor(() => byXpath(driver, rowOf), 'the restored entry');
  });

  await t.test('past time is added from the task picker', async () => {
    await click(driver, '//section[@data-testid="clock-card"]/button', 'the task chip');
    await waitFor(() => byXpath(driver, '//h2[.="NEW ENTRY"]'), 'the picker');
    const description = await driver.findElement({ css: 'input[placeholder="What are you working on?"]' });
    await description.clear();
    await description.sendKeys('Client call');
    await (await driver.findElement({ css: 'input[type="search"]' })).sendKeys('design');
    await click(driver, '//button[@aria-pressed][.//span[.="Design"]]', 'the Design task');
    await click(driver, '//button[contains(normalize-space(), "Add past time")]', 'Add past time');
    await waitFor(() => byXpath(driver, '//h2[.="ADD PAST TIME"]'), 'the add view');
    const duration = await driver.findElement({ xpath: '//label[contains(., "Duration")]/input' });
    await duration.clear();
    await duration.sendKeys('30m');
    await click(driver, button('Add entry'), 'Add entry');
    await waitFor(() => byXpath(driver, '//ul[@aria-label="Entries"]/li[.//input[@aria-label="Description for Client call"]]'),
      'the added entry');
  });

  await t.test('the entries reach the fake Xero', async () => {
    await click(driver, button('Push to Xero'), 'Push to Xero');
    await waitFor(() => byXpath(driver, '//h2[.="PUSH TO XERO"]'), 'the push view');
    await click(driver, '//button[starts-with(normalize-space(), "Push 6 entries")]', 'the push button');
    await waitFor(() => byXpath(driver, button('Done')), 'the push to end');
    const inXero = JSON.parse(await world.fake.send('entries'));
    assert.deepEqual(inXero.map((e) => [e.taskId, e.duration, e.description]).sort(), [
      [DESIGN, 30, 'Kick-off call'],
      [BUILD, 60, 'npm run build'],
      [WORKSHOPS, 20, 'Menu board deck'],
      [WORKSHOPS, 20, 'Menu board deck'],
      [WORKSHOPS, 45, 'Homepage hero layout'],
      [DESIGN, 30, 'Client call'],
    ].sort());
  });
});

test('pictures of the review, rules and editor in the dark colour scheme', async (t) => {
  const { driver, item } = await startAppWithTray(world, t, { GTK_THEME: 'Adwaita:dark' });
  assert.equal(await driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches'), true);
  await activateTray(item, 900, 24);
  await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
  await openReview(driver);
  await screenshot(driver, 'review-dark');
  await click(driver, button('Rules'), 'Rules');
  await waitFor(() => byXpath(driver, '//h2[.="RULES"]'), 'the rules view');
  await screenshot(driver, 'rules-dark');
  await click(driver, '//button[@aria-label="Back to timer"]', 'back');
  await click(driver, '//button[@aria-label="Back to timer"]', 'back');
  await click(driver, '//ul[@aria-label="Entries"]/li[1]//button[starts-with(@aria-label, "Edit entry")]', 'an entry');
  await waitFor(() => byXpath(driver, '//h2[.="EDIT ENTRY"]'), 'the editor');
  await screenshot(driver, 'editor-dark');
});

// The lines each text of an element is drawn on, as the page laid them out.
const LINES_OF_TEXTS = `
  return [...arguments[0].querySelectorAll('button, span, div')].filter((e) => e.children.length === 0 || e.tagName === 'BUTTON')
    .filter((e) => e.textContent.trim() !== '')
    .map((e) => {
      // Only the text's own boxes: an icon beside it sits at another height.
      const tops = new Set();
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.textContent.trim() === '') continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) tops.add(Math.round(r.top));
      }
      return [e.textContent.trim(), tops.size];
    });`;

for (const [suffix, env] of [['', {}], ['-dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  test(`the review at the popover's width: one line per control, the footer at the foot${suffix ? ' (dark)' : ''}`, async (t) => {
    const { driver, item } = await startAppWithTray(world, t, env);
    // With AI on the heading holds all four of its controls; without a key "Write all with AI" is disabled.
    const tracking = (await invoke(driver, 'pro_status')).settings;
    await invoke(driver, 'set_tracking', { settings: { ...tracking, ai: { ...tracking.ai, on: true } } });
    // Half an hour in Figma over two files: a draft worth writing a description for.
    const from = Math.floor((Date.now() - (suffix ? 70 : 110) * 60_000) / 60_000) * 60_000;
    await sql(database, `INSERT INTO activity (app_name, title, started_at, ended_at) VALUES
      ('Figma', 'Menu board layout', ${from}, ${from + 15 * 60_000}),
      ('Figma', 'Menu board icons', ${from + 15 * 60_000}, ${from + 30 * 60_000});`);
    await activateTray(item, 900, 24);
    await waitFor(() => byCss(driver, '[data-testid="clock-card"]'), 'the timer view');
    await openReview(driver);
    const heading = await waitFor(() => byCss(driver, '[data-testid="review-heading"]'), 'the list heading');
    await waitFor(() => byXpath(driver, button('Write all with AI')), 'Write all with AI');
    const lines = await driver.executeScript(LINES_OF_TEXTS, heading);
    for (const text of ['Suggested', 'Select multiple', 'Write all with AI']) {
      assert.ok(lines.some(([t]) => t === text), `${text} in the heading: ${JSON.stringify(lines)}`);
    }
    for (const [text, count] of lines) assert.equal(count, 1, `"${text}" is drawn on ${count} lines`);
    await screenshot(driver, `review-heading${suffix}`);

    // A day without drafts keeps the footer at the foot of the popover.
    await click(driver, '//button[@aria-label="Previous day"]', 'the previous day');
    await waitFor(() => byXpath(driver, '//p[starts-with(., "Nothing to review yet.") or starts-with(., "Watching is paused.")]'),
      'the empty day');
    const [footerBottom, windowBottom] = await driver.executeScript(`
      const footer = [...document.querySelectorAll('footer')].find((f) => f.textContent.includes('Activity is read'));
      return [footer.getBoundingClientRect().bottom, document.querySelector('[data-window="main"]').getBoundingClientRect().bottom];`);
    assert.ok(Math.abs(windowBottom - footerBottom) <= 2, `the footer ends at ${footerBottom}, the popover at ${windowBottom}`);
    await screenshot(driver, `review-empty-day${suffix}`);
  });
}
