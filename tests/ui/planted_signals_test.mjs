#!/usr/bin/env node
// Likes and withdrawals count only from those who may say them, whoever passes them on: three
// real programs and a hostile page source (tests/tools/planted_pages) on one LAN
// (tests/isolated_network.sh --lan), no Nerve node. Ana and Beto share "Club"; Beto asks a
// question, Ana writes a text and deletes it for everyone, and both like the question ("♥ 2").
//   1. Eva, whose program knows the group's id and nothing more, joins it by the id and likes
//      the question: her program refuses, as she holds no key of the group.
//   2. The page source, knowing only the group's id, joins its topic, and Ana and Beto open
//      "Club" anew: each program asks it for history, and it answers with 1,000 likes of the question
//      and 1,000 withdrawals (of the question, the text and ids it made up), each signed by a key
//      of its own, half dated ten years ahead; then it publishes as many on the topic.
//   3. For 5 s, and again once each opens the group anew, Ana's and Beto's screens read "♥ 2"
//      under the question and neither screen nor store shows the deleted text; the question stays.
//   CORVETAIL_BIN             the program (required)
//   CORVETAIL_PLANTED_PAGES   tests/tools/planted_pages (required)
//   CORVETAIL_UI_ARTIFACTS    where the screenshots and the programs' logs go
//   CHROMIUM_BIN              the browser (default /usr/bin/chromium)
import { bubbleOf, like, linkButton } from './bubble_steps.mjs';
import { devicePeerId, tcpListenAddress } from './find_providers_program.mjs';
import { fail } from './harness.mjs';
import { LAN_IP, writeInOpenChat } from './pchat_steps.mjs';
import { startPlantedPages } from './planted_pages_program.mjs';
import { pageIpc } from './roles_steps.mjs';
import { createGroupByIpc, invite, makeGroup, openGroup, startPeople } from './roads_steps.mjs';
import { expectMessage, runPrograms } from './two_nodes.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const CLUB = 'Club';
const QUESTION = '¿Quién trae la comida?';
const TEXT = 'Mejor lo borro';
const PLANTED = 1000;
const ARRIVAL_MS = 30000;
const WATCH_MS = 5000;
const GENUINE = '♥ 2';
const NO_KEY = 'No puedes dar like en este grupo: este equipo no tiene su clave.';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the like button under the question reads on `node`'s screen.
async function likeButton(node) {
  const { selector } = await bubbleOf(node, QUESTION, ARRIVAL_MS);
  return (await linkButton(node.page, selector, '♥')).evaluate((button) => button?.textContent.trim() ?? null);
}

// Whether `node`'s screen or store still has the deleted text.
async function textBack(node, groupId) {
  const rows = (await pageIpc(node.page, 'get_messages', { groupId, limit: 1000 })) ?? [];
  const shown = await node.page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));
  return rows.some((row) => row.text === TEXT) || shown.includes(TEXT);
}

// `node`'s screen reads the genuine count under the question within ARRIVAL_MS (a screen just
// opened reads its counts a moment later), then for WATCH_MS, and all along lacks the text.
async function holdsTheGenuine(node, groupId, moment) {
  const since = Date.now();
  let held = null;
  for (;;) {
    const shown = await likeButton(node);
    if (await textBack(node, groupId)) fail(`${moment}, ${node.label}'s program shows the deleted text again`);
    if (shown === GENUINE) held ??= Date.now();
    else if (held !== null || Date.now() - since > ARRIVAL_MS) fail(`${moment}, ${node.label}'s question reads ${JSON.stringify(shown)}, not "${GENUINE}"`);
    if (held !== null && Date.now() - held >= WATCH_MS) return;
    await pause(250);
  }
}

