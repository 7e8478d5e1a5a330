#!/usr/bin/env node
// A member whose link drops with the group open gets what it missed once it is back, without
// opening the group again: three real programs on one LAN, no Nerve node. Sara writes, Marta and
// Rosa joined from her invitation and never write; Rosa's program and browser run in a namespace
// of their own across the LAN's veth pair. With the group open on Marta's and Rosa's programs,
// Sara writes 1,500 texts from 12 callers; once Rosa holds about 200 of them the test's own
// nftables rule in her namespace cuts her off both ways. Marta, online throughout, takes every
// send, so Sara's program counts each out through her and nothing of Sara's own sending heals
// Rosa: only Rosa's program asking does. The link comes back 10 s after the cut (first scene) and
// 45 s after the first send (second scene, in a second group); what went over the connections the
// cut ended is lost with them, and the programs connect again on their own schedule: within
// seconds of that Rosa holds every text once. What she holds, and when, is printed for each scene.
// Needs root for the namespace (tests/isolated_network.sh --lan).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { farPlace, run as runTool } from './media_steps.mjs';
import { connectedTo, createGroupByIpc, invite, startPeople } from './roads_steps.mjs';
import { callerOf, ipc, pageIpc } from './roles_steps.mjs';
import { runPrograms } from './two_nodes.mjs';

const TEXTS = 1500;
const CALLERS = 12;
// Sara's burst is spread over this long, so that the cut lands in its middle.
const BURST_MS = 8000;
const CUT_AT = 200;
const SCENES = [
  { name: 'Corte 1', back: ({ cut }) => cut + 10000, when: '10 s after the cut' },
  { name: 'Corte 2', back: ({ started }) => started + 45000, when: "45 s after Sara's first send" },
];
// "Within seconds" on a loaded machine, from Rosa's program connected again to Rosa holding every
// text; and from the link back to the programs connected again, which the LAN's announcements
// bring about every 5 s once they leave both ends (a dial the cut refused must not hold the next
// one back for a minute).
const WHOLE_MS = 20000;
const RECONNECT_MS = 20000;
const NAMES = { S: 'Sara', M: 'Marta', R: 'Rosa' };
const NAMESPACE = `cvt-${process.pid}-r`;
const TABLE = 'link_cut';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const textOf = (scene, n) => `corte${scene + 1} texto ${String(n).padStart(4, '0')}`;
const inRosasNamespace = (...args) => execFileSync('ip', ['netns', 'exec', NAMESPACE, 'nft', ...args], { stdio: 'inherit' });

// Rosa's end of the LAN, as the test's own nftables table there shapes it. The programs meet over
// TCP there (QUIC is refused, as on a network that passes no UDP but its broadcasts), so that a
// cut ends the connections it carried, as a link that goes down ends them: what Rosa's program
// sends fails at once, and nothing reaches it. When the link comes back, a burst buffered on the
// old connections is lost with them, and only what Rosa's program asks for, over connections made
// anew, heals it. Her program still talks to her browser meanwhile.
const ROSAS_END = { in: 'iifname', out: 'oifname' };
// The table holds `rules` alone, each for both ways unless it begins with `in` or `out`.
function shape(...rules) {
  inRosasNamespace('flush', 'table', 'inet', TABLE);
  for (const [chain, side] of Object.entries(ROSAS_END)) {
    for (const rule of rules) {
      const [way, rest] = rule.startsWith('in ') || rule.startsWith('out ') ? rule.split(/ (.*)/s) : [chain, rule];
      if (way === chain) inRosasNamespace('add', 'rule', 'inet', TABLE, chain, side, 'lan1', ...rest.split(' '));
    }
  }
}
// The LAN's limited broadcast leaves each end by the LAN, as a machine's default route takes it
// on a real network (the namespaces have no default route).
function routeBroadcasts() {
  execFileSync('ip', ['route', 'add', '255.255.255.255/32', 'dev', 'lan0'], { stdio: 'inherit' });
  execFileSync('ip', ['-n', NAMESPACE, 'route', 'add', '255.255.255.255/32', 'dev', 'lan1'], { stdio: 'inherit' });
}
function makeRosasEnd() {
  routeBroadcasts();
  inRosasNamespace('add', 'table', 'inet', TABLE);
  for (const [chain, hook] of [['in', 'input'], ['out', 'output']]) {
    inRosasNamespace('add', 'chain', 'inet', TABLE, chain, `{ type filter hook ${hook} priority 0 ; policy accept ; }`);
  }
}
// UDP between the programs' own addresses is refused; the LAN's broadcasts and multicast pass.
const linkUp = () => shape('in ip daddr 10.77.0.2 meta l4proto udp drop', 'out ip daddr 10.77.0.1 meta l4proto udp drop');
const cut = () => shape('meta l4proto tcp reject with tcp reset', 'drop');

// How Rosa's store holds the scene's texts: how many of them, and how many rows of them beyond the
// first of each. Read beside the running program, as the store allows readers.
function rosaHolds(rosa, groupId, texts) {
  const rows = runTool('sqlite3', ['-separator', '\t', join(rosa.dataDir, 'db', 'corvetail.db'), `SELECT text, count(*) FROM messages WHERE group_id = '${groupId}' GROUP BY text`]);
  const wanted = new Set(texts);
  let distinct = 0;
  let twice = 0;
  for (const line of rows.split('\n').filter(Boolean)) {
    const [text, count] = line.split('\t');
    if (!wanted.has(text)) continue;
    distinct += 1;
    twice += Number(count) - 1;
  }
  return { distinct, twice };
}

