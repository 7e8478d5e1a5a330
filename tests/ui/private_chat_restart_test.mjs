#!/usr/bin/env node
// Private chats that last a restart, end to end: on the made LAN an inbox node and real programs,
// each driven by its own Chromium. A (Ana) has a chat with B asked through their group, where B
// sends a photo, a chat with C asked through A's link, and a second device, A2, restored from A's
// phrase. A asks D through the group and sends a caption and a photo before D accepts: D's
// request shows the caption. B sends a photo to the group too. Then every program and the inbox
// node are stopped and started again on their data: within 60 s messages flow both ways in the
// chats with B and C without any click but the sends; A2 shows the chat with B with its history;
// a node in no chat, which the programs announce their objects to, finds A and B providing the
// group's photo and nobody providing any private chat's photo or thumbnail; B deletes its photo
// and it goes on A and A2. Screenshots of the pages are saved.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_FIND_PROVIDERS the node that asks for providers, tests/tools/find_providers (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { SHARED_GROUP, askThroughLink, restoreSecondDevice, showChats, shownPermanentLink } from './account_steps.mjs';
import { devicePeerId, startFinder, tcpListenAddress } from './find_providers_program.mjs';
import { ask, decodedTiles, run, sendThroughAdjuntar } from './media_steps.mjs';
import { LAN_IP, acceptRequest, askForChat, openChat, runOnInboxLan, startLanInboxNode, startOnLan } from './pchat_steps.mjs';
import { createGroup, exited, expectMessage, joinWith, logOf, onboard, send, stopKeepingData, waitFor } from './two_nodes.mjs';

const MESSAGE_ARRIVES_MS = 30000;
const ACCEPT_ARRIVES_MS = 60000;
const PHOTO_ARRIVES_MS = 90000;
// The owner reads its inbox every 45 s.
const INBOX_ITEM_ARRIVES_MS = 120000;
const RESUMED_MS = 60000;
const HISTORY_MS = 60000;
const DELETION_ARRIVES_MS = 60000;
// The start-up announcement begins 30 s after a program starts and takes 2 s an object.
const ANNOUNCED_MS = 90000;
const CAPTION = 'Mira qué playa';

async function exchange(one, other, chatId, fromOne, fromOther, within) {
  await openChat(one.page, one.label, chatId, within);
  await openChat(other.page, other.label, chatId, within);
  await send(one.page, fromOne);
  await expectMessage(other.page, fromOne, within, `${one.label}'s message never reached ${other.label}`);
  await send(other.page, fromOther);
  await expectMessage(one.page, fromOther, within, `${other.label}'s message never reached ${one.label}`);
}

// A's chat with C, asked by C through A's link and accepted by A.
async function chatThroughLink(a, c) {
  await askThroughLink(c, await shownPermanentLink(a.page, 'A'));
  await showChats(a.page, 'A');
  const card = await waitFor(a.page, '[data-screen=chats] [data-request-id]', "A never got C's request", INBOX_ITEM_ARRIVES_MS);
  const chatId = await card.evaluate((element) => element.dataset.requestId);
  await a.page.click(`[data-request-id="${chatId}"] [data-action=accept-request]`);
  await waitFor(a.page, `[data-screen=chats] [data-chat-id="${chatId}"]`, 'A does not list the chat with C');
  await exchange(a, c, chatId, 'Hola, Carla', '¡Hola, Ana!', INBOX_ITEM_ARRIVES_MS);
  return chatId;
}

// A asks D through the group and, before D accepts, sends a caption and then a photo into the
// waiting chat. A photo goes as a message of its own without text, and a chat gets one preview,
// from the first message that yields one: D's request card shows the caption, and the photo
// after it leaves the request as it was.
async function askWithPhoto(a, d, photo) {
  await a.page.click('button[title="Tus grupos e invitaciones"]');
  await a.page.click(`[data-screen=explorar] li[data-group-id] button.open::-p-text(${SHARED_GROUP})`);
  await waitFor(a.page, '[data-screen=group]', `A never opened ${SHARED_GROUP}`);
  await askForChat(a, 'Diego');
  // The chat opens on A waiting for D.
  const chatId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  await send(a.page, CAPTION);
  await expectMessage(a.page, CAPTION, MESSAGE_ARRIVES_MS, "A's caption never showed in its waiting chat");
  await sendThroughAdjuntar(a.page, [photo], () => {});
  await showChats(d.page, 'D');
  const card = await waitFor(d.page, `[data-request-id="${chatId}"]`, "D never got A's request", INBOX_ITEM_ARRIVES_MS);
  await d.page
    .waitForFunction(
      (chatId, caption) => document.querySelector(`[data-request-id="${chatId}"] .preview`)?.innerText === caption,
      { timeout: INBOX_ITEM_ARRIVES_MS },
      chatId,
      CAPTION,
    )
    .catch(async () => fail(`D's request card shows "${await card.evaluate((element) => element.innerText)}", without the caption "${CAPTION}"`));
  if (await d.page.$(`[data-request-id="${chatId}"] img.preview-thumb`)) fail("D's request card took the photo sent after the caption as its preview");
  await d.page.screenshot({ path: join(process.env.CORVETAIL_UI_ARTIFACTS ?? '.', 'private-chat-restart-D-request.png') });
  return chatId;
}

