#!/usr/bin/env node
// A member who names herself the group's creator deletes nothing on a newcomer, and the true
// creator's deletion still reaches him: three real programs on the made LAN
// (tests/isolated_network.sh --lan), no Nerve node. Ana (A) makes "Club" and hands Mallory (M) an
// invitation file; each writes a text there. Once their programs have published Club's card, as
// a program does 45 s after it starts, Nico (N) joins from Ana's invitation file too.
//   1. Right after his join, Nico's program names Ana the group's creator: the invitation
//      carries what Club's id was made from.
//   2. Mallory's program stops; her own store is set to name her the creator, and Club a day
//      older; it starts again and, as every start does, seals Club's card from that store and
//      publishes it on the topic. Nico's program takes the card (his Club reads the earlier
//      creation time, as a card's earliest one is taken) and still names Ana.
//   3. Mallory deletes Club: Nico's program refuses it (its log says so), and for WATCH_MS his
//      screen still shows Club with both texts, his store holds them, and so does Ana's.
//   4. Ana deletes Club: within GONE_MS it is gone from Nico's list, screen and store.
// The times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { peerIdHex } from './account_steps.mjs';
import { fail } from './harness.mjs';
import { writeInOpenChat } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { invite, makeGroup, openGroup, startAgain, startPeople, stop } from './roads_steps.mjs';
import { expectMessage, logOf, runPrograms, untilLogged } from './two_nodes.mjs';

const CLUB = 'Club';
const ANA_TEXT = 'Bienvenidos al club';
const MALLORY_TEXT = 'Hola, soy Mallory';
const DAY_S = 86400;
const ARRIVAL_MS = 30000;
// A program publishes its groups' cards on their topics 45 s after it starts.
const CARD_MS = 120000;
const SIGNAL_MS = 15000;
// Gossip offers a message to newcomers on its topic for a few heartbeats of a second.
const GOSSIP_FORGETS_MS = 10000;
const CARDS_PUBLISHED = '[ANNOUNCE] Re-published sealed cards for 1/1 group topics';
const WATCH_MS = 5000;
const GONE_MS = 10000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const database = (node) => join(node.dataDir, 'db', 'corvetail.db');

function sql(node, statement, { write = false } = {}) {
  const answer = spawnSync('sqlite3', [...(write ? [] : ['-readonly']), database(node), statement], { encoding: 'utf8' });
  if (answer.status !== 0) fail(`sqlite3 could not ${write ? 'change' : 'read'} ${node.label}'s store: ${answer.stderr}`);
  return answer.stdout.trim();
}

const rowsOf = (node, groupId) => Number(sql(node, `SELECT COUNT(*) FROM messages WHERE group_id = '${groupId}'`));

// The group's summary in `node`'s list, or null when the list lacks it.
async function listed(node, groupId) {
  const groups = (await pageIpc(node.page, 'list_groups')) ?? [];
  return groups.find((group) => group.id === groupId) ?? null;
}

// Waits until `node`'s summary of the group satisfies `holds`, within `within` ms; the summary.
async function untilListed(node, groupId, holds, within, what) {
  const since = Date.now();
  for (;;) {
    const summary = await listed(node, groupId);
    if (holds(summary)) {
      console.log(`${node.label}: ${what} ${Date.now() - since} ms after (${JSON.stringify(summary?.creator_name ?? null)} named creator)`);
      return summary;
    }
    if (Date.now() - since > within) fail(`${node.label}'s program: ${what} not within ${within} ms; it lists ${JSON.stringify(summary)}`);
    await pause(250);
  }
}

// `node`'s screen shows Club with both texts, and its store holds them.
async function holdsClub(node, groupId, moment) {
  const title = await node.page.$eval('[data-screen=group] h1', (h1) => h1.textContent).catch(() => null);
  if (title !== CLUB) fail(`${moment}, ${node.label}'s screen shows ${JSON.stringify(title)}, not ${CLUB}`);
  const shown = await node.page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));
  for (const text of [ANA_TEXT, MALLORY_TEXT]) {
    if (!shown.includes(text)) fail(`${moment}, ${node.label}'s screen lacks "${text}": ${JSON.stringify(shown)}`);
  }
  if (rowsOf(node, groupId) !== 2) fail(`${moment}, ${node.label}'s store holds ${rowsOf(node, groupId)} rows of ${CLUB}, not 2`);
  if (!(await listed(node, groupId))) fail(`${moment}, ${node.label}'s list lacks ${CLUB}`);
}