// Sara's `texts`, CALLERS at once, spread over BURST_MS; each acknowledged.
async function burst(sara, groupId, texts) {
  const started = Date.now();
  let next = 0;
  const caller = async () => {
    for (let n = next++; n < texts.length; n = next++) {
      await pause(Math.max(started + (n * BURST_MS) / texts.length - Date.now(), 0));
      await ipc(sara.caller, 'send_message', { groupId, text: texts[n], replyToId: null }).catch((error) =>
        fail(`Sara's program refused "${texts[n]}": ${error.message}`),
      );
    }
  };
  await Promise.all(Array.from({ length: CALLERS }, caller));
  return Date.now() - started;
}

async function scene(people, index, groupId) {
  const { S: sara, M: marta, R: rosa } = people;
  const { name, back, when } = SCENES[index];
  const texts = Array.from({ length: TEXTS }, (_, n) => textOf(index, n + 1));
  for (const member of [marta, rosa]) await pageIpc(member.page, 'switch_group', { groupId });
  // Long enough for both to be on the group's topic, in Sara's mesh there.
  await pause(3000);

  const started = Date.now();
  const writing = burst(sara, groupId, texts);
  let held = rosaHolds(rosa, groupId, texts);
  while (held.distinct < CUT_AT) {
    if (Date.now() - started > 30000) fail(`${name}: Rosa never held ${CUT_AT} texts (${held.distinct} after 30 s)`);
    await pause(50);
    held = rosaHolds(rosa, groupId, texts);
  }
  cut();
  const times = { started, cut: Date.now() };
  const atCut = rosaHolds(rosa, groupId, texts).distinct;
  const wrote = await writing;
  const backAt = back(times);
  await pause(Math.max(backAt - Date.now(), 0));
  const atBack = rosaHolds(rosa, groupId, texts).distinct;
  linkUp();
  const cameBack = Date.now();
  const connectedAgain = await connectedAgainTo(rosa, [sara, marta], name);

  const seen = [];
  let last = -1;
  for (;;) {
    held = rosaHolds(rosa, groupId, texts);
    const ms = Date.now() - cameBack;
    if (held.distinct !== last) seen.push(`${(ms / 1000).toFixed(1)} s: ${held.distinct}`);
    last = held.distinct;
    if (held.distinct === TEXTS && held.twice === 0) break;
    if (Date.now() - connectedAgain.at > WHOLE_MS) {
      fail(`${name}: ${WHOLE_MS / 1000} s after Rosa's program was connected again (${connectedAgain.text}) Rosa holds ${held.distinct} of ${TEXTS} (${held.twice} twice), without opening the group again; she held ${atCut} at the cut and ${atBack} when the link came back ${when} (since then: ${seen.join(', ')})`);
    }
    await pause(250);
  }
  const wholeMs = Date.now() - cameBack;
  const martaHolds = (await ipc(marta.caller, 'get_messages', { groupId, limit: 5000 }).catch(() => [])) ?? [];
  console.log(
    `${name}: Sara wrote ${TEXTS} texts in ${wrote} ms from ${CALLERS} callers; Rosa held ${atCut} at the cut ` +
      `(${((times.cut - started) / 1000).toFixed(1)} s after the first send) and ${atBack} when the link came back ${when}; ` +
      `her program was connected again ${connectedAgain.text}, and she held ${TEXTS}/${TEXTS}, each once, ${(wholeMs / 1000).toFixed(1)} s ` +
      `after the link came back (${seen.join(', ')}), the group never opened again; Marta holds ${martaHolds.length}`,
  );
}

// Waits until Rosa's program lists one of `peers` as connected again, after the link came back;
// when, and to whom, as a text.
async function connectedAgainTo(rosa, peers, name) {
  const from = Date.now();
  for (;;) {
    const listed = JSON.stringify((await pageIpc(rosa.page, 'get_peers').catch(() => [])) ?? []);
    const back = peers.filter((peer) => listed.includes(peer.peerId)).map((peer) => NAMES[peer.label]);
    if (back.length > 0) return { at: Date.now(), text: `to ${back.join(' and ')} ${((Date.now() - from) / 1000).toFixed(1)} s after the link came back` };
    if (Date.now() - from > RECONNECT_MS) fail(`${name}: Rosa's program was not connected to Sara's or Marta's ${RECONNECT_MS / 1000} s after the link came back`);
    await pause(250);
  }
}

runPrograms('group-link-cut', ['ip', 'nft', 'sqlite3'], async (run) => {
  const far = farPlace(run, NAMESPACE, null);
  makeRosasEnd();
  linkUp();
  const people = await startPeople(run, NAMES, (label) => (label === 'R' ? far : {}));
  const { S: sara, M: marta, R: rosa } = people;
  // The test's own sends and readings go with the token of the start each page took.
  for (const node of [sara, marta]) node.caller = await callerOf(node.page);
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-link-cut-invitations-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const groups = [];
  for (const { name } of SCENES) groups.push(await createGroupByIpc(sara.page, 'Sara', name));
  await invite(sara, marta, groups, folder);
  await invite(sara, rosa, groups, folder);
  await connectedTo(rosa, [sara, marta]);
  await connectedTo(marta, [sara]);
  for (const [index, groupId] of groups.entries()) await scene(people, index, groupId);
});
