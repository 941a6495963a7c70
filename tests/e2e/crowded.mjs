// The crowded week the end-to-end test and the measurement share.
import { byXpath, fillEntries, invoke, waitFor, windowWithUrl } from './lib.mjs';

// A week crowded as a storm of commands leaves it, in the store of the running app behind `driver`: `spread`
// entries from this Monday to 08:00 today and `crowd` between 09:00 and 10:00 today (local time), and
// `older` in the year before this Monday, none in Xero; the app is set to work offline, so the workspace
// shows the week.
export async function crowdWeek(driver, databaseFile, { spread = 4000, crowd = 1000, older = 0 } = {}) {
  const today = new Date();
  const at = (h) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), h).getTime();
  const monday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - ((today.getDay() + 6) % 7)).getTime();
  await invoke(driver, 'set_idle_minutes', { minutes: null });
  await invoke(driver, 'set_auto_push', { on: false });
  await fillEntries(databaseFile, spread, { from: monday, span: at(8) - monday });
  await fillEntries(databaseFile, crowd, { from: at(9), span: 3_600_000, first: spread });
  if (older > 0) await fillEntries(databaseFile, older, { from: monday - 365 * 86_400_000, span: 364 * 86_400_000, first: spread + crowd });
  await driver.executeScript(`localStorage.setItem('ticktally.offline', '1');`);
}

// Opens the workspace on the crowded week and finds the entry block under the middle of its crowded hour
// (09:00 to 10:00 today), scrolled into view: its place in the viewport and its accessible label. Answers
// also when the open began and when the page first painted the week's blocks (epoch ms).
export async function openCrowdedWorkspace(driver) {
  const opened = Date.now();
  await invoke(driver, 'open_workspace');
  await driver.switchTo().window(await waitFor(() => windowWithUrl(driver, 'window=workspace'), 'the workspace page'));
  await driver.manage().setTimeouts({ script: 600_000 });
  const painted = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const look = () => document.querySelector('[data-testid="now-line"]') && document.querySelector('button[data-block="entry"]')
       ? requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())))
       : requestAnimationFrame(look);
     look();`);
  const spot = await driver.executeScript(
    `const column = document.querySelector('[data-testid="now-line"]').parentElement;
     document.querySelector('[data-testid="calendar-body"]').scrollTop = 9 * 56 - 200;
     const r = column.getBoundingClientRect();
     // The middle of a lane right of the column's middle, half an hour into the crowded hour.
     const x = r.left + r.width * 0.56, y = r.top + 9.5 * 56;
     const block = document.elementFromPoint(x, y)?.closest('button[data-block="entry"]');
     return { x, y, label: block ? block.getAttribute('aria-label') : null };`);
  return { opened, painted, spot };
}

// Clicks the entry block found by openCrowdedWorkspace and waits for the side panel's editor to show it.
// Answers the block's description as its label gives it.
export async function openCrowdedEntry(driver, spot) {
  const description = spot.label.slice(0, spot.label.indexOf(', '));
  await driver.actions({ async: true }).move({ x: Math.round(spot.x), y: Math.round(spot.y), origin: 'viewport' }).click().perform();
  await waitFor(() => byXpath(driver, '//aside[@aria-label="Entry"]//h2[.="EDIT ENTRY"]'), 'the editor in the side panel');
  return waitFor(() => driver.executeScript(
    `const fields = document.querySelectorAll('aside[aria-label="Entry"] input, aside[aria-label="Entry"] textarea');
     return [...fields].some((f) => f.value === arguments[0]) ? arguments[0] : null;`, description), 'the entry in the editor');
}
