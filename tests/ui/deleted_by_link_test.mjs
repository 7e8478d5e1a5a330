#!/usr/bin/env node
// Members who joined by the creator's link, which carries nothing of who made the group, lose it
// with her deletion whenever they come back, and from whoever they meet: three real programs on
// the made LAN (tests/isolated_network.sh --lan), no Nerve node. Ana (A) makes "Tres" and copies
// its link.
//   1. Beto (B) and then Carla (C) join by the link, open Tres and greet there; within AWAY_MS
//      of the join each program's store names Ana the creator (the first history page Ana's
//      program answered carried what Tres's id was made from), and it stops AWAY_MS after the
//      join. Each store is then set to name no creator, as a program of before left a group it
//      joined by a link: what follows learns the creator from the deletion's company alone.
//   2. Ana holds "Borrar": her program keeps the deletion for the members who were away. It stops.
//   3. Beto's program starts again with nobody else around; he opens Tres, and what he writes
//      there waits for someone of the group to connect. Ana's program starts again: within GONE_MS
//      of its launch Beto's has met it, and Tres is gone from his screen and his program's store,
//      and his status line says so with the send that waited there.
//   4. Ana's and Beto's programs stop. Carla's starts again, and her text in Tres waits the same
//      way; her program stops. Beto's starts again, then hers with no page open, as one who opens
//      it a moment later: hers meets only his, and within GONE_MS of its launch Tres is gone from
//      her program's store. Her page opens then: Tres is not in Explorar, and her status line
//      says the group is gone with the send that waited there; so it does after her page loads
//      again, until she presses "Entendido". Loaded again after that, it says nothing of Tres.
// The times are printed: how long after each program's launch the one back listed it connected
// (the page-less one: deleted the group), and how long after that the group went from its screen
// and its store.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { peerIdHex } from './account_steps.mjs';
import { STEP_TIMEOUT_MS, fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { lists, shows, untilGone, whenConnected } from './group_gone_steps.mjs';
import { heldTexts } from './history_steps.mjs';
import {
  acceptLink,
  expectLine,
  exportLink,
  holdInGroup,
  makeGroup,
  openGroup,
  openPageAtExplorar,
  startAgain,
  startPeople,
  startProgramAgain,
  stop,
} from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { runPrograms, send, waitFor } from './two_nodes.mjs';

const TRES = 'Tres';
// How long a member stays after joining by the link: a few seconds, as the one who joins to look.
const AWAY_MS = 5000;
// A program back asks those it meets again as soon as they are connected.
const GONE_MS = 20000;
const WAITS_FOR_SOMEONE = '1 envío espera a que se conecte alguien del grupo';
const GONE_WORD = `«${TRES}» ya no existe: quien lo creó lo borró, y 1 envío tuyo que esperaba allí se descartó`;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const database = (node) => join(node.dataDir, 'db', 'corvetail.db');

function sql(node, statement, { write = false } = {}) {
  const answer = spawnSync('sqlite3', [...(write ? [] : ['-readonly']), database(node), statement], { encoding: 'utf8' });
  if (answer.status !== 0) fail(`sqlite3 could not ${write ? 'change' : 'read'} ${node.label}'s store: ${answer.stderr}`);
  return answer.stdout.trim();
}

// The creator `node`'s store names for the group, in hex ('' for none).
const creatorIn = (node, groupId) => sql(node, `SELECT lower(hex(creator_peer_id)) FROM groups WHERE id = '${groupId}'`);

// Waits until `node`'s status line shows GONE_WORD.
async function expectGoneWord(node, what) {
  await node.page
    .waitForFunction((word) => [...document.querySelectorAll('[data-group-gone] .status-text')].some((line) => line.textContent === word), { timeout: STEP_TIMEOUT_MS }, GONE_WORD)
    .catch(async () => {
      const shown = await node.page.$$eval('[data-status-line] .status-text', (lines) => lines.map((line) => line.textContent)).catch(() => []);
      fail(`${node.label}'s status line ${what} reads ${JSON.stringify(shown)}, not "${GONE_WORD}"`);
    });
}

// `node`, back with Tres open and a text waiting there, loses it once `met`'s program starts
// again: within GONE_MS of that launch the group is gone from its screen and store, and its
// status line says so. The new node of `met`.
async function losesOnceBack(run, node, met, groupId) {
  const launched = Date.now();
  const meeting = whenConnected(node, met, GONE_MS);
  const screenGone = untilGone(
    () => shows(node, TRES),
    GONE_MS,
    `${node.label}'s screen still shows ${TRES} ${GONE_MS / 1000} s after ${met.label}'s program, which kept Ana's deletion, was launched`,
  );
  const storeGone = untilGone(
    async () => (await lists(node, groupId)) || (await heldTexts(node.page, groupId)).length > 0,
    GONE_MS,
    `${node.label}'s program still holds ${TRES} or its texts ${GONE_MS / 1000} s after ${met.label}'s program was launched`,
  );
  const [again, metAt, fromScreen, fromStore] = await Promise.all([startAgain(run, met), meeting, screenGone, storeGone]);
  if (metAt === null) fail(`${node.label}'s program never listed ${met.label}'s connected within ${GONE_MS / 1000} s`);
  const afterMeeting = (ms) => `${launched + ms - metAt} ms after ${node.label}'s program listed ${met.label}'s connected`;
  console.log(`${node.label}'s program listed ${met.label}'s connected ${metAt - launched} ms after it was launched`);
  console.log(`${node.label} lost ${TRES} from the screen ${afterMeeting(fromScreen)} and from the store ${afterMeeting(fromStore)}`);
  await expectGoneWord(node, 'with its screen open');
  await node.page.screenshot({ path: join(run.artifacts, `deleted-by-link-${node.label}-gone.png`) });
  return again;
}

// `node`'s page loaded again, as the person does, back at Explorar.
async function reloadToExplorar(node) {
  await node.page.reload();
  await waitForSplashToLeave(node.page);
  await leaveConnectionLayers(node.page);
  await waitFor(node.page, '[data-screen=explorar]', `${node.label}'s page never came back to Explorar`);
}

// `node`, stopped with a text of Tres waiting, starts again with no page once `met`'s program is
// back, and its program deletes Tres on the deletion `met`'s kept; then its page opens and is
// told, on every load until "Entendido" is pressed, and not after. The new node.
async function toldOncePageOpens(run, node, met, groupId) {
  const again = await startProgramAgain(run, node);
  const launched = Date.now();
  const storeGone = await untilGone(
    async () => sql(again, `SELECT COUNT(*) FROM groups WHERE id = '${groupId}'`) !== '0',
    GONE_MS,
    `${node.label}'s program, with no page open, still holds ${TRES} ${GONE_MS / 1000} s after it was launched beside ${met.label}'s`,
  );
  console.log(`${node.label}'s program, with no page open, deleted ${TRES} ${storeGone} ms after it was launched`);
  await openPageAtExplorar(run, again);
  if (await shows(again, TRES)) fail(`${node.label}'s page, opened after her program deleted ${TRES}, still shows it`);
  await expectGoneWord(again, 'on the page opened after her program deleted the group');
  await again.page.screenshot({ path: join(run.artifacts, `deleted-by-link-${node.label}-told-later.png`) });
  await reloadToExplorar(again);
  await expectGoneWord(again, 'after her page loaded again');
  await again.page.click('[data-group-gone] button');
  await again.page
    .waitForFunction(() => !document.querySelector('[data-group-gone]'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail(`${node.label}'s status line keeps the word after "Entendido"`));
  await reloadToExplorar(again);
  const kept = await pageIpc(again.page, 'list_group_gone_notices');
  if (JSON.stringify(kept) !== '[]') fail(`${node.label}'s program still keeps ${JSON.stringify(kept)} after "Entendido"`);
  if (await again.page.$('[data-group-gone]')) fail(`${node.label}'s status line tells of ${TRES} again after "Entendido"`);
  return again;
}

// `node`, stopped, starts again with nobody of the group around, opens Tres and writes `text`,
// which waits; the new node.
async function backAlone(run, node, text) {
  const again = await startAgain(run, node);
  await openGroup(again, TRES);
  await send(again.page, text);
  await expectLine(again.page, `${node.label} in ${TRES}, back with nobody of the group around`, WAITS_FOR_SOMEONE, STEP_TIMEOUT_MS);
  return again;
}

runPrograms('deleted-by-link', ['sqlite3'], async (run) => {
  const people = await startPeople(run, { A: 'Ana', B: 'Beto', C: 'Carla' });
  let ana = people.A;
  let beto = people.B;
  let carla = people.C;
  const tres = await makeGroup(ana, TRES);
  const link = await exportLink(ana, tres);

  // 1.
  const anaHex = peerIdHex(ana.peerId);
  for (const member of [beto, carla]) {
    const joined = Date.now();
    await acceptLink(member, link);
    await openGroup(member, TRES);
    await send(member.page, `hola, soy ${member.label}`);
    while (creatorIn(member, tres) !== anaHex) {
      if (Date.now() - joined > AWAY_MS) fail(`${AWAY_MS} ms after ${member.label} joined by the link, the store names ${JSON.stringify(creatorIn(member, tres))}, not Ana, the creator`);
      await pause(50);
    }
    console.log(`${member.label}'s store named Ana the creator ${Date.now() - joined} ms after the join by the link`);
    await pause(Math.max(0, AWAY_MS - (Date.now() - joined)));
    await stop(member);
    console.log(`${member.label}'s program stopped ${Date.now() - joined} ms after the join by the link`);
    sql(member, `UPDATE groups SET creator_peer_id = x'', creator_name = '', created_at_ns = 0, name_at_creation = '' WHERE id = '${tres}'`, { write: true });
  }

  // 2.
  await openGroup(ana, TRES);
  await holdInGroup(ana, 'Borrar', TRES);
  if (await lists(ana, tres)) fail(`Ana's program still lists ${TRES} after she held "Borrar"`);
  await stop(ana);

  // 3.
  beto = await backAlone(run, beto, '¿hay alguien?');
  ana = await losesOnceBack(run, beto, ana, tres);

  // 4.
  await stop(ana);
  await stop(beto);
  carla = await backAlone(run, carla, '¿seguimos?');
  await stop(carla);
  beto = await startAgain(run, beto);
  carla = await toldOncePageOpens(run, carla, beto, tres);
});
