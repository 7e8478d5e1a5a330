#!/usr/bin/env node
// What a private chat's writer is told went reaches the other person, even when that person's
// program dies: two real programs and an inbox node on the made LAN (tests/isolated_network.sh
// --lan). Ana and Beto share the group "Plaza" and a private chat.
//   1. Beto has the chat open; Ana's program is sent 2,000 texts from four callers at once, as
//      the page sends them, within a few seconds. Beto's program is killed (SIGKILL) once it holds
//      about 200 and started again 2 s after Ana's last send; Beto opens the chat. Every text is
//      taken, and within seconds of the opening Beto's program holds all 2,000, each once, each
//      caller's in the order written, and his screen shows the last one.
//   2. A conversation cut by crashes: rounds alternate between the group and the chat, each
//      writing a line in each; in round 2 Beto's program is killed right after his chat line and
//      Ana writes in the chat while it is down and as it comes back, in round 4 the same with the
//      two swapped. After the last round each opens the chat and the group: within seconds each
//      screen shows every line, once, each writer's in order.
// The two programs meet over QUIC alone (nftables refuses TCP on the LAN but the inbox node's), as the
// connection their pruning keeps often is: a killed program's QUIC connection stays open on the
// other side, which nothing tells of the death, and what is sent meanwhile goes into it. The
// times from each opening until everything shows are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { describeTally, heldTexts, tally } from './history_steps.mjs';
import { LAN_IP, anaAndBetoInGroupAndChat, openChat, runOnInboxLan, startOnLan, writeInOpenChat } from './pchat_steps.mjs';
import { callerOf, ipc } from './roles_steps.mjs';
import { connectedTo, conversationProblem, openGroup, startAgain, stop } from './roads_steps.mjs';

const GROUP = 'Plaza';
const GREETING = 'Hola Beto, te escribo por aquí';
const BURST = 2000;
const CALLERS = 4;
const KILL_HOLDING = 200;
const BACK_AFTER_MS = 2000;
// Within seconds of opening.
const OPEN_MS = 15000;
const ROUNDS = 5;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shownTexts = (page) => page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));
const burstText = (n) => `ráfaga ${String(n).padStart(4, '0')}`;
const TABLE = 'chat_partner_crash_test';

const nft = (...commands) => {
  for (const command of commands) execFileSync('nft', command.split(' '), { stdio: 'inherit' });
};

