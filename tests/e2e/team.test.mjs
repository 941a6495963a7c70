// Team mode in the real app, against the fake Xero and the fake team service: the join form's warnings,
// joining by invite code through the popover, the team's projects in the task picker, a clock-off filed
// through the team service, a refused member token, leaving through disconnect, and joining again by
// signing in with Xero in the (stand-in) browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  activateTray, appRunning, byXpath, fakeXeroWorld, found, freePort, invoke, launchApp, openedUrls, reloadState, sql,
  startFakeTeam, startWebDriver, waitFor,
} from './lib.mjs';

const run = promisify(execFile);
const world = fakeXeroWorld('team');
const { dataHome } = world;
const database = join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite');
let team;

before(async () => {
  team = await startFakeTeam();
});
after(async () => {
  await run('secret-tool', ['clear', 'service', 'hk.fernbrook.ticktally', 'account', 'team-member']).catch(() => {});
  team?.stop();
});

const PREVIOUS_ORG =
  'Your running timer is on a task from your previous Xero organisation. Discard it, or reconnect that organisation, clock off and push it. Then join your team.';
const UNSENT = "1 entry hasn't reached your previous Xero organisation yet. Reconnect it and push, or delete the entry. Then join your team.";
const SIGNED_OUT = "You're no longer on this team. Join again, or leave the team in Settings.";

async function startApp(t, env) {
  await waitFor(async () => !(await appRunning()), 'the previous app to end');
  // The session's stand-in browser stays the default handler: its entry is found through the data folders.
  const dataDirs = `${process.env.XDG_DATA_HOME}:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`;
  const webdriver = await startWebDriver({
    ...world.fake.env, ...team.env, XDG_DATA_HOME: dataHome, XDG_DATA_DIRS: dataDirs, ...env,
  });
  const before = world.watcher.items.length;
  const driver = await launchApp(webdriver.url, ['--background']);
  t.after(async () => {
    await driver.quit().catch(() => {});
    await waitFor(async () => !(await appRunning()), 'the app to end');
    webdriver.stop();
  });
  const item = await waitFor(() => world.watcher.items.length > before && world.watcher.items.at(-1), 'the tray item');
  // Pushes by hand only, and no away periods.
  await invoke(driver, 'set_auto_push', { on: false });
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await activateTray(item, 900, 24);
  return driver;
}

const button = (driver, label) => byXpath(driver, `//button[normalize-space()=${JSON.stringify(label)}]`);
const click = async (driver, label) => (await waitFor(() => button(driver, label), `the button "${label}"`)).click();

// Opens the join form of the onboarding view and answers the warning it shows (null when none).
async function openJoinForm(driver) {
  await reloadState(driver);
  await click(driver, 'Joining your team? Use your invite code');
  const form = await waitFor(() => byXpath(driver, '//form[.//button[normalize-space()="Join team"]]'), 'the join form');
  // The warning is asked for once the form opens; give its answer the time to arrive.
  const check = await invoke(driver, 'team_join_check');
  if (check !== null) await waitFor(() => byXpath(driver, '//form//*[@role="alert"]'), 'the warning');
  const alert = await found(form, { css: '[role="alert"]' });
  return { form, warning: alert ? await alert.getText() : null };
}

// The browser: Xero's authorize page redirects back to the app's listener.
async function followToCallback(url, tamper = (location) => location) {
  const authorize = await fetch(url, { redirect: 'manual' });
  assert.equal(authorize.status, 302);
  const location = tamper(new URL(authorize.headers.get('location')));
  location.hostname = '127.0.0.1';
  return fetch(location);
}

