// Not a test: opens the workspace on a crowded week (5,000 entries this week, 1,000 of them within one
// hour of today) and measures the time from asking for the window to the page's first paint of the
// week's blocks, the frames the page paints in the 3 s after it, and the time from a click on an entry of
// the crowded hour to the side panel showing it. Run it through scripts/measure-crowded-week, which gives
// it the session and prints what it writes.
//   TT_MEASURE_SPREAD (4000), TT_MEASURE_CROWD (1000): the entries over the week and in the crowded hour;
//   TT_MEASURE_APP (the binary)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crowdWeek, openCrowdedWorkspace } from './crowded.mjs';
import { appBinary, invoke, launchApp, startWebDriver } from './lib.mjs';

const env = process.env;
const binary = env.TT_MEASURE_APP || appBinary;
const spread = Number(env.TT_MEASURE_SPREAD ?? 4000);
const crowd = Number(env.TT_MEASURE_CROWD ?? 1000);
const middayOffset = 12 - new Date().getUTCHours();
process.env.TZ = middayOffset === 0 ? 'UTC' : `Etc/GMT${middayOffset > 0 ? '-' : '+'}${Math.abs(middayOffset)}`;

const dataHome = mkdtempSync(join(tmpdir(), 'tt-measure-crowded-'));
const webdriver = await startWebDriver({ XDG_DATA_HOME: dataHome });
const driver = await launchApp(webdriver.url, ['--background'], binary);
try {
  await invoke(driver, 'app_info');
  await crowdWeek(driver, join(dataHome, 'hk.fernbrook.ticktally', 'ticktally.sqlite'), { spread, crowd });
  const { opened, painted, spot } = await openCrowdedWorkspace(driver);
  const frames = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     let n = 0;
     const end = performance.now() + 3000;
     const tick = () => { n += 1; if (performance.now() < end) requestAnimationFrame(tick); else done(n); };
     requestAnimationFrame(tick);`);
  if (!spot.label) throw new Error('no entry block under the middle of the crowded hour');
  const description = spot.label.slice(0, spot.label.indexOf(', '));
  const clicked = Date.now();
  await driver.actions({ async: true }).move({ x: Math.round(spot.x), y: Math.round(spot.y), origin: 'viewport' }).click().perform();
  const shown = await driver.executeAsyncScript(
    `const [text, done] = [arguments[0], arguments[arguments.length - 1]];
     const look = () => [...document.querySelectorAll('aside[aria-label="Entry"] input, aside[aria-label="Entry"] textarea')]
       .some((f) => f.value === text)
       ? requestAnimationFrame(() => done(performance.timeOrigin + performance.now()))
       : requestAnimationFrame(look);
     look();`, description);
  writeFileSync(env.TT_MEASURE_OUT, [
    `app ${binary}, workspace on a week of ${spread + crowd} entries, ${crowd} of them between 09:00 and 10:00 today`,
    `  open_workspace -> first paint of the week's blocks: ${(painted - opened).toFixed(0)} ms`,
    `  frames painted in the 3 s after: ${frames}`,
    `  click on "${description}" -> shown in the side panel: ${(shown - clicked).toFixed(0)} ms`,
  ].join('\n') + '\n');
} finally {
  await driver.quit().catch(() => {});
  webdriver.stop();
  rmSync(dataHome, { recursive: true, force: true });
}
