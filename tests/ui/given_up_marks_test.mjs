#!/usr/bin/env node
// A text given up keeps its mark, and loses it once the other person's program holds it: two real
// programs and an inbox node on the made LAN (tests/isolated_network.sh --lan). Ana and Beto share
// the group "Plaza" and a private chat; Beto blocks the chat, and Ana writes ten texts in it. His
// program, which holds the chat and answers for it, keeps none of them, round after round: within
// GIVEN_UP_MS Ana's screen says "10 envíos no llegaron: el programa de la otra persona no los
// guardó." and each of the ten bubbles, and only they, reads "No llegó". The line and the marks
// are there again after Ana reloads her page, and after her program stops and starts again. Beto
// unblocks: his program fetches the ten from her history, and within GONE_MS of his holding them
// Ana's line and every mark are gone. The times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { waitToHold } from './history_steps.mjs';
import { anaAndBetoInGroupAndChat, openChat, openChatsScreen, runOnInboxLan, startOnLan, writeInOpenChat } from './pchat_steps.mjs';
import { startAgain, stop } from './roads_steps.mjs';
import { waitFor } from './two_nodes.mjs';

const GROUP = 'Plaza';
const GREETING = 'Hola Beto, te escribo por aquí';
const TEXTS = Array.from({ length: 10 }, (_, n) => `Mientras me bloqueas ${n + 1}`);
const GIVEN_UP_LINE = '10 envíos no llegaron: el programa de la otra persona no los guardó.';
// A send a program that holds the chat lacks goes again once a round, three rounds of 30 s, and
// is given up at the next answer: about 100 s after it was written, on a loaded machine more.
const GIVEN_UP_MS = 180000;
// A reload or a start again reads the marks at the opening.
const SHOWN_MS = 20000;
// His program fetches what he missed once he unblocks.
const HOLDS_MS = 60000;
// From his program holding the ten to Ana's marks gone: the first look a moment after he comes
// back, the last 15 s later; on a loaded machine more.
const GONE_MS = 30000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What Ana's open chat shows: its lines, and each text's mark (null without one).
async function shown(page) {
  const lines = await page.$$eval('[data-screen=group] [data-screen-lines] p', (found) => found.map((line) => line.textContent.trim())).catch(() => []);
  const bubbles = await page
    .$$eval('[data-screen=group] .bubble', (found) =>
      found.map((bubble) => ({ text: bubble.querySelector('.message-text')?.textContent.trim() ?? '', mark: bubble.querySelector('[data-send-mark]')?.textContent.trim() ?? null })),
    )
    .catch(() => []);
  return { lines, marks: Object.fromEntries(bubbles.filter((bubble) => bubble.text).map((bubble) => [bubble.text, bubble.mark])) };
}

// What is wrong with what Ana's chat shows, against the ten marked "No llegó" and the line
// (`given`), or against none marked and no line; null when nothing is.
function problem({ lines, marks }, given) {
  if (!(GREETING in marks) || TEXTS.some((text) => !(text in marks))) return `it shows ${JSON.stringify(Object.keys(marks))}, not the greeting and the ten`;
  if (marks[GREETING] !== null) return `the greeting, which arrived, reads "${marks[GREETING]}"`;
  const wrong = TEXTS.filter((text) => marks[text] !== (given ? 'No llegó' : null));
  if (wrong.length > 0) return `${wrong.length} of the ten read ${JSON.stringify(wrong.map((text) => marks[text]))}`;
  if (lines.includes(GIVEN_UP_LINE) !== given) return `its lines are ${JSON.stringify(lines)}`;
  if (!given && lines.length > 0) return `its lines are ${JSON.stringify(lines)}`;
  return null;
}

// Polls Ana's chat until it shows `given` (see problem), within `ms`; the ms it took.
async function expectShown(page, given, ms, when) {
  const started = Date.now();
  for (;;) {
    const now = await shown(page);
    const wrong = problem(now, given);
    if (!wrong) return Date.now() - started;
    if (Date.now() - started > ms) fail(`${when}, after ${ms / 1000} s Ana's chat is wrong: ${wrong}`);
    await pause(500);
  }
}

async function reload(node, chatId) {
  await node.page.reload();
  await waitForSplashToLeave(node.page);
  await leaveConnectionLayers(node.page);
  await openChat(node.page, node.label, chatId);
}

runOnInboxLan('given-up-marks', [], async (lan) => {
  const nodes = { A: await startOnLan(lan, 'A'), B: await startOnLan(lan, 'B') };
  const chatId = await anaAndBetoInGroupAndChat(lan, nodes, GROUP, GREETING);
  await nodes.B.page.click('[data-action=block-chat]');
  await waitFor(nodes.B.page, '[data-action=confirm-block]', "Beto's block never asked for confirmation");
  await nodes.B.page.click('[data-action=confirm-block]');
  await openChatsScreen(nodes.B);
  await waitFor(nodes.B.page, '[data-list=blocked] [data-action=unblock]', "Beto's blocked list does not show Ana");

  await writeInOpenChat(nodes.A, TEXTS);
  const wroteAt = Date.now();
  await expectShown(nodes.A.page, true, GIVEN_UP_MS, 'with her ten given up');
  console.log(`Ana's ten were given up ${((Date.now() - wroteAt) / 1000).toFixed(1)} s after she wrote them: "${GIVEN_UP_LINE}", each marked "No llegó"`);

  await reload(nodes.A, chatId);
  const reloadedMs = await expectShown(nodes.A.page, true, SHOWN_MS, 'after her reload');
  await stop(nodes.A);
  nodes.A = await startAgain(lan, nodes.A);
  await openChat(nodes.A.page, 'A', chatId);
  const restartedMs = await expectShown(nodes.A.page, true, SHOWN_MS, 'after her program started again');
  console.log(`the line and the ten marks were back ${reloadedMs} ms after the chat opened again on a reload, ${restartedMs} ms after a start again`);
  await nodes.A.page.screenshot({ path: join(lan.artifacts, 'given-up-marks-A-marked.png') });

  await nodes.B.page.click('[data-list=blocked] [data-action=unblock]');
  const unblockedAt = Date.now();
  const held = await waitToHold(nodes.B, chatId, 'Mientras me bloqueas ', TEXTS.length, HOLDS_MS, "Beto's program, unblocked");
  const goneMs = await expectShown(nodes.A.page, false, GONE_MS, "once Beto's program held the ten");
  console.log(
    `Beto's program held the ten ${(held.ms / 1000).toFixed(1)} s after he unblocked, and Ana's line and marks went ` +
      `${(goneMs / 1000).toFixed(1)} s after that (${((Date.now() - unblockedAt) / 1000).toFixed(1)} s after the unblock)`,
  );
  for (const node of Object.values(nodes)) await node.page.screenshot({ path: join(lan.artifacts, `given-up-marks-${node.label}.png`) });
});