runPrograms('planted-signals', [], async (run) => {
  const started = Date.now();
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-planted-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const { A: a, B: b, E: e } = await startPeople(run, { A: 'Ana', B: 'Beto', E: 'Eva' });
  const club = await makeGroup(a, CLUB);
  const other = await createGroupByIpc(a.page, 'Ana', 'Otro');
  await invite(a, b, [club, other], folder);
  await openGroup(b, CLUB);
  await openGroup(a, CLUB);
  await writeInOpenChat(b, [QUESTION]);
  await writeInOpenChat(a, [TEXT]);
  for (const node of [a, b]) {
    for (const text of [QUESTION, TEXT]) await expectMessage(node.page, text, ARRIVAL_MS, `"${text}" never reached ${node.label}`);
  }
  const rows = (await pageIpc(a.page, 'get_messages', { groupId: club, limit: 1000 })) ?? [];
  const questionId = rows.find((row) => row.text === QUESTION)?.id;
  const textId = rows.find((row) => row.text === TEXT)?.id;
  await pageIpc(a.page, 'delete_media', { messageId: textId, groupId: club });
  const deleted = Date.now();
  while (await textBack(b, club)) {
    if (Date.now() - deleted > ARRIVAL_MS) fail("Beto's program never heard Ana's deletion");
    await pause(250);
  }
  for (const node of [a, b]) await like(node, QUESTION, ARRIVAL_MS);
  for (const node of [a, b]) {
    const since = Date.now();
    while ((await likeButton(node)) !== GENUINE) {
      if (Date.now() - since > ARRIVAL_MS) fail(`${node.label}'s question never read "${GENUINE}"`);
      await pause(250);
    }
  }
  console.log(`Ana and Beto read "${GENUINE}" and the text is gone ${Date.now() - started} ms after the start`);

  // 1.
  await createGroupByIpc(e.page, 'Eva', 'Lo mío');
  const joined = await pageIpc(e.page, 'join_group', { groupId: club });
  if (joined?.id !== club) fail(`Eva could not join the group by its id: ${JSON.stringify(joined)}`);
  await pageIpc(e.page, 'switch_group', { groupId: club });
  const refused = await pageIpc(e.page, 'like_message', { messageId: questionId, groupId: club }).then(
    (answer) => fail(`Eva's program liked a message of a group whose key it lacks: ${JSON.stringify(answer)}`),
    (error) => error.message,
  );
  if (!refused.includes(NO_KEY)) fail(`Eva's program refused her like with ${JSON.stringify(refused)}, not "${NO_KEY}"`);
  console.log(`Eva's program refused her like: "${NO_KEY}"`);

  // 2. Once the source is on the group's topic, each program opens the group anew: an opening
  // asks every connected holder of the group for what the program missed, one seen on its topic
  // among them (only a member is asked as it arrives).
  const source = await startPlantedPages(LAN_IP, run.atEnd, PLANTED);
  source.plant(club, [questionId, textId]);
  for (const node of [a, b]) await source.dial(await tcpListenAddress(node, LAN_IP), devicePeerId(node.dataDir), node.label);
  for (const node of [a, b]) {
    await pageIpc(node.page, 'switch_group', { groupId: other });
    await openGroup(node, CLUB);
  }
  for (const node of [a, b]) {
    const page = await source.answered(devicePeerId(node.dataDir), node.label);
    console.log(`the page source answered ${node.label} a page of ${page.likes} likes and ${page.withdrawals} withdrawals`);
  }
  const published = await source.publish();
  console.log(`the page source published ${published.likes} likes and ${published.withdrawals} withdrawals on the topic`);

  // 3.
  for (const node of [a, b]) await holdsTheGenuine(node, club, 'after the planting');
  for (const node of [a, b]) {
    await pageIpc(node.page, 'switch_group', { groupId: other });
    await openGroup(node, CLUB);
    await holdsTheGenuine(node, club, 'opened anew');
    await node.page.screenshot({ path: join(run.artifacts, `planted-signals-${node.label}.png`) });
  }
  console.log(`every screen read "${GENUINE}" without the deleted text; the whole road took ${Date.now() - started} ms`);
});
