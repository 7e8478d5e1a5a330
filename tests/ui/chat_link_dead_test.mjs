#!/usr/bin/env node
// A request through a link that no longer works leaves nobody waiting for ever, and revoking a
// link keeps the request it brought, end to end: on the made LAN an inbox node and three real
// programs, A (Ana), B (Beto) and D (Dario), each driven by its own Chromium, sharing no group.
//   1. B asks A through A's single link; A sees the request, then revokes that link from "Mi
//      enlace": B's request stays on A's list.
//   2. D types the revoked link and presses "Empezar chat": D's chat waits, and D writes in it.
//      A accepts B's request: B's chat turns active.
//   3. D opens its waiting chat again; A asks D back through D's link and writes in the chat
//      that opens. Neither touches the page after that: within a few inbox reads both screens
//      show the same chat, so whichever waiting chat gave way took its screen to the chat that
//      stays, where it shows what its person wrote while waiting, and what that person types next
//      reaches the other. A and D list one active chat, the same on both sides, and both screens
//      show what D wrote while waiting and what A wrote, each once and in the order written.
//   4. D hands out a link and revokes it; B types it and asks: B's chat waits. D gives B a new
//      link: B's review offers "Empezar chat" again (not "Abrir el chat"), B asks, D sees the
//      request and accepts it, and B and D are in one active chat.
// The times each step took are printed; screenshots are saved.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import {
  chatsWith,
  expectBothOnOneChat,
  expectEachOnce,
  expectOneActiveChat,
  openChat,
  openChatId,
  openChatsScreen,
  openListedChat,
  reviewLink,
  revokeLink,
  runOnInboxLan,
  shownLink,
  startFromReview,
  startOnLan,
  writeInOpenChat,
} from './pchat_steps.mjs';
import { expectMessage, onboard, send, waitFor } from './two_nodes.mjs';

// A request reaches its owner at the owner's next inbox read (every 45 s); the answer reaches
// the asker at the asker's next.
const REQUEST_ARRIVES_MS = 120000;
const ACCEPT_ARRIVES_MS = 120000;
// A request crossing a waiting one: a read on each side, and one more when the chat that stays
// is the one whose request has to go again.
const ONE_CHAT_MS = 240000;
// How long the revoked link's request is watched on A's list after the revocation.
const REQUEST_STAYS_MS = 5000;
// A message reaches the other side once both list the chat.
const MESSAGE_ARRIVES_MS = 30000;
const WRITTEN_BY_D = ['¿Sigues ahí, Ana?', 'Te escribo por si acaso'];
const WRITTEN_BY_A = ['Hola, Dario'];
const TYPED_ONCE_MOVED = 'Ya te veo aquí';

const cardsFrom = (node, name) =>
  node.page.$$eval('[data-screen=chats] [data-request-id]', (cards, name) => cards.filter((card) => card.querySelector('.name')?.textContent === name).map((card) => card.dataset.requestId), name);

async function requestShows(owner, name, since) {
  await openChatsScreen(owner);
  const card = await owner.page
    .waitForFunction((name) => [...document.querySelectorAll('[data-screen=chats] [data-request-id]')].find((card) => card.querySelector('.name')?.textContent === name)?.dataset.requestId, { timeout: REQUEST_ARRIVES_MS }, name)
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`${owner.label} never showed ${name}'s request`));
  console.log(`${name}'s request showed on ${owner.label} ${((Date.now() - since) / 1000).toFixed(1)} s after it went out`);
  return card;
}

async function accept(owner, requestId) {
  await owner.page.click(`[data-request-id="${requestId}"] [data-action=accept-request]`);
  await waitFor(owner.page, `[data-screen=chats] [data-chat-id="${requestId}"]`, `${owner.label} does not list the accepted chat`);
  return Date.now();
}

// `asker`'s chat with `name` is listed, waiting.
async function expectWaiting(asker, name) {
  const listed = await chatsWith(asker, name);
  if (listed.length !== 1 || listed[0].state !== 'waiting') fail(`${asker.label} lists ${JSON.stringify(listed)} with ${name}, not one waiting chat`);
  return listed[0].id;
}

async function activeWithin(node, chatId, within, since, what) {
  await openChatsScreen(node);
  await waitFor(node.page, `[data-screen=chats] [data-chat-id="${chatId}"][data-state=active]`, `${node.label} never listed ${what} as active`, within);
  console.log(`${what} is active on ${node.label} ${((Date.now() - since) / 1000).toFixed(1)} s after the accept`);
}