// TCP on the LAN is refused but to and from the inbox node, before the programs start, so that
// the two meet over QUIC alone.
function meetOverQuicAlone(lan) {
  const tcp = lan.bootstrap.match(/\/tcp\/(\d+)\//)[1];
  const http = new URL(lan.httpUrl).port;
  nft(
    `add table inet ${TABLE}`,
    `add chain inet ${TABLE} input { type filter hook input priority 0 ; policy accept ; }`,
    `add rule inet ${TABLE} input ip daddr ${LAN_IP} tcp sport { ${tcp}, ${http} } accept`,
    `add rule inet ${TABLE} input ip daddr ${LAN_IP} tcp dport { ${tcp}, ${http} } accept`,
    `add rule inet ${TABLE} input ip daddr ${LAN_IP} meta l4proto tcp reject with tcp reset`,
  );
  lan.atEnd.push(() => nft(`delete table inet ${TABLE}`));
}

// Caller k sends texts k, k + CALLERS, …, each once the previous one was acknowledged; what each
// caller wrote, in order, and the sentences of the sends refused.
async function burst(calls, chatId) {
  const written = {};
  const refused = [];
  await Promise.all(
    Array.from({ length: CALLERS }, async (_, caller) => {
      written[`llamada ${caller}`] = [];
      for (let n = caller + 1; n <= BURST; n += CALLERS) {
        const text = burstText(n);
        try {
          await ipc(calls, 'send_message', { groupId: chatId, text, replyToId: null });
          written[`llamada ${caller}`].push(text);
        } catch (error) {
          refused.push(error.message);
        }
      }
    }),
  );
  return { written, refused };
}

// What `node`'s program holds of the burst, against what was written: null when it holds every
// text once, each caller's in order.
async function burstProblem(node, chatId, written) {
  const counted = await tally(node, chatId, Object.values(written).flat());
  if (counted.missing.length > 0 || counted.twice > 0) return `holds ${describeTally(counted)}`;
  return conversationProblem(await heldTexts(node.page, chatId, 'ráfaga '), written);
}

async function partnerKilledMidBurst(lan, nodes, chatId) {
  const calls = await callerOf(nodes.A.page);
  let holding = 0;
  let killed = null;
  const started = Date.now();
  const sending = burst(calls, chatId);
  let sentAt = null;
  void sending.then(() => (sentAt = Date.now()));
  // Killed once it holds KILL_HOLDING, or at the burst's end on a machine too busy for Beto's
  // program to keep up: either way with most of the burst still to reach it.
  while (killed === null) {
    holding = (await heldTexts(nodes.B.page, chatId, 'ráfaga ')).length;
    if (holding >= BURST) fail(`Beto's program held all ${BURST} texts before it could be killed`);
    if (holding >= KILL_HOLDING || sentAt !== null) {
      killed = Date.now();
      await stop(nodes.B, { kill: true });
    }
    await pause(20);
  }
  const { written, refused } = await sending;
  const sentMs = (sentAt ?? Date.now()) - started;
  console.log(`scene 1: Ana's program took ${BURST - refused.length} of ${BURST} texts in ${sentMs} ms; Beto's killed holding ${holding}, ${killed - started} ms in`);
  if (refused.length > 0) fail(`Ana's program refused ${refused.length} of the burst's texts, the first: ${refused[0]}`);
  await pause(Math.max(0, sentAt + BACK_AFTER_MS - Date.now()));
  nodes.B = await startAgain(lan, nodes.B);
  await connectedTo(nodes.B, [nodes.A]);
  const opened = Date.now();
  await openChat(nodes.B.page, 'B', chatId);
  let problem = null;
  while (Date.now() - opened < OPEN_MS) {
    problem = await burstProblem(nodes.B, chatId, written);
    if (problem === null && (await shownTexts(nodes.B.page)).includes(burstText(BURST))) break;
    await pause(200);
  }
  const took = Date.now() - opened;
  const held = (await heldTexts(nodes.B.page, chatId, 'ráfaga ')).length;
  if (problem !== null) fail(`${OPEN_MS / 1000} s after Beto opened the chat his program ${problem}`);
  console.log(`scene 1: Beto's program holds all ${held} texts, each once and in order, ${took} ms after he opened the chat`);
}

async function conversationCutByCrashes(lan, nodes, chatId, openings) {
  const written = { group: { Ana: [], Beto: [] }, chat: { Ana: [], Beto: [] } };
  const names = { A: 'Ana', B: 'Beto' };
  const open = async (label, place) => {
    if (place === 'group') await openGroup(nodes[label], GROUP);
    else await openChat(nodes[label].page, label, chatId);
  };
  const write = async (label, place, text) => {
    await writeInOpenChat(nodes[label], [text]);
    written[place][names[label]].push(text);
  };
  // `label` is killed right after its chat line and started again at once; the other writes in
  // the chat while it is down, as it comes back and as soon as it is connected again.
  const crash = async (label, r) => {
    const other = label === 'A' ? 'B' : 'A';
    await open(other, 'chat');
    const killedAt = Date.now();
    await stop(nodes[label], { kill: true });
    await write(other, 'chat', `Chat ${names[other]} ${r} mientras no está`);
    const starting = startAgain(lan, nodes[label]);
    await write(other, 'chat', `Chat ${names[other]} ${r} mientras vuelve`);
    nodes[label] = await starting;
    await connectedTo(nodes[label], [nodes[other]]);
    const back = Date.now() - killedAt;
    await write(other, 'chat', `Chat ${names[other]} ${r} al volver`);
    console.log(`scene 2: ${names[label]}'s program killed in round ${r} and back, connected again ${back} ms after the kill`);
  };
  for (let r = 1; r <= ROUNDS; r++) {
    for (const place of ['group', 'chat']) {
      for (const label of ['A', 'B']) {
        await open(label, place);
        await write(label, place, `${place === 'group' ? 'Plaza' : 'Chat'} ${names[label]} ${r}`);
        if (place === 'chat' && ((r === 2 && label === 'B') || (r === 4 && label === 'A'))) await crash(label, r);
      }
    }
  }
  const problems = [];
  for (const place of ['chat', 'group']) {
    for (const label of ['A', 'B']) {
      const opened = Date.now();
      await open(label, place);
      let problem = null;
      while (Date.now() - opened < OPEN_MS) {
        problem = conversationProblem(await shownTexts(nodes[label].page), written[place]);
        if (problem === null) break;
        await pause(100);
      }
      const took = Date.now() - opened;
      if (problem !== null) problems.push(`${OPEN_MS / 1000} s after ${names[label]} opened the ${place} the screen ${problem}`);
      openings.push(`${names[label]} ${place} ${problem === null ? `${took} ms` : 'incomplete'}`);
    }
  }
  const count = (place) => Object.values(written[place]).flat().length;
  console.log(`scene 2: ${count('chat')} chat lines and ${count('group')} group lines; openings: ${openings.join(', ')}`);
  if (problems.length > 0) fail(problems.join('; '));
}

runOnInboxLan('chat-partner-crash', ['nft'], async (lan) => {
  meetOverQuicAlone(lan);
  const nodes = { A: await startOnLan(lan, 'A'), B: await startOnLan(lan, 'B') };
  const chatId = await anaAndBetoInGroupAndChat(lan, nodes, GROUP, GREETING);

  await partnerKilledMidBurst(lan, nodes, chatId);
  await conversationCutByCrashes(lan, nodes, chatId, []);
  for (const node of Object.values(nodes)) await node.page.screenshot({ path: join(lan.artifacts, `chat-partner-crash-${node.label}.png`) });
});
