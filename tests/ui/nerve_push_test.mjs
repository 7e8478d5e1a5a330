#!/usr/bin/env node
// A group message archived on a Nerve node, end to end: on the made LAN (10.77.0.1, given by
// tests/isolated_network.sh --lan) an archiving inbox node, named in A's "nerve_nodes.txt" and
// A's bootstrap list, and one real program, A, driven by Chromium. The node's "/health" says it
// serves the store protocol ("store": 1). A creates a group, turns its own Nerve role on in
// Ajustes and sees the figures its program answers, and writes while nftables drops every
// packet to the node, so that the message waits in A's Nerve outbox, where sqlite3 reads its
// envelope; once the node is reachable again the outbox pushes it over "/crvt3/store/1.0.0": the
// node keeps exactly those bytes, and no POST reached it. With the store port alone refused, A's
// next message goes by HTTP. Both leave A's outbox. Screenshots are saved.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, walkOnboarding } from './harness.mjs';
import { INBOX_LAN_PAUSES, prepareDataRoot, startInboxNode } from './inbox_node_program.mjs';
import { turnNerveOnInAjustes } from './roles_steps.mjs';
import { run } from './media_steps.mjs';
import { LAN_IP } from './pchat_steps.mjs';
import { createGroup, failOnProblems, logOf, send, startNode, stopNodes, twoNodeSetup, waitFor } from './two_nodes.mjs';

const CONNECTED_MS = 30000;
// A push that cannot reach the node: a store call gives up after 20 s; a dial after 10 s, and
// its HTTP attempt after 10 s more.
const FAILED_PUSH_MS = 40000;
// The outbox's first pass comes 45 s after the start, then one every 60 s; A's come every 5 s
// (app/runtime/loop_pauses.hpp), so its pushes follow each other as fast as they fail.
const OUTBOX_PAUSES = 'nerve_outbox.first=5,nerve_outbox.pause=5';
const OUTBOX_PASS_MS = 150000;
// The push on the connection the refusal breaks fails; the outbox's next pass dials afresh.
const HTTP_PUSH_MS = 150000;
const TABLE = 'nerve_push_test';

const nft = (...commands) => {
  for (const command of commands) execFileSync('nft', command.split(' '), { stdio: 'inherit' });
};
const dropPorts = (...ports) => nft(`flush chain inet ${TABLE} input`, ...ports.map((port) => `add rule inet ${TABLE} input tcp dport ${port} drop`));
const refusePort = (port) => nft(`flush chain inet ${TABLE} input`, `add rule inet ${TABLE} input tcp dport ${port} reject with tcp reset`);

