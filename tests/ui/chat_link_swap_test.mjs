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
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { prepareDataRoot, startInboxNode } from './inbox_node_program.mjs';
import { LAN_IP, expectOneActiveChat, openChat, reviewLink, shownLink, startFromReview } from './pchat_steps.mjs';
import { expectMessage, failOnProblems, onboardBoth, send, startNode, stopNodes, twoNodeSetup } from './two_nodes.mjs';

// Each request reaches the other at its next inbox read (every 45 s), the answer that settles
// the crossing at the read after; a second round when the chat that stays is the other's.
const ONE_CHAT_MS = 240000;
const MESSAGE_ARRIVES_MS = 30000;

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup();
  const work = mkdtempSync(join(tmpdir(), 'corvetail-chat-link-swap-'));
  const problems = [];
  const nodes = [];
  let inbox;
  try {
    mkdirSync(join(work, 'node'));
    inbox = startInboxNode(join(work, 'node'), LAN_IP);
    const [, peerId] = await inbox.line(/^peer id: (\S+)$/, 'peer id');
    const [, tcpPort] = await inbox.line(new RegExp(`^listening on /ip4/${LAN_IP.replaceAll('.', '\\.')}/tcp/(\\d+)/p2p/`), 'TCP address');
    const [, httpUrl] = await inbox.line(/^http listening on (http:\/\/\S+)$/, 'HTTP address');
    const bootstrap = `/ip4/${LAN_IP}/tcp/${tcpPort}/p2p/${peerId}`;

    const a = await startNode('A', puppeteer, chromium, nodes, problems, prepareDataRoot(work, 'a', bootstrap, httpUrl));
    const b = await startNode('B', puppeteer, chromium, nodes, problems, prepareDataRoot(work, 'b', bootstrap, httpUrl));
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
    await failOnProblems(nodes, problems);
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts, 'chat-link-swap');
    inbox?.child.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
