#!/usr/bin/env node
// A private chat's writer is told, within seconds, that her texts wait while the other person's
// program is gone, and the line goes once it holds them all: two real programs and an inbox node
// on the made LAN (tests/isolated_network.sh --lan). Ana and Beto share the group "Plaza" and a
// private chat, both with it open; Beto's program and browser run in a namespace of their own
// across the LAN's veth pair, where the test's own nftables table refuses TCP but to the inbox
// node's ports, so that the two programs meet over QUIC alone: a killed or cut-off program's QUIC
// connection stays open on Ana's side, which nothing tells of the loss, and what she writes
// meanwhile goes into it. Three scenes, each in the middle of Ana's writing: Beto's program
// killed (SIGKILL) and started again, quit normally and started again, and his link cut both ways
// for 20 s. In each, while Beto is there, Ana's first texts leave no line once his program has
// confirmed them; once he went, her screen shows "N envíos esperan a que se conecte la otra persona"
// within seconds of her last text, N the texts written since, and the line goes once Beto is back
// and his program holds every text. The times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { heldTexts } from './history_steps.mjs';
import { farPlace } from './media_steps.mjs';
import { anaAndBetoInGroupAndChat, openChat, runOnInboxLan, startOnLan, writeInOpenChat } from './pchat_steps.mjs';
import { connectedTo, startAgain, stop } from './roads_steps.mjs';

const GROUP = 'Plaza';
const GREETING = 'Hola Beto, te escribo por aquí';
const BEFORE = 2;
const AFTER = 4;
// A text a member's program has not confirmed within 3 s counts as waiting, and the screen asks
// every 2 s after a send: a screen without the line this long after the texts has them confirmed.
const CONFIRMED_MS = 5000;
// "Within seconds" of Ana's last text, on a loaded machine.
const LINE_MS = 10000;
// From Beto's program connected again (or his link back) to the line gone.
const GONE_MS = 30000;
const CUT_MS = 20000;
const NAMESPACE = `cvt-${process.pid}-b`;
const TABLE = 'chat_waiting_line';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const waitingLine = /^(\d+) envíos? esperan? a que se conecte la otra persona$/;

const inBetosNamespace = (...args) => execFileSync('ip', ['netns', 'exec', NAMESPACE, 'nft', ...args], { stdio: 'inherit' });

