// "A send while the member looks elsewhere": Sara creates "Casa" and "Trabajo" and keeps Casa open;
// Carlos joins both from her invitation file and never writes. Carlos opens Casa and then, within
// the same second, Trabajo, which takes his program off Casa's topic. About 3 s and 20 s later
// Sara writes texts in Casa. While Carlos is elsewhere nothing of them may reach his program
// (nftables counts the bytes Sara's program sends his, against the same time just before) and
// Sara's log says each waits for someone of the group; once Carlos opens Casa every text shows on
// his screen, each once, within seconds, and Sara's log says they went out when he came back.
// Needs the test's own network namespace (tests/isolated_network.sh --lan) for its nftables table.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { callerOf, ipc, pageIpc } from './roles_steps.mjs';
import { connectedTo, conversationProblem, createGroupByIpc, invite, openGroup, startPeople } from './roads_steps.mjs';
import { logOf } from './two_nodes.mjs';

const TABLE = 'send_elsewhere_test';
const BURST = 20;
// Long enough that the bytes of a burst stand far above what two connected programs say anyway.
const TEXT_CHARS = 1500;
// How long a burst's bytes are counted, and the quiet time before each it is weighed against.
const WINDOW_MS = 4000;
// Of what a burst writes, at most this share may reach the program of a member elsewhere: the
// rest of its traffic (pings, identify, other topics) in the same time.
const ELSEWHERE_SHARE = 0.25;
// Past gossip's back-off after leaving a topic, with its slack.
const BACK_OFF_MS = 13000;
// "Within seconds" on a loaded machine.
const SHOWN_MS = 15000;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nft = (...commands) => {
  for (const command of commands) execFileSync('nft', command.split(' '), { stdio: 'inherit' });
};

// The TCP and UDP ports a program listens on, as its node info lists them.
async function listenPorts(node) {
  const { listeners } = await pageIpc(node.page, 'get_node_info');
  const ports = new Set();
  for (const address of listeners ?? []) {
    const found = /\/(?:tcp|udp)\/(\d+)/.exec(address);
    if (found) ports.add(Number(found[1]));
  }
  if (ports.size === 0) fail(`${node.label} lists no listening port: ${JSON.stringify(listeners)}`);
  return [...ports];
}

// Counts the bytes `from`'s program sends `to`'s: to `to`'s listening ports (connections `from`
// dialled) or from `from`'s (answers on connections `to` dialled), each packet once. Returns a
// reader of the count so far.
async function countBytes(run, from, to) {
  const toPorts = (await listenPorts(to)).join(', ');
  const fromPorts = (await listenPorts(from)).join(', ');
  nft(
    `add table inet ${TABLE}`,
    `add chain inet ${TABLE} out { type filter hook output priority 0 ; policy accept ; }`,
    `add rule inet ${TABLE} out meta l4proto { tcp, udp } th dport { ${toPorts} } counter accept`,
    `add rule inet ${TABLE} out meta l4proto { tcp, udp } th sport { ${fromPorts} } counter accept`,
  );
  run.atEnd.push(() => nft(`delete table inet ${TABLE}`));
  return () => {
    const listed = JSON.parse(execFileSync('nft', ['-j', 'list', 'chain', 'inet', TABLE, 'out'], { encoding: 'utf8' }));
    let bytes = 0;
    for (const entry of listed.nftables) {
      for (const part of entry.rule?.expr ?? []) bytes += part.counter?.bytes ?? 0;
    }
    return bytes;
  };
}

// `count` texts of `TEXT_CHARS` written in `groupId` by `node`'s program; their ids and texts.
async function write(node, groupId, label, count) {
  const caller = await callerOf(node.page);
  const sent = [];
  for (let n = 1; n <= count; n++) {
    const head = `${label} ${String(n).padStart(2, '0')} `;
    const text = head + 'x'.repeat(TEXT_CHARS - head.length);
    const message = await ipc(caller, 'send_message', { groupId, text, replyToId: null });
    sent.push({ id: message.id, text });
  }
  return sent;
}

// The bytes `bytes()` grows by in WINDOW_MS of quiet, then in the WINDOW_MS from a burst of
// `write()`; what the burst wrote.
async function burstBytes(bytes, writing) {
  const quietFrom = bytes();
  await pause(WINDOW_MS);
  const quiet = bytes() - quietFrom;
  const from = bytes();
  const started = Date.now();
  const sent = await writing();
  await pause(Math.max(WINDOW_MS - (Date.now() - started), 0));
  return { quiet, during: bytes() - from, sent };
}

// How many lines of `node`'s log `pattern` (global) matches.
const logged = (node, pattern) => (logOf(node.dataDir).match(pattern) ?? []).length;