runPrograms('creator-claim', ['sqlite3'], async (run) => {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-creator-claim-'));
  run.atEnd.push(() => rmSync(files, { recursive: true, force: true }));
  const people = await startPeople(run, { A: 'Ana', M: 'Mallory', N: 'Nico' });
  const ana = people.A;
  let mallory = people.M;
  const nico = people.N;
  const club = await makeGroup(ana, CLUB);
  await invite(ana, mallory, [club], files);
  await openGroup(mallory, CLUB);
  await writeInOpenChat(ana, [ANA_TEXT]);
  await expectMessage(mallory.page, ANA_TEXT, ARRIVAL_MS, `"${ANA_TEXT}" never reached Mallory`);
  await writeInOpenChat(mallory, [MALLORY_TEXT]);
  await expectMessage(ana.page, MALLORY_TEXT, ARRIVAL_MS, `"${MALLORY_TEXT}" never reached Ana`);

  // Ana's and Mallory's programs publish their cards once, 45 s after they start: Nico joins
  // after that, once the topic's peers no longer offer them from their caches, so that the first
  // card his program sees is the one Mallory's next start seals.
  for (const node of [ana, mallory]) {
    await untilLogged(node.dataDir, (log) => log.includes(CARDS_PUBLISHED), CARD_MS, `${node.label}'s program never published its cards`);
  }
  await pause(GOSSIP_FORGETS_MS);

  // 1.
  await invite(ana, nico, [club], files);
  await untilListed(nico, club, (summary) => summary?.creator_name === 'Ana', SIGNAL_MS, 'names Ana the creator after the join');
  await openGroup(nico, CLUB);
  for (const text of [ANA_TEXT, MALLORY_TEXT]) await expectMessage(nico.page, text, ARRIVAL_MS, `"${text}" never reached Nico`);

  // 2.
  const madeAt = (await listed(ana, club)).created_at;
  await stop(mallory);
  sql(
    mallory,
    `UPDATE groups SET creator_peer_id = X'${peerIdHex(mallory.peerId)}', creator_name = 'Mallory', ` +
      `created_at = ${madeAt - DAY_S} WHERE id = '${club}'`,
    { write: true },
  );
  mallory = await startAgain(run, mallory);
  await untilListed(nico, club, (summary) => summary?.created_at === madeAt - DAY_S, CARD_MS, "took Mallory's card");
  const afterCard = await listed(nico, club);
  if (afterCard.creator_name !== 'Ana') fail(`after Mallory's card, Nico's program names ${JSON.stringify(afterCard.creator_name)} the creator`);

  // 3.
  await pageIpc(mallory.page, 'delete_group', { groupId: club }).catch((error) => fail(`Mallory's program refused her deletion: ${error.message}`));
  const refused = `[DELETE] Rejected DeleteGroup for ${club.slice(0, 8)}: NotCreator`;
  const since = Date.now();
  await untilLogged(nico.dataDir, (log) => log.includes(refused) || log.includes(`Group ${club.slice(0, 8)} deleted by creator`), SIGNAL_MS, "Mallory's deletion never reached Nico's program");
  if (!logOf(nico.dataDir).includes(refused)) fail("Nico's program took Mallory's deletion");
  console.log(`Nico's program refused Mallory's deletion ${Date.now() - since} ms after she sent it`);
  const refusedAt = Date.now();
  while (Date.now() - refusedAt < WATCH_MS) {
    await holdsClub(nico, club, "after Mallory's deletion");
    await pause(250);
  }
  if (rowsOf(ana, club) !== 2 || !(await listed(ana, club))) fail("Ana's program lost Club to Mallory's deletion");
  await nico.page.screenshot({ path: join(run.artifacts, 'creator-claim-N-after-mallory.png') });
  console.log(`for ${WATCH_MS} ms after it, Nico's screen showed ${CLUB} with both texts and his store held 2 rows`);

  // 4.
  await pageIpc(ana.page, 'delete_group', { groupId: club }).catch((error) => fail(`Ana's program refused her deletion: ${error.message}`));
  await untilListed(nico, club, (summary) => summary === null, GONE_MS, "lists no Club after Ana's deletion");
  await nico.page
    .waitForFunction((name) => document.querySelector('[data-screen=group] h1')?.textContent !== name, { timeout: GONE_MS }, CLUB)
    .catch(() => fail(`Nico's screen still shows ${CLUB} after Ana deleted it`));
  if (rowsOf(nico, club) !== 0) fail(`Nico's store still holds ${rowsOf(nico, club)} rows of ${CLUB} after Ana deleted it`);
  await nico.page.screenshot({ path: join(run.artifacts, 'creator-claim-N-after-ana.png') });
  console.log(`Ana's deletion took ${CLUB} from Nico's list, screen and store`);
});
