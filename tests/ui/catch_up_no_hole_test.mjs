#!/usr/bin/env node
// An open group shows every text its program holds, in order, while a catch-up saves pages out of
// order: in a real browser against the stand-in backend, the test plays the program, holding the
// group's rows and answering the page's reads from them. Beto wrote 300 texts in "Martes", six a
// second. The reader's program holds the first 100 as she opens the group (its screen shows the
// newest 50 of them); 101–232 come live; then the catch-up saves a member's page of 251–300, and
// only then the page that fills 233–250, below the newest 50; last, the page of 1–50 below the
// list's oldest, which shows once she scrolls back. After each save the list shows, within
// SHOWN_MS, every text the program holds from its oldest shown on, and each of its pictures (every
// change of the list, taken as it happens) is in the order written.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { answerCommands, eventRaiser, onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const GROUP_NAME = 'Martes';
const WRITTEN = 300;
// From a save to the list showing it: one or two reads of the program on an idle machine.
const SHOWN_MS = 5000;
const FIRST_SECOND = 1_700_000_000;

// Beto's text n, as his program made it: six a second, each with a time-ordered id (milliseconds,
// then a counter), so the order written is the order shown.
function written(n) {
  const second = FIRST_SECOND + Math.floor(n / 6);
  const hex = (second * 1000 + (n % 6) * 100).toString(16).padStart(12, '0');
  return {
    id: `${hex.slice(0, 8)}-${hex.slice(8)}-7000-8000-${String(n).padStart(12, '0')}`,
    group_id: GROUP,
    sender_peer_id: '12D3KooWBeto',
    sender_name: 'Beto',
    text: `Beto ${n}`,
    timestamp: second,
    is_own: false,
  };
}
const run = (from, to) => Array.from({ length: to - from + 1 }, (_, at) => written(from + at));
const numberOf = (id) => Number(id.slice(-12));

// The reader's program: the rows it holds, in the order shown, and its page reads as its commands
// answer them (oldest first; the page before a row that is not there starts after its second).
const held = new Map();
const rows = () => [...held.values()].sort((a, b) => numberOf(a.id) - numberOf(b.id));
const save = (messages) => messages.forEach((message) => held.set(message.id, message));
const ANSWERS = {
  get_identity_status: () => ({ seed_acknowledged: true }),
  list_groups: () => [{ id: GROUP, name: GROUP_NAME, description: '', unread_count: 0, created_at: 1 }],
  switch_group: () => null,
  get_group_sync_state: ({ groupId }) => ({ group_id: groupId, rev: 1, filling: false, state: 'syncing' }),
  get_messages: ({ limit }) => rows().slice(-(limit ?? 50)),
  get_messages_before: ({ beforeTimestamp, beforeId, limit }) => {
    const all = rows();
    const at = all.findIndex((row) => row.id === beforeId);
    return (at >= 0 ? all.slice(0, at) : all.filter((row) => row.timestamp <= beforeTimestamp)).slice(-limit);
  },
  get_group_members_count: () => 2,
  get_group_alone: () => false,
  get_group_waiting_sends: () => ({ waiting: 0, taken: 0, given_up: [] }),
  mark_group_read: () => null,
};

// The numbers of the texts the list shows, in its order.
const shownNow = (page) => page.$$eval('[data-screen=group] .list [data-message-id]', (bubbles) => bubbles.map((bubble) => bubble.dataset.messageId)).then((ids) => ids.map(numberOf));

// Every change of the list, as the page paints it: the numbers shown then.
async function watchList(page) {
  await page.evaluate(() => {
    window.listPictures = [];
    const list = document.querySelector('[data-screen=group] .list');
    const take = () => window.listPictures.push([...list.querySelectorAll('[data-message-id]')].map((bubble) => bubble.dataset.messageId));
    new MutationObserver(take).observe(list, { childList: true, subtree: true });
    take();
  });
}

// "233–250" for a run of numbers, runs joined by ", ".
function runsOf(numbers) {
  const runs = [];
  for (const n of numbers) {
    const last = runs.at(-1);
    if (last && last[1] === n - 1) last[1] = n;
    else runs.push([n, n]);
  }
  return runs.map(([from, to]) => (from === to ? `${from}` : `${from}–${to}`)).join(', ');
}