runOnInboxLan('chat-link-dead', [], async (lan) => {
  const { artifacts } = lan;
  const a = await startOnLan(lan, 'A');
  const b = await startOnLan(lan, 'B');
  const d = await startOnLan(lan, 'D');
  await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(d, 'Dario')]);

  // 1. B's request through A's link stays on A's list when A revokes the link.
  const deadLink = await shownLink(a);
  if ((await reviewLink(b, deadLink, 'Ana')) !== 'start-chat') fail("B's review of A's link offers no \"Empezar chat\"");
  const bAsked = await startFromReview(b);
  const fromB = await requestShows(a, 'Beto', bAsked);
  await revokeLink(a, deadLink);
  await openChatsScreen(a);
  for (const until = Date.now() + REQUEST_STAYS_MS; Date.now() < until;) {
    if (!(await cardsFrom(a, 'Beto')).includes(fromB)) fail("B's request left A's list with the revocation of the link it came through");
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  console.log(`A revoked the link; B's request stays on A's list (watched ${REQUEST_STAYS_MS / 1000} s)`);

  // 2. D asks through the revoked link and waits; A accepts B's request.
  if ((await reviewLink(d, deadLink, 'Ana')) !== 'start-chat') fail("D's review of A's revoked link offers no \"Empezar chat\"");
  await startFromReview(d);
  await writeInOpenChat(d, WRITTEN_BY_D);
  const deadChat = await expectWaiting(d, 'Ana');
  const bAccepted = await accept(a, fromB);
  await activeWithin(b, fromB, ACCEPT_ARRIVES_MS, bAccepted, "B's chat with A");

  // 3. A asks D back through D's link: one chat for both, on both screens.
  const linkOfD = await shownLink(d);
  await openListedChat(d, deadChat);
  if ((await reviewLink(a, linkOfD, 'Dario')) !== 'start-chat') fail("A's review of D's link offers no \"Empezar chat\"");
  const aAsked = await startFromReview(a);
  await writeInOpenChat(a, WRITTEN_BY_A);
  const aWaiting = await openChatId(a);
  const staying = await expectBothOnOneChat(a, d, ONE_CHAT_MS, aAsked);
  if (staying !== aWaiting && staying !== deadChat) fail(`both screens show ${staying}, neither waiting chat (${aWaiting}, ${deadChat})`);
  const [moved, stayed, writtenThere] = staying === aWaiting ? [d, a, WRITTEN_BY_D] : [a, d, WRITTEN_BY_A];
  await expectEachOnce(moved, writtenThere, MESSAGE_ARRIVES_MS);
  const typed = Date.now();
  await send(moved.page, TYPED_ONCE_MOVED);
  await expectMessage(stayed.page, TYPED_ONCE_MOVED, MESSAGE_ARRIVES_MS, `what ${moved.label} typed once moved never reached ${stayed.label}`);
  console.log(`${moved.label}'s waiting chat gave way and its screen moved to the chat that stays; what it typed there reached ${stayed.label} ${((Date.now() - typed) / 1000).toFixed(1)} s later`);
  const joined = await expectOneActiveChat(a, 'Dario', d, 'Ana', ONE_CHAT_MS, aAsked);
  if (joined !== staying) fail(`A and D list the chat ${joined}, not ${staying} that their screens showed`);
  console.log(`A and D share the chat ${joined.slice(0, 8)}; D's waiting chat was ${deadChat.slice(0, 8)}`);
  await openChat(a.page, 'A', joined);
  await openChat(d.page, 'D', joined);
  const opened = Date.now();
  for (const node of [a, d]) {
    await expectEachOnce(node, WRITTEN_BY_D, MESSAGE_ARRIVES_MS);
    await expectEachOnce(node, WRITTEN_BY_A, MESSAGE_ARRIVES_MS);
    await expectEachOnce(node, [TYPED_ONCE_MOVED], MESSAGE_ARRIVES_MS);
  }
  console.log(`both screens show what D wrote while waiting and what A wrote, once each, ${((Date.now() - opened) / 1000).toFixed(1)} s after the chat was opened`);
  await a.page.screenshot({ path: join(artifacts, 'chat-link-dead-A.png') });

  // 4. A new link of D's asks again for B's chat that waits on D's revoked one.
  const revokedOfD = await shownLink(d, { fresh: true });
  await revokeLink(d, revokedOfD);
  if ((await reviewLink(b, revokedOfD, 'Dario')) !== 'start-chat') fail("B's review of D's revoked link offers no \"Empezar chat\"");
  await startFromReview(b);
  const waitingOnD = await expectWaiting(b, 'Dario');
  const newOfD = await shownLink(d, { fresh: true });
  const offered = await reviewLink(b, newOfD, 'Dario');
  if (offered !== 'start-chat') fail(`B's review of D's new link offers "${offered}", not "Empezar chat", while B's chat waits`);
  const bAskedAgain = await startFromReview(b);
  const fromBAgain = await requestShows(d, 'Beto', bAskedAgain);
  if (fromBAgain !== waitingOnD) fail(`D's request card names the chat ${fromBAgain}, not B's waiting ${waitingOnD}`);
  const dAccepted = await accept(d, fromBAgain);
  await expectOneActiveChat(b, 'Dario', d, 'Beto', ACCEPT_ARRIVES_MS, dAccepted);
  await d.page.screenshot({ path: join(artifacts, 'chat-link-dead-D.png') });
  await b.page.screenshot({ path: join(artifacts, 'chat-link-dead-B.png') });
});
