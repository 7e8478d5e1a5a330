#!/usr/bin/env node
// Two people who swap chat links face to face and both press "Empezar chat" within a second end
// in one active chat, end to end: on the made LAN an inbox node and two real programs, A (Ana)
// and B (Beto), each driven by its own Chromium, sharing no group. Each shows the single link of
// "Mi enlace", each types the other's into "Añadir por enlace" and sees the other's name in the
// review; both press "Empezar chat" at once, so that each request goes out before the other
// arrives. Within a few inbox reads both list exactly one chat with the other, the same one,
// active, and a message goes each way in it. The times are printed; screenshots are saved.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { expectOneActiveChat, openChat, reviewLink, runOnInboxLan, shownLink, startFromReview, startOnLan } from './pchat_steps.mjs';
import { expectMessage, onboardBoth, send } from './two_nodes.mjs';

// Each request reaches the other at its next inbox read (every 45 s), the answer that settles
// the crossing at the read after; a second round when the chat that stays is the other's.
const ONE_CHAT_MS = 240000;
const MESSAGE_ARRIVES_MS = 30000;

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

  const chatId = await expectOneActiveChat(a, 'Beto', b, 'Ana', ONE_CHAT_MS, pressed);
  await openChat(a.page, 'A', chatId);
  await openChat(b.page, 'B', chatId);
  await send(a.page, 'Hola, Beto');
  await expectMessage(b.page, 'Hola, Beto', MESSAGE_ARRIVES_MS, "A's message never reached B");
  await send(b.page, '¡Hola, Ana!');
  await expectMessage(a.page, '¡Hola, Ana!', MESSAGE_ARRIVES_MS, "B's answer never reached A");
  await a.page.screenshot({ path: join(artifacts, 'chat-link-swap-A.png') });
  await b.page.screenshot({ path: join(artifacts, 'chat-link-swap-B.png') });
});
