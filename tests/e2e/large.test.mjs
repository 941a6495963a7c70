// A store whose week's answer is larger than a window may hold at once: 90,000 entries not yet in Xero, as
// a long history kept offline leaves them, make every timer_state answer (which carries them all) over
// 32 MiB. The week still opens, an entry opens in the side panel, and answers asked together all arrive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crowdWeek, openCrowdedEntry, openCrowdedWorkspace } from './crowded.mjs';
import { invoke, startApp } from './lib.mjs';

// About midday now in the app's and the test's zone, so the crowded morning hour is past and on today.
const middayOffset = 12 - new Date().getUTCHours();
process.env.TZ = middayOffset === 0 ? 'UTC' : `Etc/GMT${middayOffset > 0 ? '-' : '+'}${Math.abs(middayOffset)}`;

const unsynced = 90_000;

test('with 90,000 entries not in Xero the week opens, an entry opens, and ten answers asked at once all arrive', async (t) => {
  const dataHome = mkdtempSync(join(tmpdir(), 'tt-e2e-large-'));
  t.after(() => rmSync(dataHome, { recursive: true, force: true }));
  const driver = await startApp(t, { XDG_DATA_HOME: dataHome });
  await invoke(driver, 'app_info');
  // This week 2,000 entries, 500 of them between 09:00 and 10:00 today; the rest in the year before.
  await crowdWeek(driver, join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite'),
    { spread: 1500, crowd: 500, older: unsynced - 2000 });
  const { spot } = await openCrowdedWorkspace(driver);
  assert.ok(spot.label, "an entry block of this week's crowded hour is shown");
  const description = spot.label.slice(0, spot.label.indexOf(', '));
  assert.match(description, /^Client work item 1[5-9]\d{2} - /, 'the block is one of the crowded hour');
  assert.equal(await openCrowdedEntry(driver, spot), description, 'the entry in the side panel');

  // Ten answers asked at once from the workspace's page, each larger than the window's share, all arrive
  // whole: one after another, none dropped to make room for the next.
  const answers = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const today = new Date();
     const monday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - ((today.getDay() + 6) % 7));
     const since = monday.getFullYear() + '-' + String(monday.getMonth() + 1).padStart(2, '0') + '-' + String(monday.getDate()).padStart(2, '0');
     Promise.allSettled(Array.from({ length: 10 }, () => window.__TT_INVOKE__('timer_state', { since })))
       .then((all) => done(all.map((r, i) => r.status !== 'fulfilled' ? String(r.reason)
         : { unsynced: r.value.unsynced.length, entries: r.value.entries.length,
             bytes: i === 0 ? new Blob([JSON.stringify(r.value)]).size : null })));`);
  const failed = answers.filter((a) => typeof a === 'string');
  assert.deepEqual(failed, [], 'no answer failed');
  assert.ok(answers.every((a) => a.unsynced === unsynced && a.entries === 2000), JSON.stringify(answers.slice(0, 2)));
  assert.ok(answers[0].bytes > 32 * 1024 * 1024, `each answer is larger than a window's share (${answers[0].bytes} bytes)`);
});