// Beto's end of the LAN: TCP is refused but from the inbox node's ports; with `cut`, nothing
// passes the LAN either way. His program still talks to his browser meanwhile.
function shapeBetosEnd(lan, { cut }) {
  const tcp = lan.bootstrap.match(/\/tcp\/(\d+)\//)[1];
  const http = new URL(lan.httpUrl).port;
  inBetosNamespace('flush', 'table', 'inet', TABLE);
  if (cut) {
    inBetosNamespace('add', 'rule', 'inet', TABLE, 'in', 'iifname', 'lan1', 'drop');
    inBetosNamespace('add', 'rule', 'inet', TABLE, 'out', 'oifname', 'lan1', 'drop');
  }
  inBetosNamespace('add', 'rule', 'inet', TABLE, 'in', 'iifname', 'lan1', 'tcp', 'sport', `{ ${tcp}, ${http} }`, 'accept');
  inBetosNamespace('add', 'rule', 'inet', TABLE, 'in', 'iifname', 'lan1', 'meta', 'l4proto', 'tcp', 'reject', 'with', 'tcp', 'reset');
}

function makeBetosEnd(lan) {
  // The LAN's limited broadcast leaves each end by the LAN, as a machine's default route takes it.
  execFileSync('ip', ['route', 'add', '255.255.255.255/32', 'dev', 'lan0'], { stdio: 'inherit' });
  execFileSync('ip', ['-n', NAMESPACE, 'route', 'add', '255.255.255.255/32', 'dev', 'lan1'], { stdio: 'inherit' });
  inBetosNamespace('add', 'table', 'inet', TABLE);
  for (const [chain, hook] of [['in', 'input'], ['out', 'output']]) {
    inBetosNamespace('add', 'chain', 'inet', TABLE, chain, `{ type filter hook ${hook} priority 0 ; policy accept ; }`);
  }
  shapeBetosEnd(lan, { cut: false });
}

// The count Ana's screen says waits; 0 without the line.
async function shownWaiting(page) {
  const lines = await page.$$eval('[data-screen=group] [data-screen-lines] p', (found) => found.map((line) => line.textContent.trim())).catch(() => []);
  for (const line of lines) {
    const count = waitingLine.exec(line);
    if (count) return Number(count[1]);
  }
  return 0;
}

// Polls `check` every 200 ms until it answers something other than null, or `within` ms pass;
// its answer and the ms it took, or null and the time.
async function within(ms, check) {
  const started = Date.now();
  for (;;) {
    const answer = await check();
    if (answer !== null || Date.now() - started > ms) return { answer, ms: Date.now() - started };
    await pause(200);
  }
}

const SCENES = [
  {
    name: 'killed',
    away: (nodes) => stop(nodes.B, { kill: true }),
    back: async (lan, nodes) => (nodes.B = await startAgain(lan, nodes.B)),
  },
  {
    name: 'quit',
    away: (nodes) => stop(nodes.B),
    back: async (lan, nodes) => (nodes.B = await startAgain(lan, nodes.B)),
  },
  {
    name: 'cut for 20 s',
    away: (nodes, lan) => shapeBetosEnd(lan, { cut: true }),
    back: async (lan) => {
      await pause(CUT_MS);
      shapeBetosEnd(lan, { cut: false });
    },
  },
];

async function scene(lan, nodes, chatId, { name, away, back }, index) {
  const texts = Array.from({ length: BEFORE + AFTER }, (_, n) => `${name}: texto ${index + 1}.${n + 1}`);
  await writeInOpenChat(nodes.A, texts.slice(0, BEFORE));
  const wroteAt = Date.now();
  const reached = await within(LINE_MS, async () => ((await heldTexts(nodes.B.page, chatId, `${name}: `)).length === BEFORE ? true : null));
  if (!reached.answer) fail(`${name}: Beto's program never held Ana's first ${BEFORE} texts`);
  await pause(Math.max(0, wroteAt + CONFIRMED_MS - Date.now()));
  const confirmed = await within(LINE_MS, async () => ((await shownWaiting(nodes.A.page)) === 0 ? true : null));
  if (!confirmed.answer) fail(`${name}: with Beto there and holding her texts, Ana's screen still says ${await shownWaiting(nodes.A.page)} sends wait`);
  await away(nodes, lan);
  const wentAt = Date.now();
  await writeInOpenChat(nodes.A, texts.slice(BEFORE));
  const shown = await within(LINE_MS, async () => ((await shownWaiting(nodes.A.page)) === AFTER ? AFTER : null));
  if (shown.answer === null) {
    fail(`${name}: ${LINE_MS / 1000} s after her last text Ana's screen says ${await shownWaiting(nodes.A.page)} sends wait, not the ${AFTER} written after Beto went`);
  }
  const lineAt = Date.now();
  await back(lan, nodes);
  const backAt = Date.now();
  if (name !== 'cut for 20 s') {
    await connectedTo(nodes.B, [nodes.A]);
    await openChat(nodes.B.page, 'B', chatId);
  }
  const gone = await within(GONE_MS, async () => ((await shownWaiting(nodes.A.page)) === 0 ? true : null));
  const held = await heldTexts(nodes.B.page, chatId, `${name}: `);
  if (!gone.answer) fail(`${name}: ${GONE_MS / 1000} s after Beto came back Ana's screen still says ${await shownWaiting(nodes.A.page)} sends wait; Beto's program holds ${held.length} of ${texts.length}`);
  const missing = texts.filter((text) => !held.includes(text));
  if (missing.length > 0) fail(`${name}: Ana's line went while Beto's program lacks ${JSON.stringify(missing)}`);
  console.log(
    `${name}: Ana's line said ${shown.answer} sends wait ${((lineAt - wentAt) / 1000).toFixed(1)} s after Beto went ` +
      `(${(shown.ms / 1000).toFixed(1)} s after her last text), and went ${((Date.now() - backAt) / 1000).toFixed(1)} s after he came back, his program holding all ${texts.length}`,
  );
}

runOnInboxLan('chat-waiting-line', ['ip', 'nft'], async (lan) => {
  const far = farPlace(lan, NAMESPACE, null);
  makeBetosEnd(lan);
  const nodes = { A: await startOnLan(lan, 'A'), B: await startOnLan(lan, 'B', lan.httpUrl, far) };
  const chatId = await anaAndBetoInGroupAndChat(lan, nodes, GROUP, GREETING);
  for (const [index, each] of SCENES.entries()) await scene(lan, nodes, chatId, each, index);
  for (const node of Object.values(nodes)) await node.page.screenshot({ path: join(lan.artifacts, `chat-waiting-line-${node.label}.png`) });
});