async function openGroup(node) {
  await node.page.click('button[title="Tus grupos e invitaciones"]');
  await node.page.click(`[data-screen=explorar] li[data-group-id] button.open::-p-text(${SHARED_GROUP})`);
  await waitFor(node.page, '[data-screen=group]', `${node.label} never opened ${SHARED_GROUP}`);
}

// B's photo in the shared group, kept by B and by A, who shows it: group media, which every
// program that holds it announces.
async function groupPhoto(a, b, photo) {
  await openGroup(a);
  await openGroup(b);
  const [cid] = await sendThroughAdjuntar(b.page, [photo], () => {});
  const onA = await decodedTiles(a.page, Date.now() + PHOTO_ARRIVES_MS, 1);
  if (!onA.includes(cid)) fail(`A shows ${JSON.stringify(onA)} in ${SHARED_GROUP}, not B's photo ${cid}`);
  return cid;
}

// The photos and thumbnails of the chats' messages in the program's store.
const chatMediaCids = (dataDir, chats) =>
  run('sqlite3', [
    '-readonly',
    join(dataDir, 'db', 'corvetail.db'),
    `SELECT media_cid FROM messages WHERE group_id IN (${chats.map((chat) => `'${chat}'`).join(', ')}) ` +
      `UNION SELECT thumb_cid FROM messages WHERE group_id IN (${chats.map((chat) => `'${chat}'`).join(', ')})`,
  ])
    .split('\n')
    .filter(Boolean);

const announcements = (dataDir) => logOf(dataDir).split('Bulk announce complete').length - 1;

