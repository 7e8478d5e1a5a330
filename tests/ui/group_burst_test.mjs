#!/usr/bin/env node
// A group screen under a burst of live texts, end to end: two real programs on one LAN, each with
// its own Chromium. Ana creates a group, Beto joins it and keeps it open. Ana's program is sent
// 3,000 texts, one after the other as fast as it acknowledges them; all the while the test clicks
// Beto's "Info" button four times a second, and his page times each click from the input to the
// painted panel, opened or closed. Beto's screen ends showing the 3,000 in the order Ana wrote
// them, every click answered within CLICK_BOUND_MS, and his program asked to mark the group read
// about once a batch of live texts, never once a text (counted in its log). The figures are
// printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, the logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { LIVE_BATCH_MS } from '../../ui/src/lib/live_batches.js';
import { callerOf, ipc } from './roles_steps.mjs';
import { createGroup, expectMessage, joinWith, logOf, onboardBoth, runPrograms, startNode } from './two_nodes.mjs';

const GROUP_NAME = 'Ráfaga';
const BURST = 3000;
// Read marks the burst may cost besides one a batch: the opening's, newest pages'.
const SPARE_MARKS = 10;
// Beto's page answers a click within this, however fast the texts come (it takes tens of ms).
const CLICK_BOUND_MS = 500;
const CLICK_EVERY_MS = 250;
const ARRIVAL_MS = 60000;
const MARK_LINE = /\[CMD\] mark_group_read called/g;

const textOf = (n) => `ráfaga ${n}`;
const marksIn = (dataDir) => (logOf(dataDir).match(MARK_LINE) ?? []).length;

// Clicks "Info" on `page` (a person's click, through the browser's input) until `done()` holds.
// The page notes for each click how long it took from the input to the painted answer, the panel
// opened or closed: the time from the event's creation to the first task after the next frame.
// Each click's {ms, open}, open telling whether the panel was open then.
async function clickWhile(page, done) {
  await page.evaluate(() => {
    window.__answers = [];
    document.querySelector('[data-action=info]').addEventListener(
      'click',
      (event) => {
        const at = event.timeStamp;
        requestAnimationFrame(() =>
          setTimeout(() => window.__answers.push({ ms: performance.now() - at, open: Boolean(document.querySelector('[data-panel=info]')) })),
        );
      },
      { capture: true },
    );
  });
  const box = await (await page.$('[data-action=info]')).boundingBox();
  let clicks = 0;
  while (!done()) {
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    clicks++;
    await new Promise((resolve) => setTimeout(resolve, CLICK_EVERY_MS));
  }
  const answers = await page.waitForFunction((clicks) => (window.__answers.length >= clicks ? window.__answers : null), { timeout: ARRIVAL_MS }, clicks)
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`Beto's page answered fewer than the ${clicks} clicks on "Info" within ${ARRIVAL_MS} ms`));
  return answers.map(({ ms, open }) => ({ ms: Math.round(ms), open }));
}

// The burst's texts Beto's screen shows, in its order.
const shownBurst = (page) =>
  page.$$eval('.message-text', (texts) => texts.map((text) => text.textContent.trim()).filter((text) => /^ráfaga \d+$/.test(text)));

runPrograms('group-burst', [], async (run) => {
  const { chromium, puppeteer, nodes, problems, artifacts } = run;
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems);
  await onboardBoth(a, b);
  const invitation = await createGroup(a.page, GROUP_NAME);
  const groupId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  await joinWith(b.page, invitation);
  // Ana is driven through her program from here, with the token of the start her page took; her
  // page would only share the machine.
  const caller = await callerOf(a.page);
  await a.browser.close();
  a.browser = null;
  a.page = null;
  await ipc(caller, 'send_message', { groupId, text: 'hola Beto', replyToId: null });
  await expectMessage(b.page, 'hola Beto', ARRIVAL_MS, "Ana's greeting never reached Beto's open group");

  const marksBefore = marksIn(b.dataDir);
  const started = Date.now();
  let sentMs = null;
  const sending = (async () => {
    for (let n = 1; n <= BURST; n++) {
      await ipc(caller, 'send_message', { groupId, text: textOf(n), replyToId: null });
    }
    sentMs = Date.now() - started;
  })();
  let shown = 0;
  const watching = (async () => {
    while (shown < BURST && Date.now() - started < ARRIVAL_MS) {
      shown = await b.page.evaluate(() => document.querySelectorAll('.message-text').length - 1);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  })();
  const clicks = await clickWhile(b.page, () => shown >= BURST || Date.now() - started > ARRIVAL_MS);
  await Promise.all([sending, watching]);
  const burstMs = Date.now() - started;
  await b.page.screenshot({ path: join(artifacts, 'group-burst-B.png') });

  const order = await shownBurst(b.page);
  const misplaced = order.findIndex((text, at) => text !== textOf(at + 1));
  // The last batch's mark reaches the log a moment after the screen shows it.
  await new Promise((resolve) => setTimeout(resolve, 2 * LIVE_BATCH_MS + 500));
  const marks = marksIn(b.dataDir) - marksBefore;
  const times = clicks.map(({ ms }) => ms);
  const slowest = Math.max(...times);
  console.log(
    `${BURST} texts sent in ${sentMs} ms; Beto's screen shows ${order.length} of them ${burstMs} ms after the first, ` +
      `${misplaced < 0 ? "in Ana's order" : `out of her order from the ${misplaced + 1}th`}; ` +
      `${marks} read marks (one a ${Math.round(BURST / Math.max(marks, 1))} texts); ` +
      `${clicks.length} clicks on "Info" answered in ${Math.min(...times)}–${slowest} ms ` +
      `(median ${[...times].sort((x, y) => x - y)[times.length >> 1]} ms: ${times.join(', ')})`,
  );
  if (slowest > CLICK_BOUND_MS) fail(`a click on Beto's "Info" took ${slowest} ms to show during the burst (bound ${CLICK_BOUND_MS} ms)`);
  const allowed = Math.ceil(burstMs / LIVE_BATCH_MS) + SPARE_MARKS;
  if (marks > allowed) fail(`Beto's program was asked to mark the group read ${marks} times for ${BURST} texts in ${burstMs} ms: more than one a batch (${allowed})`);
  if (clicks.some(({ open }, at) => open !== (at % 2 === 0))) fail(`a click on "Info" did not open or close the panel: ${JSON.stringify(clicks)}`);
  if (order.length !== BURST) fail(`Beto's screen shows ${order.length} of the ${BURST} texts ${burstMs} ms after the burst began`);
  if (misplaced >= 0) fail(`Beto's screen shows "${order[misplaced]}" where "${textOf(misplaced + 1)}" was written (${order.slice(Math.max(misplaced - 1, 0), misplaced + 2).join(' · ')})`);
});
