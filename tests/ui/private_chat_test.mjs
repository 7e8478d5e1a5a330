#!/usr/bin/env node
// A private chat between two members of a group, end to end: on the made LAN (10.77.0.1, given by
// tests/isolated_network.sh --lan) an inbox node and two real programs, A and B, each driven by its
// own Chromium, both knowing the node from their bootstrap and Nerve lists. A creates a group, B
// joins by its invitation and writes; A presses B's name on that message and asks for a chat once
// (the dialog looks for B's contact record until the contacts pass B's join wakes publishes it); within a
// minute (B reads its inbox every 45 s) B's Chats tab shows the request with a badge; B accepts and
// both list the chat; the times the request and the accept took to show are printed. A writes "hola", B answers; A sends a 1280×720 JPEG made here by
// ffmpeg through Adjuntar, B sees its thumbnail and opens it whole, and sends one back that A sees.
// With the two programs connected all along, neither open chat says that nobody connected holds
// its history, however long it has been open. Then, outside the programs:
// A's store keeps B's rows of the chat as private sealed bodies (0x02 0x01) under B's pseudonym,
// never B's peer id (sqlite3), and the inbox node's own lines show the request and the accept
// posted and then deleted. Screenshots of both pages are saved.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { decodedTiles, run, sendThroughAdjuntar } from './media_steps.mjs';
import { acceptAndGreet, askForChat, runOnInboxLan, startOnLan } from './pchat_steps.mjs';
import { createGroup, expectMessage, joinWith, onboardBoth, send } from './two_nodes.mjs';

const ACCEPT_ARRIVES_MS = 60000;
const MESSAGE_ARRIVES_MS = 30000;
const PHOTO_ARRIVES_MS = 90000;
const DELETED_MS = 60000;
const GROUP_NAME = 'Vecinos';
// A history nobody connected holds is said so once the sync has waited this long for a source.
const QUIET_PERIOD_MS = 15000;
const NOBODY_HOLDS = 'Nadie conectado tiene el historial';

// The whole photo in the viewer, decoded at its size.
async function openPhotoWhole(page, label, cid) {
  await page.click(`[data-media-tile="${cid}"] button.press`);
  await page
    .waitForFunction(
      (cid) => {
        const image = document.querySelector(`[data-viewer-image="${cid}"]`);
        return image?.complete && image.naturalWidth === 1280 && image.naturalHeight === 720;
      },
      { timeout: PHOTO_ARRIVES_MS },
      cid,
    )
    .catch(() => fail(`${label}'s viewer never showed the whole 1280×720 photo`));
  await page.click('[data-viewer-close]');
}

const tilesOf = (page) => page.$$eval('[data-media-tile]', (tiles) => tiles.map((tile) => tile.dataset.mediaTile));

