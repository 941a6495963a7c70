// A crowded week in the workspace: 5,000 entries this week, 1,000 of them within one hour of today, as a
// storm of commands leaves them. The week opens, and an entry of the crowded hour opens in the side panel.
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

test('a week of 5,000 entries, 1,000 of them in one hour, opens and an entry of that hour opens when clicked', async (t) => {
  const dataHome = mkdtempSync(join(tmpdir(), 'tt-e2e-crowded-'));
  t.after(() => rmSync(dataHome, { recursive: true, force: true }));
  const driver = await startApp(t, { XDG_DATA_HOME: dataHome });
  await invoke(driver, 'app_info');
  await crowdWeek(driver, join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite'));
  const { spot } = await openCrowdedWorkspace(driver);
  assert.ok(spot.label, 'an entry block lies under the middle of the crowded hour');
  const description = spot.label.slice(0, spot.label.indexOf(', '));
  assert.match(description, /^Client work item 4\d{3} - /, 'the block is one of the crowded hour');

  assert.equal(await openCrowdedEntry(driver, spot), description, 'the entry in the side panel');
});
