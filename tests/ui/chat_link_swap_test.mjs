#!/usr/bin/env node
// Two people who swap chat links face to face and both press "Empezar chat" within a second end
// in one active chat, end to end: on the made LAN an inbox node and two real programs, A (Ana)
// and B (Beto), each driven by its own Chromium, sharing no group. Each shows the single link of
// "Mi enlace", each types the other's into "Añadir por enlace" and sees the other's name in the
// review; both press "Empezar chat" at once, so that each request goes out before the other
// arrives, and each writes at once in the chat that opened (A twice, B once). Within a few inbox
// reads both list exactly one chat with the other, the same one, active; whichever of the two
// waiting chats gave way, both screens show the three messages written while waiting, each once
// and each person's in the order written; and a message goes each way in it. The times are
// printed; screenshots are saved.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { expectEachOnce, expectOneActiveChat, openChat, reviewLink, runOnInboxLan, shownLink, startFromReview, startOnLan, writeInOpenChat } from './pchat_steps.mjs';
import { expectMessage, onboardBoth, send } from './two_nodes.mjs';

// Each request reaches the other at its next inbox read (every 45 s), the answer that settles
// the crossing at the read after; a second round when the chat that stays is the other's.
const ONE_CHAT_MS = 240000;
const MESSAGE_ARRIVES_MS = 30000;
const WRITTEN_BY_A = ['Hola, Beto', '¿Me lees?'];
const WRITTEN_BY_B = ['¡Hola, Ana!'];

runOnInboxLan('chat-link-swap', [], async (lan) => {
  const { artifacts } = lan;
  const a = await startOnLan(lan, 'A');
  const b = await startOnLan(lan, 'B');
  await onboardBoth(a, b);

  const [linkOfA, linkOfB] = [await shownLink(a), await shownLink(b)];
  const [onA, onB] = [await reviewLink(a, linkOfB, 'Beto'), await reviewLink(b, linkOfA, 'Ana')];
  if (onA !== 'start-chat' || onB !== 'start-chat') fail(`the reviews offer ${onA} on A and ${onB} on B`);
  const pressed = Date.now();
  const [sentA, sentB] = await Promise.all([startFromReview(a), startFromReview(b)]);
  console.log(`both requests went out, ${Math.abs(sentA - sentB)} ms apart`);
  await Promise.all([writeInOpenChat(a, WRITTEN_BY_A), writeInOpenChat(b, WRITTEN_BY_B)]);

  const chatId = await expectOneActiveChat(a, 'Beto', b, 'Ana', ONE_CHAT_MS, pressed);
  await openChat(a.page, 'A', chatId);
  await openChat(b.page, 'B', chatId);
  const joined = Date.now();
  for (const node of [a, b]) {
    await expectEachOnce(node, WRITTEN_BY_A, MESSAGE_ARRIVES_MS);
    await expectEachOnce(node, WRITTEN_BY_B, MESSAGE_ARRIVES_MS);
  }
  console.log(`both screens show the ${WRITTEN_BY_A.length + WRITTEN_BY_B.length} messages written while waiting, once each, ${((Date.now() - joined) / 1000).toFixed(1)} s after the chat was opened`);
  await send(a.page, 'Ya estamos, Beto');
  await expectMessage(b.page, 'Ya estamos, Beto', MESSAGE_ARRIVES_MS, "A's message never reached B");
  await send(b.page, '¡Por fin, Ana!');
  await expectMessage(a.page, '¡Por fin, Ana!', MESSAGE_ARRIVES_MS, "B's answer never reached A");
  await a.page.screenshot({ path: join(artifacts, 'chat-link-swap-A.png') });
  await b.page.screenshot({ path: join(artifacts, 'chat-link-swap-B.png') });
});
