// Connecting Xero through the browser, against the fake Xero: the app opens the authorize address, the
// test follows it as the browser would, brings the redirect back to the app's loopback listener and
// reads the result page; the command then answers the status of the synced organisation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { setTimeout as delay } from 'node:timers/promises';
import {
  appRunning, descendants, fakeXeroWorld, freePort, invoke, launchApp, openedUrls, startWebDriver, waitFor,
} from './lib.mjs';

const world = fakeXeroWorld('connect');
const { dataHome } = world;

// A store of this file's own; the session's stand-in browser stays the default handler, since its entry
// is found through the data folders.
async function startApp(t, env) {
  await waitFor(async () => !(await appRunning()), 'the previous app to end');
  const dataDirs = `${process.env.XDG_DATA_HOME}:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`;
  const webdriver = await startWebDriver({ ...world.fake.env, XDG_DATA_HOME: dataHome, XDG_DATA_DIRS: dataDirs, ...env });
  const driver = await launchApp(webdriver.url, ['--background']);
  t.after(async () => {
    await driver.quit().catch(() => {});
    await waitFor(async () => !(await appRunning()), 'the app to end');
    webdriver.stop();
  });
  driver.webdriverPid = webdriver.pid;
  return driver;
}

// Starts `xero_connect` and answers the authorize address the app opened, with the pending answer.
async function startConnect(driver) {
  const seen = openedUrls().length;
  let early;
  const answer = invoke(driver, 'xero_connect').then((value) => ({ ok: true, value }), (e) => ({ ok: false, e }));
  answer.then((outcome) => { early = outcome; });
  const url = await waitFor(() => {
    if (early) throw new Error(`xero_connect answered first: ${early.ok ? JSON.stringify(early.value) : early.e}`);
    return openedUrls().slice(seen).find((u) => u.includes('/identity/connect/authorize?'));
  }, 'the authorize address');
  return { url: new URL(url), answer };
}

// The browser: Xero's authorize page redirects back to the app's listener at localhost, which a browser
// reaches on the IPv6 loopback first (the app holds both loopback addresses).
async function followToCallback(url, tamper = (location) => location) {
  const authorize = await fetch(url, { redirect: 'manual' });
  assert.equal(authorize.status, 302);
  const location = tamper(new URL(authorize.headers.get('location')));
  location.hostname = '[::1]';
  const page = await fetch(location);
  return { location, page };
}