async function announcedAgain(node, before) {
  const deadline = Date.now() + ANNOUNCED_MS;
  while (announcements(node.dataDir) <= before) {
    if (Date.now() >= deadline) fail(`${node.label} did not finish its start-up announcement within ${ANNOUNCED_MS} ms`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// The programs that hold the group's photo are named as its providers, which shows that their
// start-up announcements reached the finder; no private chat's object has a provider.
async function noPrivateProviders(finder, holders, groupCid, privateCids) {
  const peers = holders.map(({ node }) => devicePeerId(node.dataDir));
  for (const { node, before } of holders) await announcedAgain(node, before);
  const found = await finder.until(groupCid, peers, ANNOUNCED_MS);
  if (!peers.every((peer) => found.includes(peer))) {
    fail(`the group's photo ${groupCid} is provided by ${JSON.stringify(found)}, not by A and B (${peers.join(', ')}): the lookup proves nothing`);
  }
  console.log(`the group's photo is provided by ${found.length} programs`);
  for (const cid of privateCids) {
    const providers = await finder.providers(cid);
    if (providers.length > 0) fail(`the private chats' object ${cid} is provided by ${JSON.stringify(providers)}`);
  }
  console.log(`none of the ${privateCids.length} private chats' objects has a provider`);
}

const messageIdOf = (dataDir, cid) =>
  run('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), `SELECT id FROM messages WHERE media_cid = '${cid}'`]).trim();

runOnInboxLan('private-chat-restart', ['ffmpeg', 'sqlite3'], async (lan) => {
  const { artifacts, work } = lan;
  let finder;
  lan.atEnd.push(() => finder?.stop());
  const photoA = join(work, 'playa.jpg');
  const photoB = join(work, 'desde-b.jpg');
  const photoGroup = join(work, 'para-el-grupo.jpg');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720', '-frames:v', '1', '-q:v', '3', photoA]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'smptebars=size=1280x720', '-frames:v', '1', '-q:v', '3', photoB]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'rgbtestsrc=size=1280x720', '-frames:v', '1', '-q:v', '3', photoGroup]);
  const a = await startOnLan(lan, 'A');
  const b = await startOnLan(lan, 'B');
  const c = await startOnLan(lan, 'C');
  const d = await startOnLan(lan, 'D');
  const [phrase] = await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(c, 'Carla'), onboard(d, 'Diego')]);

  const invitation = await createGroup(a.page, SHARED_GROUP);
  await joinWith(b.page, invitation);
  await joinWith(d.page, invitation);
  await send(b.page, 'Hola, soy Beto');
  await send(d.page, 'Hola, soy Diego');
  await expectMessage(a.page, 'Hola, soy Diego', MESSAGE_ARRIVES_MS, "D's group message never reached A");
  await askForChat(a, 'Beto');
  const chatB = await acceptRequest(b, 'Ana', SHARED_GROUP);
  await exchange(a, b, chatB, 'hola, Beto', '¡Hola, Ana! ¿Qué tal?', ACCEPT_ARRIVES_MS);
  const [photoCid] = await sendThroughAdjuntar(b.page, [photoB], () => {});
  const onA = await decodedTiles(a.page, Date.now() + PHOTO_ARRIVES_MS, 1);
  if (!onA.includes(photoCid)) fail(`A shows ${JSON.stringify(onA)}, not B's photo ${photoCid}`);
  const chatC = await chatThroughLink(a, c);

  const { a2 } = await restoreSecondDevice(lan, phrase);
  await openChat(a2.page, 'A2', chatB, HISTORY_MS);
  const chatD = await askWithPhoto(a, d, photoA);
  const groupCid = await groupPhoto(a, b, photoGroup);
  const privateCids = [...new Set([...chatMediaCids(a.dataDir, [chatB, chatD]), ...chatMediaCids(b.dataDir, [chatB])])].filter(Boolean);
  if (!privateCids.includes(photoCid)) fail(`the stores name ${JSON.stringify(privateCids)}, not B's photo ${photoCid}`);
  if (privateCids.length < 4) fail(`the stores name only ${JSON.stringify(privateCids)} for the two private photos and their thumbnails`);
  const announcedBefore = Object.fromEntries([a, b].map((node) => [node.label, announcements(node.dataDir)]));

  await stopKeepingData(lan.nodes);
  lan.inbox.child.kill('SIGTERM');
  await exited(lan.inbox.child, 'the inbox node');
  console.log('every program and the inbox node stopped');
  Object.assign(lan, await startLanInboxNode(join(work, 'node')));
  finder = startFinder();
  await finder.started();
  const again = {};
  for (const label of ['A', 'B', 'C', 'D', 'A2']) {
    const node = await startOnLan(lan, label);
    again[label] = node;
    // Before the program's start-up announcement, 30 s after it starts.
    await finder.dial(await tcpListenAddress(node, LAN_IP), devicePeerId(node.dataDir), label);
  }
  await Promise.all(
    lan.nodes.map(async ({ page, label }) => {
      await waitForSplashToLeave(page);
      await leaveConnectionLayers(page);
      await waitFor(page, '[data-screen=explorar]', `${label} never reached Explorar after the restart`);
    }),
  );
  const restartedAt = Date.now();
  const within = () => Math.max(restartedAt + RESUMED_MS - Date.now(), 1);
  await exchange(again.A, again.B, chatB, 'De vuelta, Beto', 'Aquí sigo', within());
  await exchange(again.A, again.C, chatC, 'De vuelta, Carla', 'Yo también', within());
  console.log(`the chats with B and C flow both ways ${Math.round((Date.now() - restartedAt) / 1000)} s after the restart`);

  await openChat(again.A2.page, 'A2', chatB, HISTORY_MS);
  for (const text of ['hola, Beto', '¡Hola, Ana! ¿Qué tal?', 'De vuelta, Beto', 'Aquí sigo']) {
    await expectMessage(again.A2.page, text, HISTORY_MS, `A2's chat with B lacks "${text}"`);
  }
  await again.A2.page.screenshot({ path: join(artifacts, 'private-chat-restart-A2.png') });

  const holders = [again.A, again.B].map((node) => ({ node, before: announcedBefore[node.label] }));
  await noPrivateProviders(finder, holders, groupCid, privateCids);

  const deleted = await ask(again.B.page, 'delete_media', { messageId: messageIdOf(again.B.dataDir, photoCid), groupId: chatB });
  if (deleted !== null) fail(`B's delete_media answered ${JSON.stringify(deleted)}`);
  for (const node of [again.A, again.A2]) {
    await node.page
      .waitForFunction((cid) => !document.querySelector(`[data-media-tile="${cid}"]`), { timeout: DELETION_ARRIVES_MS }, photoCid)
      .catch(() => fail(`B's deleted photo stays on ${node.label}'s screen`));
  }
  await again.A.page.screenshot({ path: join(artifacts, 'private-chat-restart-A.png') });
});