test('team mode: join by code, file time through the team, sign out, leave, join by Xero sign-in', async (t) => {
  const port = await freePort();
  const driver = await startApp(t, { TICKTALLY_CALLBACK_PORT: String(port) });
  await world.fake.send(`redirect http://localhost:${port}/callback`);
  await waitFor(() => button(driver, 'Joining your team? Use your invite code'), 'the onboarding view');

  await t.test('the join form warns of a running timer on a task, then of unsent time', async () => {
    await invoke(driver, 'start_timer', { description: 'Old work', projectId: 'p-old', taskId: 'k-old' });
    let { warning } = await openJoinForm(driver);
    assert.equal(warning, PREVIOUS_ORG);
    assert.equal(await (await button(driver, 'Join team')).isEnabled(), false);
    await click(driver, 'Back');

    await invoke(driver, 'discard_timer');
    const entry = await invoke(driver, 'add_entry', { description: 'Old entry', projectId: 'p-old', taskId: 'k-old',
      startedAt: Date.now() - 3_600_000, durationSeconds: 600 });
    ({ warning } = await openJoinForm(driver));
    assert.equal(warning, UNSENT);
    await click(driver, 'Back');

    await invoke(driver, 'delete_entry', { localId: entry.localId });
    ({ warning } = await openJoinForm(driver));
    assert.equal(warning, null);
  });

  await t.test('an invite code typed into the form joins the team and syncs its projects', async () => {
    const field = await driver.findElement({ css: 'form input[type="text"]' });
    await field.sendKeys('abcd-efgh-jklm');
    await click(driver, 'Join team');
    await waitFor(() => found(driver, { css: '[data-testid="clock-card"]' }), 'the timer view after the join');
    const status = await invoke(driver, 'xero_status');
    assert.equal(status.connected, true);
    assert.equal(status.orgName, 'Fernbrook Studio');
    assert.equal(status.tenantId, 'team:team-1');
    assert.equal(status.team.status, 'active');
    assert.equal(status.team.matched, true);
    assert.equal(status.projectCount, 1);
    assert.equal(await team.send('members'), '1');
  });

  await t.test("the team's projects are in the task picker, and a clock-off goes through the team", async () => {
    await (await driver.findElement({ xpath: '//section[@data-testid="clock-card"]/button' })).click();
    await waitFor(() => byXpath(driver, '//h2[.="NEW ENTRY"]'), 'the picker');
    assert.ok(await byXpath(driver, '//span[.="Harbour Website"]'));
    const description = await driver.findElement({ css: 'input[placeholder="What are you working on?"]' });
    await description.clear();
    await description.sendKeys('Harbour homepage');
    await (await waitFor(() => byXpath(driver, '//button[@aria-pressed][.//span[.="Design"]]'), 'the Design task')).click();
    await click(driver, 'Clock on');
    await waitFor(() => found(driver, { css: '[data-testid="clock-card"][data-running="true"]' }), 'the clock on');

    // Ten minutes of work, then clock off and push.
    await sql(database, `UPDATE timer SET started_at = ${Date.now() - 600_000};`);
    await reloadState(driver);
    // A Clock off acts only on the timer its view shows: wait for the view to show the earlier start.
    await waitFor(async () => /:1\d:\d\d$/.test(await (await driver.findElement({ css: '[data-testid="elapsed"]' })).getText()),
      'the view to show the ten minutes');
    await (await driver.findElement({ css: 'button[aria-label="Clock off"]' })).click();
    await waitFor(() => found(driver, { css: '[data-testid="clock-card"][data-running="false"]' }), 'the clock off');
    const { stdout } = await run('sqlite3', [database,
      "SELECT local_id FROM entry WHERE description = 'Harbour homepage' AND deleted_at IS NULL;"]);
    const localId = Number(stdout.trim());
    assert.ok(localId > 0, 'the stopped timer is an entry');
    const summary = await invoke(driver, 'push_entries', { localIds: [localId] });
    assert.deepEqual(summary.failed ?? [], []);
    const filed = JSON.parse(await team.send('entries'));
    assert.equal(filed.length, 1);
    assert.equal(filed[0].description, 'Harbour homepage');
    assert.equal(filed[0].taskId, '7e1d0c3e-aaaa-4b4b-9d9d-000000000011');
    assert.equal(filed[0].duration, 10);
    assert.equal(Number(await world.fake.send('count POST /projects.xro')), 0, 'nothing went to Xero directly');
  });

  await t.test('a status refresh refused with 401 signs the member out', async () => {
    await team.send('fail_next GET /v1/team 401 {}');
    await assert.rejects(invoke(driver, 'team_refresh'), new RegExp(SIGNED_OUT.replace(/[.?]/g, '\\$&')));
    const status = await invoke(driver, 'xero_status');
    assert.equal(status.team.status, 'signed_out');
    assert.equal(status.connected, true);
  });

  await t.test('disconnecting leaves the team', async () => {
    assert.equal(await invoke(driver, 'xero_disconnect'), null);
    const status = await invoke(driver, 'xero_status');
    assert.equal(status.connected, false);
    assert.equal(status.team, null);
    assert.equal(await team.send('members'), '0');
    assert.deepEqual(await invoke(driver, 'list_projects'), []);
  });

  await t.test('signing in with Xero joins the team again; a foreign callback does not end the sign-in', async () => {
    const seen = openedUrls().length;
    await reloadState(driver);
    await openJoinForm(driver);
    await click(driver, 'No code? Sign in with Xero instead');
    const url = new URL(await waitFor(
      () => openedUrls().slice(seen).find((u) => u.includes('/identity/connect/authorize?')), 'the authorize address'));
    assert.equal(url.searchParams.get('scope'), 'openid profile email');

    // Another local page calls the listener with some other state: it gets the expired-link page, and the
    // sign-in goes on waiting for the browser.
    const foreign = await fetch(`http://127.0.0.1:${port}/callback?code=x&state=not-this-sign-in`);
    assert.match(await foreign.text(), /This sign-in link has expired\./);

    const page = await followToCallback(url);
    assert.equal(page.status, 200);
    const html = await page.text();
    assert.match(html, /You're on the team\./);
    assert.match(html, /<strong>Fernbrook Studio<\/strong>/);
    await waitFor(() => found(driver, { css: '[data-testid="clock-card"]' }), 'the timer view after the join');
    const status = await invoke(driver, 'xero_status');
    assert.equal(status.team.name, 'Fernbrook Studio');
    assert.equal(status.team.status, 'active');
    assert.equal(status.projectCount, 1);
  });
});
