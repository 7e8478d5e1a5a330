#!/usr/bin/env node
// A conversation cut by a crash, on both sides: two real programs and an inbox node on the made
// LAN (tests/isolated_network.sh --lan). Ana and Beto share the group "Plaza" and a private chat,
// and go back and forth between the two for 20 rounds, as fast as people click: in each, Ana opens
// the group and writes, Beto opens it and writes, then Ana opens the chat and writes, and Beto
// does. So each opening finds a line the other wrote while this one looked elsewhere.
//   1. After round 10 Ana's program is killed (SIGKILL) and started again at once; rounds 11 to
//      20; each opens the group and the chat.
//   2. Beto's program is killed and started again; each opens the group and the chat.
//   Each time, within OPEN_MS of opening, the screen shows every text written there, each once
//   and each writer's in the order written; the times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { anaAndBetoInGroupAndChat, openChat, runOnInboxLan, startOnLan, writeInOpenChat } from './pchat_steps.mjs';
import { connectedTo, conversationProblem, openGroup, restart } from './roads_steps.mjs';

const GROUP = 'Plaza';
const ROUNDS = 20;
const KILL_ANA_AFTER = 10;
// Within seconds of opening: a catch-up that waits for a peer's next minute is far past it.
const OPEN_MS = 10000;
const GREETING = 'Hola Beto, te escribo por aquí';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shownTexts = (page) => page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));

runOnInboxLan('crash-conversation', [], async (lan) => {
  const nodes = { A: await startOnLan(lan, 'A'), B: await startOnLan(lan, 'B') };
  const chatId = await anaAndBetoInGroupAndChat(lan, nodes, GROUP, GREETING);

  // What each wrote in each place, in the order written.
  const written = { group: { Ana: [], Beto: ['Hola, soy Beto'] }, chat: { Ana: [GREETING], Beto: [] } };
  const openings = [];
  const open = async (label, place) => {
    const node = nodes[label];
    if (place === 'group') await openGroup(node, GROUP);
    else await openChat(node.page, label, chatId);
    return node;
  };
  // `label` opens `place`; the ms until its screen shows all that was written there.
  const sees = async (label, place, why) => {
    const opened = Date.now();
    const node = await open(label, place);
    let problem = null;
    while (Date.now() - opened < OPEN_MS) {
      problem = conversationProblem(await shownTexts(node.page), written[place]);
      if (problem === null) break;
      await pause(100);
    }
    const took = Date.now() - opened;
    if (problem !== null) fail(`${OPEN_MS / 1000} s after ${node.label} opened the ${place} (${why}) the screen ${problem}: ${JSON.stringify(await shownTexts(node.page))}`);
    openings.push({ who: node.label, place, why, took });
    return took;
  };
  // As fast as two people click: each opens, writes its line and moves on, looking at nothing.
  const round = async (r) => {
    for (const place of ['group', 'chat']) {
      for (const [label, name] of [['A', 'Ana'], ['B', 'Beto']]) {
        await open(label, place);
        const text = `${place === 'group' ? 'Plaza' : 'Chat'} ${name} ${r}`;
        await writeInOpenChat(nodes[label], [text]);
        written[place][name].push(text);
      }
    }
  };
  const killAndStart = async (label) => {
    const killedAt = Date.now();
    nodes[label] = await restart(lan, nodes[label], { kill: true });
    const other = nodes[label === 'A' ? 'B' : 'A'];
    await connectedTo(nodes[label], [other]);
    console.log(`${nodes[label].label} killed and back, connected again ${Date.now() - killedAt} ms after the kill`);
  };
  // Each opens the group and the chat: the ms each screen took to show all of it.
  const everyoneSees = async (why) => {
    const from = openings.length;
    for (const place of ['group', 'chat']) {
      for (const label of ['A', 'B']) await sees(label, place, why);
    }
    const count = (place) => Object.values(written[place]).flat().length;
    const times = openings.slice(from).map(({ who, place, took }) => `${who} ${place} ${took} ms`).join(', ');
    console.log(`${why}: all ${count('group')} group texts and ${count('chat')} chat lines shown, each once, in order (${times})`);
  };

  for (let r = 1; r <= KILL_ANA_AFTER; r++) await round(r);
  await killAndStart('A');
  for (let r = KILL_ANA_AFTER + 1; r <= ROUNDS; r++) await round(r);
  await everyoneSees(`after round ${ROUNDS}, Ana killed after round ${KILL_ANA_AFTER}`);
  await killAndStart('B');
  await everyoneSees('Beto killed after that');
  for (const node of Object.values(nodes)) await node.page.screenshot({ path: join(lan.artifacts, `crash-conversation-${node.label}.png`) });
});
