#!/usr/bin/env node
// A member who names herself the group's creator deletes nothing on a newcomer, a card that cuts
// the creator's id names no creator, a member's card names the creator by no other name, and the
// true creator's deletion still reaches the newcomers: four real programs and a member's hostile
// stand-in (tests/tools/forged_cards, which joins no topic, so no program counts it among the
// group's people) on the made LAN (tests/isolated_network.sh --lan), no Nerve
// node. Ana (A) makes "Club" and hands Mallory (M) an invitation file; each writes a text there.
// Once their programs have published Club's card, as a program does 45 s after it starts, Nico
// (N) joins from Ana's invitation file too.
//   1. Right after his join, Nico's program names Ana the group's creator: the invitation
//      carries what Club's id was made from.
//   2. Mallory's program stops; her own store is set to name her the creator, and Club a day
//      older; it starts again and, as every start does, seals Club's card from that store and
//      publishes it on the topic. Nico's program hears the card and still names Ana, and still
//      dates Club by the instant its id proves.
//   3. Once Mallory's program put that card in the hash table too (60 s after its start), she
//      deletes Club: Nico's program refuses it (its log says so), and for WATCH_MS his screen
//      still shows Club with both texts, his store holds them, and so does Ana's.
//   4. Olga (O) joins by Ana's link, which carries nothing of the creator: the hash table gives
//      her program Mallory's card, which names no creator, and the first history page a member
//      answers her carries what Club's id was made from: her store names Ana, by no name.
//   5. The stand-in, holding Club's key as Mallory did, publishes a card that names as creator
//      Ana's peer id without its first four bytes (itself a well-formed peer id) and moves those
//      bytes to the end of the name at creation, with Ana's instant: the id hashes the same bytes.
//      Olga's program hears the card and still names Ana, by no name, and dates Club by the
//      instant its id proves, not two days earlier.
//   6. The stand-in publishes a card naming Ana's peer id, with her instant 1 ns later, and
//      "Mallory" as her name, three days older: Ana's and Nico's programs still say "Ana", Ana's
//      her own creator, Olga's names no one, and all three still date Club by its proven instant.
//   7. Ana's program starts again and publishes Club's card: Olga's program calls the creator "Ana".
//   8. Ana deletes Club: within GONE_MS it is gone from Olga's list and from Nico's list, screen
//      and store.
// What a card did on a program is read once that program's log says it took the card. The times
// are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_FORGED_CARDS   tests/tools/forged_cards (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { peerIdHex } from './account_steps.mjs';
import { devicePeerId, tcpListenAddress } from './find_providers_program.mjs';
import { startForgedCards } from './forged_cards_program.mjs';
import { fail } from './harness.mjs';
import { LAN_IP, writeInOpenChat } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { acceptLink, exportLink, invite, makeGroup, openGroup, startAgain, startPeople, stop } from './roads_steps.mjs';
import { expectMessage, logOf, runPrograms, untilLogged } from './two_nodes.mjs';

const CLUB = 'Club';
const ANA_TEXT = 'Bienvenidos al club';
const MALLORY_TEXT = 'Hola, soy Mallory';
const DAY_S = 86400;
const ARRIVAL_MS = 30000;
// A program publishes its groups' cards on their topics 45 s after it starts.
const CARD_MS = 120000;
const SIGNAL_MS = 15000;
// A card on the topic reaches every program there within a second or two; each program says
// in its log what the card did there, which is waited for before its outcome is read.
const HEARD_MS = 15000;
// Gossip offers a message to newcomers on its topic for a few heartbeats of a second.
const GOSSIP_FORGETS_MS = 10000;
const CARDS_PUBLISHED = '[ANNOUNCE] Re-published sealed cards for 1/1 group topics';
// ... and puts them in the hash table 60 s after it starts.
const CARDS_PUT = '[DHT] Re-published 1/1 joined groups to DHT (sealed)';
const DHT_MS = 120000;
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

// The creator `node`'s store names for the group, in hex ('' for none), with the instant and the
// name at creation (hex) that would prove it.
function creatorIn(node, groupId) {
  const [peer, instant, nameAtCreation] = sql(node, `SELECT hex(creator_peer_id), created_at_ns, hex(name_at_creation) FROM groups WHERE id = '${groupId}'`).split('|');
  if (nameAtCreation === undefined) fail(`${node.label}'s store holds no row of the group ${groupId}`);
  return { peer: peer.toLowerCase(), instant, nameAtCreation: nameAtCreation.toLowerCase() };
}

