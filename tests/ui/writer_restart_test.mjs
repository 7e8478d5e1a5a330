#!/usr/bin/env node
// A writer killed and started again: two real programs on one LAN (10.77.0.1, given by
// tests/isolated_network.sh --lan), where nftables refuses TCP so that they meet over QUIC, as the
// connection their pruning keeps often is. A creates a group, B joins and both write in it; B's
// program is killed (SIGKILL, as a crash or a forced quit leaves it) and A holds its dead QUIC
// connection on, since nothing tells it of the death. B's program starts again on its data folder
// and, once connected, writes 20 messages in the group without opening it (so it has announced no
// topic to A): within 15 s A holds every one of them.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, both programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, interfaceAddress, startBackend, waitForSplashToLeave, watchPage } from './harness.mjs';
import { LAN_IP } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { createGroup, expectMessage, joinWith, onboardBoth, send, startNode, stopNodes, twoNodeSetup } from './two_nodes.mjs';

const GROUP_NAME = 'Después del apagón';
const WRITTEN = 20;
// "Within seconds", with room for a loaded machine: gossip carries a message in milliseconds.
const ARRIVAL_MS = 15000;
const RECONNECT_MS = 60000;
const TABLE = 'writer_restart_test';

const writtenText = (n) => `de vuelta ${String(n).padStart(2, '0')}`;

const nft = (...commands) => {
  for (const command of commands) execFileSync('nft', command.split(' '), { stdio: 'inherit' });
};

// Polls until `peerId` is among the connected peers of `page`'s program; fails with `what`.
async function connectedTo(page, peerId, what) {
  const until = Date.now() + RECONNECT_MS;
  while (Date.now() < until) {
    const peers = await pageIpc(page, 'get_peers').catch(() => []);
    if (peers.some((peer) => JSON.stringify(peer).includes(peerId))) return;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  fail(what);
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['nft']);
  const problems = [];
  const nodes = [];
  let passed = false;
  try {
    nft(
      `add table inet ${TABLE}`,
      `add chain inet ${TABLE} input { type filter hook input priority 0 ; policy accept ; }`,
      `add rule inet ${TABLE} input ip daddr ${LAN_IP} meta l4proto tcp reject with tcp reset`,
    );
    const a = await startNode('A', puppeteer, chromium, nodes, problems);
    const b = await startNode('B', puppeteer, chromium, nodes, problems);
    await onboardBoth(a, b);
    const invitation = await createGroup(a.page, GROUP_NAME);
    await joinWith(b.page, invitation);
    await send(a.page, 'Hola desde A');
    await expectMessage(b.page, 'Hola desde A', STEP_TIMEOUT_MS, "A's first message never reached B");
    await send(b.page, 'Aquí B, antes del apagón');
    await expectMessage(a.page, 'Aquí B, antes del apagón', STEP_TIMEOUT_MS, "B's message before the kill never reached A");
    const groupId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
    const aPeer = (await pageIpc(a.page, 'get_node_info')).peer_id;

    await b.browser.close();
    b.browser = null;
    const killed = new Promise((resolve) => b.backend.once('exit', resolve));
    b.backend.kill('SIGKILL');
    await killed;
    console.log('B killed');

    b.backend = startBackend(b.dataDir);
    const address = await interfaceAddress(b.backend).catch((error) => fail(`B after its restart: ${error.message}`));
    b.browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--window-size=1100,700'],
      defaultViewport: { width: 1100, height: 700 },
    });
    b.page = await b.browser.newPage();
    watchPage(b.page, problems);
    await b.page.goto(address);
    await waitForSplashToLeave(b.page);
    await b.page
      .waitForSelector(`[data-screen=explorar] button${byText(GROUP_NAME)}`, { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail('after its restart B does not list the group'));
    // The restarted program's own list: only a connection it opened itself puts A there.
    await connectedTo(b.page, aPeer, 'the restarted B never connected to A');
    console.log('B started again and connected');

    for (let n = 1; n <= WRITTEN; n++) await pageIpc(b.page, 'send_message', { groupId, text: writtenText(n), replyToId: null });
    const written = Date.now();
    let held = [];
    while (Date.now() - written < ARRIVAL_MS) {
      const messages = await pageIpc(a.page, 'get_messages', { groupId, limit: 1000 });
      held = messages.map((message) => message.text).filter((text) => text.startsWith('de vuelta '));
      if (held.length === WRITTEN) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    if (held.length !== WRITTEN) {
      fail(`${ARRIVAL_MS / 1000} s after the restarted B wrote ${WRITTEN} messages, A holds ${held.length} of them`);
    }
    console.log(`A held all ${WRITTEN} of the restarted B's messages ${Date.now() - written} ms after they were written`);
    await expectMessage(a.page, writtenText(WRITTEN), STEP_TIMEOUT_MS, "A's screen never showed B's last message");
    await a.page.screenshot({ path: join(artifacts, 'writer-restart-A.png') });
    if (problems.length > 0) fail(problems.join('\n'));
    passed = true;
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts, passed ? null : 'writer-restart');
  }
}

main().catch((error) => {
  console.error(error.stack ?? String(error));
  process.exit(1);
});