// Waits until the list shows every text the program holds from the list's oldest on; fails
// naming what is missing. The ms it took.
async function showsWhole(page, what) {
  const since = Date.now();
  for (;;) {
    const shown = await shownNow(page);
    const from = shown[0];
    const wanted = rows().map((row) => numberOf(row.id)).filter((n) => n >= from);
    if (shown.length > 0 && shown.join(',') === wanted.join(',')) return Date.now() - since;
    if (Date.now() - since > SHOWN_MS) {
      const missing = wanted.filter((n) => !shown.includes(n));
      await page.screenshot({ path: join(standInSetup().artifacts, 'catch-up-hole.png') });
      fail(
        `${what}: "${GROUP_NAME}" shows ${shown.length} of the ${wanted.length} texts its program holds from ${from} on, ` +
          `${SHOWN_MS / 1000} s after the save${missing.length > 0 ? `; missing ${runsOf(missing)}` : `; in the order ${runsOf(shown)}`}`,
      );
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function main() {
  const setup = standInSetup();
  await onStandInPage(setup, 800, async (page, address) => {
    await answerCommands(page, [], { answers: ANSWERS });
    await page.goto(address);
    await waitForSplashToLeave(page);
    await leaveConnectionLayers(page);
    const raise = eventRaiser(address);

    save(run(51, 100));
    await page.click('button[title="Tus grupos e invitaciones"]');
    await page.click(`[data-screen=explorar] button${byText(GROUP_NAME)}`);
    await page
      .waitForSelector(`[data-screen=group] [data-message-id="${written(100).id}"]`, { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail(`"${GROUP_NAME}" never showed the texts its program held as it opened`));
    await watchList(page);
    console.log(`"${GROUP_NAME}" opened on the ${(await shownNow(page)).length} texts its program held`);

    // The steps of the catch-up, each what the program saves and how it tells the page.
    const steps = [
      { what: '101–232 come live', rows: run(101, 232), live: true },
      { what: "a member's page of 251–300 is saved", rows: run(251, 300) },
      { what: 'the page that fills 233–250 is saved below the newest 50', rows: run(233, 250) },
    ];
    for (const step of steps) {
      save(step.rows);
      if (step.live) for (const message of step.rows) await raise('new-message', message);
      else await raise('new-message', 'p2p-sync');
      const ms = await showsWhole(page, step.what);
      console.log(`${step.what}: the list shows the ${(await shownNow(page)).length} texts from its oldest on ${ms} ms after`);
    }

    // Older rows saved below the list's oldest stay out of it until she scrolls back, and then
    // join it where they belong.
    save(run(1, 50));
    await raise('new-message', 'p2p-sync');
    await showsWhole(page, 'the page of 1–50 is saved below the oldest shown');
    if ((await shownNow(page))[0] !== 51) fail(`the page saved below the oldest shown moved the list: it begins at ${(await shownNow(page))[0]}`);
    const list = await page.$('[data-screen=group] .list');
    await list.hover();
    const reached = Date.now();
    while ((await shownNow(page))[0] !== 1) {
      await page.mouse.wheel({ deltaY: -5000 });
      if (Date.now() - reached > STEP_TIMEOUT_MS) fail(`scrolled back, "${GROUP_NAME}" still begins at ${(await shownNow(page))[0]}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await showsWhole(page, 'scrolled back to the first text');
    const shown = await shownNow(page);
    if (shown.length !== WRITTEN) fail(`"${GROUP_NAME}" shows ${shown.length} of the ${WRITTEN} texts Beto wrote`);

    // Every picture the list took was in the order written.
    const pictures = await page.evaluate(() => window.listPictures);
    for (const picture of pictures) {
      const numbers = picture.map(numberOf);
      if (numbers.some((n, at) => at > 0 && n <= numbers[at - 1])) fail(`the list once showed its texts out of order: ${runsOf(numbers)}`);
    }
    console.log(`all ${WRITTEN} texts shown in order; ${pictures.length} pictures of the list, each in order`);
    await page.screenshot({ path: join(setup.artifacts, 'catch-up-no-hole.png') });
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stderr ?? error.stack ?? error}`);
  process.exit(1);
});