const occurrences = (text, line) => text.split(line).length - 1;

// The line each card of the group signed by `publisher` leaves in a program's log once that
// program opened it (or failed to).
const cardLine = (groupId, publisher) => `[CARD] ficha de ${groupId.slice(0, 8)} firmada por ${publisher}: `;
const cardsHeard = (node, groupId, publisher) => occurrences(logOf(node.dataDir), cardLine(groupId, publisher));

// Waits until each of `nodes` says it took one more card of the group from `publisher` than
// `before` counted (by label), within HEARD_MS: the card `what` reached it.
async function untilCardHeard(nodes, groupId, publisher, before, what) {
  for (const node of nodes) {
    await untilLogged(node.dataDir, (log) => occurrences(log, cardLine(groupId, publisher)) > before[node.label], HEARD_MS, `${node.label}'s program never took the ${what}`);
  }
}

const countHeard = (nodes, groupId, publisher) => Object.fromEntries(nodes.map((node) => [node.label, cardsHeard(node, groupId, publisher)]));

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
  const people = await startPeople(run, { A: 'Ana', M: 'Mallory', N: 'Nico', O: 'Olga' });
  let ana = people.A;
  let mallory = people.M;
  const nico = people.N;
  const olga = people.O;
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
  const putsBefore = occurrences(logOf(mallory.dataDir), CARDS_PUT);
  const publishedBefore = occurrences(logOf(mallory.dataDir), CARDS_PUBLISHED);
  await stop(mallory);
  const heardFromMallory = countHeard([nico], club, mallory.peerId);
  sql(
    mallory,
    `UPDATE groups SET creator_peer_id = X'${peerIdHex(mallory.peerId)}', creator_name = 'Mallory', ` +
      `created_at = ${madeAt - DAY_S} WHERE id = '${club}'`,
    { write: true },
  );
  mallory = await startAgain(run, mallory);
  await untilLogged(mallory.dataDir, (log) => occurrences(log, CARDS_PUBLISHED) > publishedBefore, CARD_MS, "Mallory's program never published Club's card again");
  await untilCardHeard([nico], club, mallory.peerId, heardFromMallory, "card Mallory's start sealed");
  const afterCard = await listed(nico, club);
  if (afterCard.creator_name !== 'Ana') fail(`after Mallory's card, Nico's program names ${JSON.stringify(afterCard.creator_name)} the creator`);
  if (afterCard.created_at !== madeAt) fail(`after Mallory's card, Nico's program dates Club ${afterCard.created_at}, not ${madeAt}`);

  // 3.
  await untilLogged(mallory.dataDir, (log) => occurrences(log, CARDS_PUT) > putsBefore, DHT_MS, "Mallory's program never put Club's card in the hash table again");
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
  const joinedAt = Date.now();
  await acceptLink(olga, await exportLink(ana, club));
  await untilListed(olga, club, (summary) => summary !== null, SIGNAL_MS, 'lists Club after the link join');
  const truth = creatorIn(ana, club);
  const anaHex = peerIdHex(ana.peerId);
  if (truth.peer !== anaHex) fail(`Ana's store names ${truth.peer}, not her own ${anaHex}, Club's creator`);
  for (;;) {
    const named = creatorIn(olga, club).peer;
    if (named === anaHex) break;
    if (named !== '') fail(`after her link join, Olga's program names ${named} Club's creator, not Ana`);
    if (Date.now() - joinedAt > SIGNAL_MS) fail(`${SIGNAL_MS} ms after her link join, Olga's program names no creator: no member's page proved Ana`);
    await pause(250);
  }
  if ((await listed(olga, club)).creator_name !== '') fail(`Olga's program names Ana ${JSON.stringify((await listed(olga, club)).creator_name)}, a name no card of Ana's gave`);
  console.log(`Olga's program joined by link and named Ana the creator, by no name, ${Date.now() - joinedAt} ms after the join`);

  // 5.
  const standIn = await startForgedCards(LAN_IP, run.atEnd);
  // Her program keeps the key after her deletion, as every program keeps a group's keys.
  const [keyHex, keyVersion] = sql(mallory, `SELECT key_hex, key_version FROM group_keys WHERE group_id = '${club}'`).split('|');
  if (!keyVersion) fail(`Mallory's store holds no key of ${CLUB}`);
  standIn.forGroup(club, keyHex, keyVersion);
  for (const node of [ana, nico, olga]) await standIn.dial(await tcpListenAddress(node, LAN_IP), devicePeerId(node.dataDir), node.label);
  const cut = {
    name: CLUB,
    created_at: madeAt - 2 * DAY_S,
    created_at_ns: truth.instant,
    creator_peer_id: anaHex.slice(8),
    name_at_creation: truth.nameAtCreation + anaHex.slice(0, 8),
    creator_name: 'Mallory',
  };
  const programs = [ana, nico, olga];
  const beforeCut = countHeard(programs, club, standIn.peer);
  const cutSent = await standIn.publish(cut, "card that cuts Ana's id");
  // A card on the topic moves nothing here: its arrival is waited for, then what it would move looked at.
  await untilCardHeard(programs, club, standIn.peer, beforeCut, "card that cuts Ana's id");
  if ((await listed(olga, club)).created_at !== madeAt) fail(`after the card that cuts Ana's id, Olga's program dates Club ${(await listed(olga, club)).created_at}, not ${madeAt}`);
  if (creatorIn(olga, club).peer !== anaHex) fail(`Olga's program took ${creatorIn(olga, club).peer} as Club's creator from the card that cuts Ana's id`);
  if ((await listed(olga, club)).creator_name !== '') fail(`the card that cuts Ana's id names her ${JSON.stringify((await listed(olga, club)).creator_name)} on Olga's program`);
  console.log(`Olga's program refused the cut id as creator ${Date.now() - cutSent} ms after the card went`);

  // 6.
  const renamed = { ...cut, created_at: madeAt - 3 * DAY_S, created_at_ns: (BigInt(truth.instant) + 1n).toString(), creator_peer_id: anaHex, name_at_creation: truth.nameAtCreation };
  const beforeRename = countHeard(programs, club, standIn.peer);
  const renameSent = await standIn.publish(renamed, "card naming Ana 'Mallory'");
  await untilCardHeard(programs, club, standIn.peer, beforeRename, "card naming Ana 'Mallory'");
  for (const node of programs) {
    const summary = await listed(node, club);
    const named = node === olga ? '' : 'Ana';
    if (summary.creator_name !== named) fail(`after the card naming Ana "Mallory", ${node.label}'s program names the creator ${JSON.stringify(summary.creator_name)}`);
    if (summary.created_at !== madeAt) fail(`after the card naming Ana "Mallory", ${node.label}'s program dates Club ${summary.created_at}, not ${madeAt}`);
  }
  if (!(await listed(ana, club)).is_creator) fail("after the card naming Ana 'Mallory', Ana's program no longer says she made Club");
  console.log(`${Date.now() - renameSent} ms after the card naming Ana "Mallory", Ana's and Nico's programs still say "Ana", Olga's no name`);

  // 7.
  await stop(ana);
  ana = await startAgain(run, ana);
  await untilListed(olga, club, (summary) => summary?.creator_name === 'Ana', CARD_MS, "names Ana the creator after Ana's card");
  if (creatorIn(olga, club).peer !== anaHex) fail(`after Ana's card, Olga's store names ${creatorIn(olga, club).peer} Club's creator`);

  // 8.
  await pageIpc(ana.page, 'delete_group', { groupId: club }).catch((error) => fail(`Ana's program refused her deletion: ${error.message}`));
  const deletedAt = Date.now();
  await untilListed(olga, club, (summary) => summary === null, GONE_MS, "lists no Club after Ana's deletion");
  await untilListed(nico, club, (summary) => summary === null, GONE_MS, "lists no Club after Ana's deletion");
  console.log(`Ana's deletion reached Olga's and Nico's lists within ${Date.now() - deletedAt} ms`);
  await nico.page
    .waitForFunction((name) => document.querySelector('[data-screen=group] h1')?.textContent !== name, { timeout: GONE_MS }, CLUB)
    .catch(() => fail(`Nico's screen still shows ${CLUB} after Ana deleted it`));
  if (rowsOf(nico, club) !== 0) fail(`Nico's store still holds ${rowsOf(nico, club)} rows of ${CLUB} after Ana deleted it`);
  await nico.page.screenshot({ path: join(run.artifacts, 'creator-claim-N-after-ana.png') });
  console.log(`Ana's deletion took ${CLUB} from Nico's list, screen and store`);
});