// A's Nerve outbox rows: key and envelope. Its own messages' keys have no prefix ("card:"…).
function outboxRows(dataDir) {
  const out = run('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), "SELECT msg_id || '|' || hex(envelope) FROM nerve_outbox"]);
  return out
    .split('\n')
    .filter(Boolean)
    .map((row) => {
      const [key, hex] = row.split('|');
      return { key, envelope: Buffer.from(hex, 'hex') };
    });
}
const messageRows = (dataDir) => outboxRows(dataDir).filter(({ key }) => !key.includes(':'));

// Polls `holds` until it gives something other than null, false or an empty list.
async function poll(holds, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = holds();
    if (found && found.length !== 0) return found;
    if (Date.now() > deadline) fail(`no ${what} within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The node's own line of an envelope kept, by the SHA-256 of its bytes and the carrier.
const keptLine = (node, hash, carrier) => node.until((lines) => lines.includes(`envelope kept: ${hash} (${carrier})`), OUTBOX_PASS_MS, `envelope ${hash} kept over ${carrier}`);

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['sqlite3', 'nft']);
  const work = mkdtempSync(join(tmpdir(), 'corvetail-nerve-push-'));
  const problems = [];
  const nodes = [];
  let inbox;
  try {
    nft(`add table inet ${TABLE}`, `add chain inet ${TABLE} input { type filter hook input priority 0 ; policy accept ; }`);
    mkdirSync(join(work, 'node'));
    const archive = join(work, 'node', 'archive');
    inbox = startInboxNode(join(work, 'node'), LAN_IP, ['--archive', archive]);
    const [, peerId] = await inbox.line(/^peer id: (\S+)$/, 'peer id');
    const [, tcpPort] = await inbox.line(new RegExp(`^listening on /ip4/${LAN_IP.replaceAll('.', '\\.')}/tcp/(\\d+)/p2p/`), 'TCP address');
    const [, httpUrl, httpPort] = await inbox.line(/^http listening on (http:\/\/\S+:(\d+))$/, 'HTTP address');
    const health = await (await fetch(`${httpUrl}/health`)).json();
    if (health.store !== 1 || health.peer_id !== peerId) fail(`the node's health reads ${JSON.stringify(health)}`);

    const place = prepareDataRoot(work, 'a', `/ip4/${LAN_IP}/tcp/${tcpPort}/p2p/${peerId}`, httpUrl);
    place.env.SPDLOG_LEVEL = 'corvetail=debug,libp2p=info';
    place.env.CORVETAIL_PAUSES = `${INBOX_LAN_PAUSES},${OUTBOX_PAUSES}`;
    const a = await startNode('A', puppeteer, chromium, nodes, problems, place);
    // A's own swarm reaches the node first: its identify tells A where the store protocol is.
    await inbox.until((lines) => lines.map((text) => text.match(/^connected: (\S+) at /)).find(Boolean), CONNECTED_MS, "A's connection");
    await walkOnboarding(a.page, 'Ana');
    await waitFor(a.page, '[data-screen=explorar]', 'A never reached Explorar');
    await createGroup(a.page, 'Archivo');
    // The group's card and archive registration are pushed first; they leave before the test's
    // message is written, so that every push the test watches is the message's.
    await poll(() => outboxRows(a.dataDir).length === 0, OUTBOX_PASS_MS, "empty Nerve outbox on A after the group's creation");
    // A archives for the network too; its own messages still go to the node named for it.
    await a.page.click('button[title=Ajustes]');
    await waitFor(a.page, '[data-screen=ajustes]', 'Ajustes never opened');
    await turnNerveOnInAjustes(a.page);
    await a.page.screenshot({ path: join(artifacts, 'nerve-push-A-ajustes.png') });
    await a.page.click('[data-action=close-settings]');

    // Nothing reaches the node: the message stays in A's outbox.
    dropPorts(tcpPort, httpPort);
    await send(a.page, 'Para el archivo');
    const [first] = await poll(() => messageRows(a.dataDir), FAILED_PUSH_MS, "row of A's message in its Nerve outbox");
    // The push ends in A's log: the store call timed out on a connection still open, or found no
    // path and the HTTP attempt failed too.
    await poll(() => /\[NERVE-PUSH\] .*(por P2P: |Failed to push to )/.test(logOf(a.dataDir)), FAILED_PUSH_MS, "failed push in A's log");
    dropPorts();
    const firstHash = sha256(first.envelope);
    await keptLine(inbox, firstHash, 'p2p');
    const kept = readFileSync(join(archive, firstHash));
    if (!kept.equals(first.envelope)) fail(`the node keeps ${kept.length} bytes, not the ${first.envelope.length} of A's envelope`);
    await poll(() => outboxRows(a.dataDir).length === 0, OUTBOX_PASS_MS, "confirmed message leaving A's outbox");
    const posted = inbox.lines.filter((line) => line.endsWith('(http)'));
    if (posted.length > 0) fail(`the node was pushed by HTTP: ${posted.join('; ')}`);
    console.log(`A's message ${first.key} went over the store protocol and the node keeps its ${kept.length} bytes`);

    // The store port refused from now on. A silent drop would not do: the store client's
    // connection to the node is still open, a call on it would time out, and a push that timed
    // out is not repeated over HTTP. A refused one finds no path and goes by HTTP.
    refusePort(tcpPort);
    await send(a.page, 'Por HTTP esta vez');
    const [second] = await poll(() => messageRows(a.dataDir), FAILED_PUSH_MS, "row of A's second message");
    await inbox.until((lines) => lines.includes(`envelope kept: ${sha256(second.envelope)} (http)`), HTTP_PUSH_MS, "A's second message kept over HTTP");
    await poll(() => outboxRows(a.dataDir).length === 0, HTTP_PUSH_MS, "second message leaving A's outbox");
    if (!existsSync(join(archive, sha256(second.envelope)))) fail("the node keeps no file of A's second message");
    console.log(`A's message ${second.key} went by HTTP with the store port refused`);

    await a.page.screenshot({ path: join(artifacts, 'nerve-push-A.png') });
    await failOnProblems(nodes, problems);
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts, 'nerve-push');
    inbox?.child.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