// On A, B's rows of the chat are private sealed bodies under B's pseudonym, never B's peer id.
function expectSealedRowsOnA(dataDir, chatId, count) {
  const query = (sql) => run('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), sql]).trim();
  const [pseudo, peer] = query(`SELECT hex(peer_pseudo) || '|' || hex(peer) FROM direct_chats WHERE chat_id = '${chatId}'`).split('|');
  if (!pseudo || !peer) fail(`A keeps no pseudonym or peer for the chat ${chatId}`);
  const rows = query(`SELECT hex(substr(enc_body, 1, 2)) || '|' || hex(sender_peer_id) FROM messages WHERE group_id = '${chatId}'`)
    .split('\n')
    .filter(Boolean)
    .map((row) => row.split('|'));
  const fromB = rows.filter(([, sender]) => sender === pseudo);
  if (fromB.length < count) fail(`A keeps ${fromB.length} rows of the chat under B's pseudonym, not ${count}: ${JSON.stringify(rows)}`);
  if (fromB.some(([body]) => body !== '0201')) fail(`B's rows on A are not private sealed bodies: ${JSON.stringify(fromB)}`);
  if (rows.some(([, sender]) => sender === peer)) fail("a row of the chat on A carries B's peer id as its sender");
  console.log(`A keeps ${fromB.length} sealed rows of B's under B's pseudonym`);
}

// The node's own lines: the request (the first item posted, into B's inbox) and the accept (the
// first posted into another inbox, A's reply inbox), each deleted afterwards.
async function expectPostedThenDeleted(node) {
  const [request, accept] = await node.until(
    (lines) => {
      const posted = lines.map((text) => text.match(/^item posted: (\S+) (\S+)/)).filter(Boolean).map(([, address, id]) => ({ address, id }));
      const deleted = new Set(lines.map((text) => text.match(/^item deleted: (\S+) (\S+)/)).filter(Boolean).map(([, address, id]) => `${address} ${id}`));
      const first = posted[0];
      const answer = first && posted.find((item) => item.address !== first.address);
      return answer && [first, answer].every(({ address, id }) => deleted.has(`${address} ${id}`)) ? [first, answer] : null;
    },
    DELETED_MS,
    'request and accept posted into two inboxes, then deleted',
  );
  console.log(`the inbox node posted and deleted the request ${request.id} and the accept ${accept.id}`);
}

runOnInboxLan('private-chat', ['ffmpeg', 'sqlite3'], async (lan) => {
  const { artifacts, work, inbox } = lan;
  const photoA = join(work, 'desde-a.jpg');
  const photoB = join(work, 'desde-b.jpg');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720', '-frames:v', '1', '-q:v', '3', photoA]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'smptebars=size=1280x720', '-frames:v', '1', '-q:v', '3', photoB]);

  const a = await startOnLan(lan, 'A');
  const b = await startOnLan(lan, 'B');
  await onboardBoth(a, b);
  await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
  await send(b.page, 'Hola, soy Beto');
  await expectMessage(a.page, 'Hola, soy Beto', MESSAGE_ARRIVES_MS, "B's group message never reached A");

  const timing = { sentAt: await askForChat(a) };
  const chatId = await acceptAndGreet(a, b, 'Ana', GROUP_NAME, 'hola', { timing, acceptWithin: ACCEPT_ARRIVES_MS, messageWithin: MESSAGE_ARRIVES_MS });
  const chatOpenedAt = Date.now();
  await send(b.page, '¡Hola, Ana! ¿Qué tal?');
  await expectMessage(a.page, '¡Hola, Ana! ¿Qué tal?', MESSAGE_ARRIVES_MS, "B's answer never reached A");

  const [photoCid] = await sendThroughAdjuntar(a.page, [photoA], () => {});
  const onB = await decodedTiles(b.page, Date.now() + PHOTO_ARRIVES_MS, 1);
  if (!onB.includes(photoCid)) fail(`B shows ${JSON.stringify(onB)}, not A's photo ${photoCid}`);
  await openPhotoWhole(b.page, 'B', photoCid);
  const before = new Set(await tilesOf(b.page));
  await sendThroughAdjuntar(b.page, [photoB], () => {}, 2);
  const backCid = (await tilesOf(b.page)).find((cid) => !before.has(cid));
  const onA = await decodedTiles(a.page, Date.now() + PHOTO_ARRIVES_MS, 2);
  if (!onA.includes(backCid)) fail(`A shows ${JSON.stringify(onA)}, not B's photo ${backCid}`);
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, chatOpenedAt + QUIET_PERIOD_MS + 2000 - Date.now())));
  for (const [node, other] of [[a, 'B'], [b, 'A']]) {
    const said = await node.page.$eval('[data-screen=group]', (screen) => screen.innerText);
    if (said.includes(NOBODY_HOLDS)) fail(`${node.label}'s open chat says nobody connected holds its history while ${other}'s program is connected`);
  }
  await a.page.screenshot({ path: join(artifacts, 'private-chat-A.png') });
  await b.page.screenshot({ path: join(artifacts, 'private-chat-B.png') });

  expectSealedRowsOnA(a.dataDir, chatId, 2);
  await expectPostedThenDeleted(inbox);
});
