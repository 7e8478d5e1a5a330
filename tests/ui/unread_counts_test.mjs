#!/usr/bin/env node
// What Explorar counts, and what an empty group says: two real programs on one LAN. Ana makes
// four groups and Beto joins them all.
//   1. Both open "Uno", where nobody wrote: once the other member's program answered, each list
//      says "Todavía no hay mensajes en este grupo." in place of "Sincronizando con la red".
//   2. Ana writes a text in each group and quits her program at once, before any member's program
//      could say it holds them; Beto writes WRITTEN texts in each of the four (by his program's
//      command, as fast as it takes them). She starts it again and her page opens on Explorar:
//      her program, meeting Beto's, takes them all, and within SHOW_MS of its counting them her
//      Explorar shows WRITTEN beside each group and the tab "Explorar" their sum.
//   3. She reads "Uno" and goes back to Explorar; Beto writes MORE there. With no press of hers,
//      her Explorar shows MORE beside "Uno" and the tab follows.
//   4. Her page slower than her program's catch-up, once at a question its start asks after
//      reading its list, once at its event stream: each time both quit, Beto having written
//      WRITTEN more in each group; her program starts with her page, which reads its list before
//      Beto's program is back. His comes back and hers takes them all while that part of her page
//      is held; her Explorar shows every text that came meanwhile, beside each group and on the
//      tab, while the question is still unanswered, and once the stream goes on.
// The times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { emptyListText } from '../../ui/src/lib/message_list.js';
import { artifactsFolder as artifacts, fail } from './harness.mjs';
import { leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { callerFor, callerOf, ipc, pageIpc } from './roles_steps.mjs';
import { invite, makeGroup, openGroup, startAgain, startPeople, startProgramAgain, stop } from './roads_steps.mjs';
import { expectMembers, openPage, runPrograms, waitFor } from './two_nodes.mjs';

const GROUPS = ['Uno', 'Dos', 'Tres', 'Cuatro'];
const WRITTEN = 300;
// The members' programs meet and answer for the empty group.
const EMPTY_MS = 60000;
// How long Ana's program is away before Beto writes, and after.
const AWAY_MS = 5000;
// What Beto writes reaches Ana's program.
const ARRIVE_MS = 180000;
// Read in one group, more texts there while Explorar is on screen.
const MORE = 50;
// Her screen follows her program's count.
const SHOW_MS = 5000;
// The parts of her page's start held in step 4. Its start asks for the version once, after its
// first reading of the list, and shows Explorar before: Explorar follows while it is held. No event
// reaches the page while its stream is held: Explorar follows once the stream goes on.
const SLOW_PARTS = [
  { what: 'its question for the version', held: (url) => url.pathname === '/ipc/get_app_version', followsWhileHeld: true },
  { what: 'its event stream', held: (url) => url.pathname === '/events', followsWhileHeld: false },
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

// What `node`'s open list says when it shows no message, or null while it shows messages.
const listWords = (node) => node.page.$eval('[data-screen=group] .list > p.center', (p) => p.textContent.trim()).catch(() => null);

// Explorar's count beside each group and on the tab, as shown.
const explorarCounts = (page) =>
  page.evaluate(() => ({
    rows: Object.fromEntries(
      [...document.querySelectorAll('[data-screen=explorar] li[data-group-id]')].map((row) => [row.dataset.groupId, Number(row.querySelector('.unread')?.textContent ?? 0)]),
    ),
    tab: Number(document.querySelector('.tab-bar button .count')?.textContent ?? 0),
  }));

runPrograms('unread-counts', [], async (run) => {
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-unread-counts-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  let { A: ana, B: beto } = await startPeople(run, { A: 'Ana', B: 'Beto' });
  const ids = {};
  for (const name of GROUPS) ids[name] = await makeGroup(ana, name);
  await invite(ana, beto, Object.values(ids), folder);
  console.log('four groups made and joined');

  // ---- 1. An empty group says so once the members answered ---------------------------------------
  const words = emptyListText({ chat: false });
  for (const node of [ana, beto]) await openGroup(node, GROUPS[0]);
  await Promise.all([ana, beto].map((node) => expectMembers(node.page, `${node.label} in ${GROUPS[0]}`, 2)));
  const opened = Date.now();
  await Promise.all(
    [ana, beto].map(async (node) => {
      for (;;) {
        const said = await listWords(node);
        if (said === words) return console.log(`${node.label}'s empty ${GROUPS[0]} says "${words}" ${seconds(Date.now() - opened)} after both counted two members`);
        if (Date.now() - opened > EMPTY_MS) {
          const sync = await pageIpc(node.page, 'get_group_sync_state', { groupId: ids[GROUPS[0]] });
          fail(`${node.label}'s empty ${GROUPS[0]} still says "${said}" ${seconds(EMPTY_MS)} after both counted two members (its program: ${JSON.stringify(sync)})`);
        }
        await sleep(250);
      }
    }),
  );

  // ---- 2. Back after texts in four groups ---------------------------------------------------
  // Her program is stopped before any member's program could say it holds them: they are all it
  // holds of each group.
  for (const name of GROUPS) await ipc(await callerOf(ana.page), 'send_message', { groupId: ids[name], text: `Ana en ${name}`, replyToId: null });
  await stop(ana);
  // Away for a while, as a person is: the texts are seconds apart from her quit and her return.
  await sleep(AWAY_MS);
  const writing = Date.now();
  const betoCalls = await callerOf(beto.page);
  for (const name of GROUPS) {
    for (let n = 1; n <= WRITTEN; n += 1) await ipc(betoCalls, 'send_message', { groupId: ids[name], text: `${name} ${n}`, replyToId: null });
  }
  console.log(`with Ana's program quit, Beto wrote ${WRITTEN} texts in each of the ${GROUPS.length} groups in ${seconds(Date.now() - writing)}`);
  await sleep(AWAY_MS);
  ana = await startAgain(run, ana);
  console.log(`Ana's program started again, her page on Explorar, ${seconds(Date.now() - writing)} after Beto began`);
  await countsShown(ana, ids, Object.fromEntries(GROUPS.map((name) => [name, WRITTEN])), writing);

  // ---- 3. A text arriving while Explorar is on screen ------------------------------------------
  // Ana reads "Uno" and goes back to Explorar; her program stays on its topic.
  await openGroup(ana, GROUPS[0]);
  await ana.page.click('.tab-bar button[title="Tus grupos e invitaciones"]');
  await ana.page.waitForSelector('[data-screen=explorar]');
  const more = Date.now();
  for (let n = 1; n <= MORE; n += 1) await ipc(betoCalls, 'send_message', { groupId: ids[GROUPS[0]], text: `${GROUPS[0]} otra vez ${n}`, replyToId: null });
  console.log(`with Ana on Explorar, Beto wrote ${MORE} more texts in ${GROUPS[0]}`);
  let wanted = Object.fromEntries(GROUPS.map((name, at) => [name, at === 0 ? MORE : WRITTEN]));
  await countsShown(ana, ids, wanted, more);
  await ana.page.screenshot({ path: join(run.artifacts, 'unread-counts.png') });

  // ---- 4. A page slower than the catch-up ---------------------------------------------------
  for (const part of SLOW_PARTS) {
    await stop(ana);
    const written = Date.now();
    const betoCaller = await callerFor(beto);
    for (const name of GROUPS) {
      for (let n = 1; n <= WRITTEN; n += 1) await ipc(betoCaller, 'send_message', { groupId: ids[name], text: `${name} luego ${n}`, replyToId: null });
    }
    await stop(beto);
    wanted = Object.fromEntries(GROUPS.map((name) => [name, wanted[name] + WRITTEN]));
    ana = await startProgramAgain(run, ana);
    let hold;
    let firstList;
    await openPage(ana, run.puppeteer, run.chromium, run.problems, async (page) => {
      hold = await holdRequests(page, part.held);
      firstList = page.waitForResponse((response) => new URL(response.url()).pathname === '/ipc/list_groups').then((response) => response.json());
    });
    const read = Object.fromEntries((await firstList).map((group) => [group.id, group.unread_count]));
    if (GROUPS.some((name) => read[ids[name]] === wanted[name])) fail(`with Beto's program off, ${ana.label}'s page read ${JSON.stringify(read)}: the texts came before it read its list`);
    beto = await startProgramAgain(run, beto);
    const held = await programCounts(ana, ids, wanted, written);
    if (hold.count() === 0) fail(`${ana.label}'s page never asked for ${part.what}, so it was not held`);
    if (!part.followsWhileHeld) hold.release();
    console.log(`${part.what} held until then${part.followsWhileHeld ? ', and still' : ''}`);
    await waitForSplashToLeave(ana.page);
    await leaveConnectionLayers(ana.page);
    await waitFor(ana.page, '[data-screen=explorar]', `${ana.label} never reached Explorar with ${part.what} held until her program counted the texts`);
    await explorarShows(ana, ids, wanted, held);
    hold.release();
  }
});

// Holds every request of `page` whose URL `held(url)` picks until release(), letting the others
// go; count() is how many it holds. Armed before the page loads.
async function holdRequests(page, held) {
  const waiting = [];
  let released = false;
  await page.setRequestInterception(true);
  page.on('request', (request) => (!released && held(new URL(request.url())) ? waiting.push(request) : request.continue()));
  return {
    count: () => waiting.length,
    release() {
      released = true;
      for (const request of waiting.splice(0)) request.continue();
    },
  };
}

// Waits until `node`'s program counts `wanted` ({group name: unread}) unread, then until its
// Explorar shows each beside its group and their sum on the tab, at most SHOW_MS later.
async function countsShown(node, ids, wanted, since) {
  await explorarShows(node, ids, wanted, await programCounts(node, ids, wanted, since));
}

// Waits until `node`'s program counts `wanted` unread, at most ARRIVE_MS after `since`; when.
async function programCounts(node, ids, wanted, since) {
  const names = Object.keys(wanted);
  for (;;) {
    const counts = Object.fromEntries((await ipc(await callerFor(node), 'list_groups')).map((group) => [group.id, group.unread_count]));
    if (names.every((name) => counts[ids[name]] === wanted[name])) break;
    if (Date.now() - since > ARRIVE_MS) fail(`${node.label}'s program counts ${JSON.stringify(names.map((name) => counts[ids[name]]))} unread, not ${JSON.stringify(Object.values(wanted))}, ${seconds(ARRIVE_MS)} after Beto began`);
    await sleep(500);
  }
  const held = Date.now();
  console.log(`${node.label}'s program counts ${JSON.stringify(wanted)} unread ${seconds(held - since)} after Beto began`);
  return held;
}

// Waits until `node`'s Explorar shows each of `wanted` beside its group and their sum on the tab,
// at most SHOW_MS after `held`.
async function explorarShows(node, ids, wanted, held) {
  const names = Object.keys(wanted);
  const sum = Object.values(wanted).reduce((total, count) => total + count, 0);
  for (;;) {
    const shown = await explorarCounts(node.page);
    if (shown.tab === sum && names.every((name) => shown.rows[ids[name]] === wanted[name])) break;
    if (Date.now() - held > SHOW_MS) {
      await node.page.screenshot({ path: join(artifacts(), 'unread-counts-wrong.png') });
      fail(`${seconds(SHOW_MS)} after its program counted them, ${node.label}'s Explorar shows ${JSON.stringify(names.map((name) => shown.rows[ids[name]]))} beside the groups and ${shown.tab} on the tab, not ${JSON.stringify(Object.values(wanted))} and ${sum}`);
    }
    await sleep(250);
  }
  console.log(`${node.label}'s Explorar shows them, and ${sum} on the tab, ${seconds(Date.now() - held)} after its program counted them`);
}