test('xero_connect signs in through the browser, answers the result page and syncs', async (t) => {
  const port = await freePort();
  const driver = await startApp(t, { TICKTALLY_CALLBACK_PORT: String(port) });
  await world.fake.send(`redirect http://localhost:${port}/callback`);
  await invoke(driver, 'app_info');

  await t.test('a callback with a foreign state gets the expired-link page and the sign-in goes on', async () => {
    const { url, answer } = await startConnect(driver);
    // Another local page gets to the listener first, with a state of its own.
    const foreign = await fetch(`http://127.0.0.1:${port}/callback?code=stolen&state=not-this-sign-in`);
    assert.equal(foreign.status, 200);
    assert.match(await foreign.text(), /This sign-in link has expired\./);
    const { page } = await followToCallback(url);
    assert.match(await page.text(), /You're connected\./);
    const outcome = await answer;
    assert.equal(outcome.ok, true, outcome.e?.message);
    assert.equal(await invoke(driver, 'xero_disconnect'), null);
  });

  await t.test('a second Connect while the first waits for the browser answers at once, and one sign-in opens', async () => {
    // The page's first call stays pending in the page while the test acts as the browser.
    const seen = openedUrls().length;
    await driver.executeScript(`window.__firstConnect = window.__TT_INVOKE__('xero_connect').then(
      (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));`);
    const url = await waitFor(() => openedUrls().slice(seen).find((u) => u.includes('/identity/connect/authorize?')),
      'the authorize address');
    // The user lost the browser tab and clicks Connect again.
    await assert.rejects(invoke(driver, 'xero_connect'),
      /A Xero sign-in is already open in your browser\. Finish it there, or try again after 5 minutes\.$/);
    const { page } = await followToCallback(new URL(url));
    assert.match(await page.text(), /You're connected\./);
    const first = await driver.executeAsyncScript('window.__firstConnect.then(arguments[arguments.length - 1]);');
    assert.equal(first.ok, true, first.error);
    assert.equal(openedUrls().slice(seen).filter((u) => u.includes('/identity/connect/authorize?')).length, 1);
    assert.equal(await invoke(driver, 'xero_disconnect'), null);
  });

  await t.test('the sign-in connects the organisation of its sign-in and the first sync fills the projects', async () => {
    // The user ticks Fernbrook Studio only; Harbour Projects, connected at an earlier sign-in, was
    // updated later, so only the sign-in's own event tells them apart.
    await world.fake.send('consent 6a1f0c3e-7b44-4c1f-9a53-2d9a3f1e0b11');
    const { url, answer } = await startConnect(driver);
    const params = url.searchParams;
    assert.equal(params.get('response_type'), 'code');
    assert.equal(params.get('redirect_uri'), `http://localhost:${port}/callback`);
    assert.equal(params.get('scope'), 'openid profile email offline_access projects');
    assert.equal(params.get('code_challenge_method'), 'S256');
    assert.match(params.get('state'), /^[A-Za-z0-9_-]{43}$/);
    assert.match(params.get('code_challenge'), /^[A-Za-z0-9_-]{43}$/);

    const { location, page } = await followToCallback(url);
    assert.equal(location.searchParams.get('state'), params.get('state'));
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type'), /^text\/html; charset=utf-8/);
    assert.match(await page.text(), /You're connected\./);

    const outcome = await answer;
    assert.equal(outcome.ok, true, outcome.e?.message);
    const status = outcome.value;
    assert.equal(status.connected, true);
    assert.equal(status.orgName, 'Fernbrook Studio');
    assert.equal(status.tenantId, '6a1f0c3e-7b44-4c1f-9a53-2d9a3f1e0b11');
    assert.equal(status.email, 'sam@example.com');
    assert.ok(status.projectCount > 0);
    assert.equal(status.organisations.length, 2);
    assert.ok((await invoke(driver, 'list_projects')).length > 0);

    // The listener is gone once the callback was read, on both addresses.
    await assert.rejects(fetch(`http://127.0.0.1:${port}/callback`));
    await assert.rejects(fetch(`http://[::1]:${port}/callback`));
  });

  await t.test('the organisation choice waits for pending time, then switches', async () => {
    const current = await invoke(driver, 'xero_status');
    const other = current.organisations.find((o) => o.tenantId !== current.tenantId);
    const [project] = await invoke(driver, 'list_projects');
    const entry = await invoke(driver, 'add_entry', { description: 'Unpushed', projectId: project.projectId,
      taskId: project.tasks[0].taskId, startedAt: Date.now() - 7_200_000, durationSeconds: 600 });
    await assert.rejects(invoke(driver, 'xero_choose_organisation', { tenantId: other.tenantId }));
    await invoke(driver, 'delete_entry', { localId: entry.localId });
    const switched = await invoke(driver, 'xero_choose_organisation', { tenantId: other.tenantId });
    assert.equal(switched.tenantId, other.tenantId);
    assert.equal(switched.orgName, other.name);
    await assert.rejects(invoke(driver, 'xero_choose_organisation', { tenantId: 'not-a-tenant' }),
      /That organisation isn't connected to Ticktally\. Sync to refresh the list\./);
  });

  await t.test('disconnecting revokes the refresh token at Xero and wipes the cache', async () => {
    const revocations = Number(await world.fake.send('count POST /connect/revocation'));
    assert.equal(await invoke(driver, 'xero_disconnect'), null);
    assert.equal((await invoke(driver, 'xero_status')).connected, false);
    assert.equal(Number(await world.fake.send('count POST /connect/revocation')), revocations + 1);
    assert.deepEqual(await invoke(driver, 'list_projects'), []);
  });
});

// Connections of the user's own account that trickle one byte a second into the callback port, as a
// program of theirs might, until stopped.
function tricklers(port, count) {
  const sockets = Array.from({ length: count }, () => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.on('error', () => {});
    socket.on('connect', () => {
      socket.timer = setInterval(() => socket.write('G'), 1000);
    });
    socket.on('close', () => clearInterval(socket.timer));
    return socket;
  });
  return () => sockets.forEach((s) => { clearInterval(s.timer); s.destroy(); });
}

// The app's processes (the supervisor and the app proper) below the driver that started them.
const appPids = (driver) => descendants(driver.webdriverPid).filter((p) => p.name === 'ticktally').map((p) => p.pid).sort();

test('a sign-in while 64 slow connections hold the callback port answers the page, and the app lives on', async (t) => {
  const port = await freePort();
  const driver = await startApp(t, { TICKTALLY_CALLBACK_PORT: String(port) });
  await world.fake.send(`redirect http://localhost:${port}/callback`);
  await invoke(driver, 'app_info');
  const pids = appPids(driver);
  assert.ok(pids.length > 0);

  const { url, answer } = await startConnect(driver);
  const stop = tricklers(port, 64);
  t.after(stop);
  const { page } = await followToCallback(url);
  assert.match(await page.text(), /You're connected\./);
  const outcome = await answer;
  assert.equal(outcome.ok, true, String(outcome.e));
  assert.equal(outcome.value.connected, true);
  stop();

  // The same app, still answering, 10 s on.
  await delay(10_000);
  assert.deepEqual(appPids(driver), pids, 'the app was started again');
  assert.equal((await invoke(driver, 'xero_status')).connected, true);
  assert.equal(await invoke(driver, 'xero_disconnect'), null);
});
