#!/usr/bin/env node
// A member reached only through another member loses the group with the creator's deletion while
// the group stays open on his screen: four real programs on the made LAN, no Nerve node. Sara (S),
// Rosa (R) and Marta (M) run on the LAN's near end; Nora (N) runs with her browser in a namespace
// of her own across the LAN's veth pair, where the test's nftables table refuses TCP and the UDP
// of Sara's and Rosa's programs, so that her program meets Marta's alone (over QUIC, which leaves
// from a program's listening port). Sara makes "Lejana" and invites the three from invitation
// files; Nora also has "Otra" of her own.
//   1. Sara writes 6 texts in Lejana: they reach Nora's screen live, through Marta's program.
//   2. Nora opens Otra and, at once, Lejana again, as a person looks elsewhere for a moment: her
//      program leaves Lejana's topic and joins it again, and gossip keeps the two programs out of
//      each other's mesh there for a while.
//   3. Sara holds "Borrar" at once: Rosa and Marta lose Lejana from their screens; within GONE_MS
//      Nora's screen leaves it and her program's store holds neither the group nor its texts.
// Nora's program never lists Sara's or Rosa's connected. The times are printed: from Sara's hold
// to Nora's screen and store losing the group.
// Needs root for the namespace (tests/isolated_network.sh --lan).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { lists, shows, untilGone } from './group_gone_steps.mjs';
import { heldTexts } from './history_steps.mjs';
import { farPlace } from './media_steps.mjs';
import { connectedTo, holdInGroup, invite, makeGroup, openGroup, startPeople } from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { expectMessage, runPrograms, send } from './two_nodes.mjs';

const GROUP = 'Lejana';
const TEXTS = 6;
// A deletion heard on the topic counts at once.
const DELETED_MS = 5000;
// "Within seconds" on a loaded machine.
const GONE_MS = 10000;
// How long "Borrar" must be held before it acts, and how long roads_steps.mjs holds it.
const ACTS_MS = 1200;
const HOLD_MS = 1600;
// Two of gossip's heartbeats and some room.
const JOINED_MS = 3000;
const NAMESPACE = `cvt-${process.pid}-n`;
const TABLE = 'deleted_through_member';
const NEAR = '10.77.0.1';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const inNorasNamespace = (...args) => execFileSync('ip', ['netns', 'exec', NAMESPACE, 'nft', ...args], { stdio: 'inherit' });

// The UDP ports a program listens on, as its node info lists them.
async function udpPorts(node) {
  const { listeners } = await pageIpc(node.page, 'get_node_info');
  const ports = new Set();
  for (const address of listeners ?? []) {
    const found = /\/udp\/(\d+)/.exec(address);
    if (found) ports.add(Number(found[1]));
  }
  if (ports.size === 0) fail(`${node.label} lists no UDP port: ${JSON.stringify(listeners)}`);
  return [...ports];
}

// Nora's end of the LAN: TCP refused both ways, and the UDP of `apart`'s programs dropped both
// ways; the LAN's broadcasts and multicast pass, so her program still hears of theirs.
async function keepApart(apart) {
  const ports = (await Promise.all(apart.map(udpPorts))).flat().join(', ');
  inNorasNamespace('add', 'table', 'inet', TABLE);
  for (const [chain, hook, side, peer, port] of [
    ['in', 'input', 'iifname', 'saddr', 'sport'],
    ['out', 'output', 'oifname', 'daddr', 'dport'],
  ]) {
    inNorasNamespace('add', 'chain', 'inet', TABLE, chain, `{ type filter hook ${hook} priority 0 ; policy accept ; }`);
    inNorasNamespace('add', 'rule', 'inet', TABLE, chain, side, 'lan1', 'meta', 'l4proto', 'tcp', 'reject', 'with', 'tcp', 'reset');
    inNorasNamespace('add', 'rule', 'inet', TABLE, chain, side, 'lan1', 'ip', peer, NEAR, 'udp', port, `{ ${ports} }`, 'drop');
  }
}

// Fails when `node`'s program lists any of `others` connected.
async function meetsNone(node, others, when) {
  const listed = JSON.stringify((await pageIpc(node.page, 'get_peers').catch(() => [])) ?? []);
  const met = others.filter((other) => listed.includes(other.peerId));
  if (met.length > 0) fail(`${node.label}'s program lists ${met.map((other) => other.label).join(', ')} connected ${when}`);
}

runPrograms('deleted-through-member', ['ip', 'nft'], async (run) => {
  const far = farPlace(run, NAMESPACE, null);
  const files = mkdtempSync(join(tmpdir(), 'corvetail-deleted-through-member-'));
  run.atEnd.push(() => rmSync(files, { recursive: true, force: true }));
  const { S: sara, R: rosa, M: marta } = await startPeople(run, { S: 'Sara', R: 'Rosa', M: 'Marta' });
  await keepApart([sara, rosa]);
  const { N: nora } = await startPeople(run, { N: 'Nora' }, () => far);

  await makeGroup(nora, 'Otra');
  const lejana = await makeGroup(sara, GROUP);
  for (const member of [rosa, marta, nora]) await invite(sara, member, [lejana], files);
  await connectedTo(nora, [marta]);
  for (const node of [rosa, marta, nora]) await openGroup(node, GROUP);
  // A program that just opened a group joins its mesh at the next heartbeats; a text forwarded
  // before reaches it only by asking, which this test is not about.
  await pause(JOINED_MS);
  for (let n = 1; n <= TEXTS; n++) await send(sara.page, `desde lejos ${n}`);
  for (let n = 1; n <= TEXTS; n++) {
    await expectMessage(nora.page, `desde lejos ${n}`, STEP_TIMEOUT_MS, `N never reads Sara's text ${n} through Marta's program`);
  }
  if ((await heldTexts(nora.page, lejana, 'desde lejos ')).length !== TEXTS) fail(`N's program does not hold Sara's ${TEXTS} texts`);
  await meetsNone(nora, [sara, rosa], "while Sara's texts reach her");

  await openGroup(nora, 'Otra');
  await openGroup(nora, GROUP);
  // Watched from the start of Sara's hold, whose program publishes the deletion once it acts.
  const within = HOLD_MS + GONE_MS;
  const screenGone = untilGone(
    () => shows(nora, GROUP),
    within,
    `N's screen still shows ${GROUP} ${GONE_MS / 1000} s after Sara's hold on "Borrar" ended`,
  );
  const storeGone = untilGone(
    async () => (await lists(nora, lejana)) || (await heldTexts(nora.page, lejana)).length > 0,
    within,
    `N's program still holds ${GROUP} or its texts ${GONE_MS / 1000} s after Sara's hold on "Borrar" ended`,
  );
  const deleting = (async () => {
    await holdInGroup(sara, 'Borrar', GROUP);
    for (const node of [rosa, marta]) {
      await node.page
        .waitForFunction((name) => document.querySelector('[data-screen=group] h1')?.textContent !== name, { timeout: DELETED_MS }, GROUP)
        .catch(() => fail(`${node.label}'s screen still shows ${GROUP} ${DELETED_MS} ms after Sara deleted it`));
    }
  })();
  const [fromScreen, fromStore] = await Promise.all([screenGone, storeGone, deleting]);
  console.log(`N lost ${GROUP} from her screen ${fromScreen} ms and from her store ${fromStore} ms after Sara began holding "Borrar", which acts once held ${ACTS_MS} ms`);
  await meetsNone(nora, [sara, rosa], 'at the end');
  await nora.page.screenshot({ path: join(run.artifacts, 'deleted-through-member-N-gone.png') });
});