const shownTexts = (page) => page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));

export async function sendWhileTheMemberLooksElsewhere(run) {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-send-elsewhere-'));
  try {
    const { S: sara, C: carlos } = await startPeople(run, { S: 'Sara', C: 'Carlos' });
    const casa = await createGroupByIpc(sara.page, 'Sara', 'Casa');
    const trabajo = await createGroupByIpc(sara.page, 'Sara', 'Trabajo');
    await pageIpc(sara.page, 'switch_group', { groupId: casa });
    await invite(sara, carlos, [casa, trabajo], files);
    await connectedTo(carlos, [sara]);
    // Carlos has looked at Casa once (asking Sara for its history) and is on Trabajo, long enough
    // that his program, back on Casa, takes Sara's into its mesh there again (the back-off of
    // leaving a topic is 10 s).
    await pageIpc(carlos.page, 'switch_group', { groupId: casa });
    await pageIpc(carlos.page, 'switch_group', { groupId: trabajo });
    await pause(BACK_OFF_MS);

    const bytes = await countBytes(run, sara, carlos);
    const topic = `crvt3/group/${casa}`;
    const left = new RegExp(`Peer ${carlos.peerId} unsubscribed from topic: ${topic}`, 'g');
    const leftBefore = logged(sara, left);
    // Casa, then Trabajo within the same second, as a click on one and then the other.
    await pageIpc(carlos.page, 'switch_group', { groupId: casa });
    await pageIpc(carlos.page, 'switch_group', { groupId: trabajo });
    const elsewhere = Date.now();
    while (logged(sara, left) <= leftBefore) {
      if (Date.now() - elsewhere > 10000) fail("Sara's program never heard Carlos leave Casa's topic");
      await pause(200);
    }
    console.log('Carlos opened Casa and then Trabajo; Sara heard him leave Casa');

    const bursts = [];
    for (const [label, at] of [['a los 3 s', 3000], ['a los 20 s', 20000]]) {
      await pause(Math.max(at - WINDOW_MS - (Date.now() - elsewhere), 0));
      const burst = await burstBytes(bytes, () => write(sara, casa, label, BURST));
      const written = burst.sent.reduce((sum, { text }) => sum + text.length, 0);
      console.log(
        `${label}: Sara wrote ${BURST} texts (${written} B of text); Sara's program sent Carlos's ${burst.during} B in ${WINDOW_MS / 1000} s, ${burst.quiet} B in the quiet ${WINDOW_MS / 1000} s before`,
      );
      if (burst.during - burst.quiet > ELSEWHERE_SHARE * written) {
        fail(`while Carlos was on Trabajo, Sara's program sent his ${burst.during - burst.quiet} B beyond the quiet rate during the texts ${label} (${written} B of text)`);
      }
      bursts.push(...burst.sent);
    }
    const saraLog = logOf(sara.dataDir);
    for (const { id } of bursts) {
      const short = id.slice(0, 8);
      if (saraLog.includes(`Published to ${topic}: envío ${short}`)) fail(`Sara's log says ${short} went out while no member was on Casa`);
      if (!saraLog.includes(`el envío ${short} espera a que aparezca alguien del grupo`)) fail(`Sara's log does not say ${short} waits for someone of the group`);
    }

    const logBefore = logOf(sara.dataDir).length;
    const opened = Date.now();
    await openGroup(carlos, 'Casa');
    const written = { Sara: bursts.map(({ text }) => text) };
    let problem = null;
    while (Date.now() - opened < SHOWN_MS) {
      problem = conversationProblem(await shownTexts(carlos.page), written);
      if (problem === null) break;
      await pause(250);
    }
    if (problem !== null) fail(`${SHOWN_MS / 1000} s after Carlos opened Casa his screen ${problem}`);
    console.log(`Carlos shows all ${bursts.length} texts, each once, ${Date.now() - opened} ms after opening Casa`);
    await carlos.page.screenshot({ path: join(run.artifacts, 'send-elsewhere-C.png') });

    // Carlos never wrote: Sara's program knows him a member by the key he proved with his asks.
    const outCounts = () =>
      [...logOf(sara.dataDir).slice(logBefore).matchAll(/\[LIVE\] (\d+) envío\(s\) salieron en vivo/g)].reduce((sum, found) => sum + Number(found[1]), 0);
    const back = Date.now() + SHOWN_MS;
    while (outCounts() < bursts.length && Date.now() < back) await pause(250);
    if (outCounts() < bursts.length) {
      fail(`Sara's log says ${outCounts()} of the ${bursts.length} waiting texts went out when Carlos came back (C not a member of Casa for her program?)`);
    }
    console.log(`Sara's log: the ${bursts.length} texts that waited went out once Carlos opened Casa`);
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
}
