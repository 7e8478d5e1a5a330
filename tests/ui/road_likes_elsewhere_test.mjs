#!/usr/bin/env node
// Likes, replies and a deletion made while the others look at another group: three real programs
// on one LAN (tests/isolated_network.sh --lan), no Nerve node. Ana, Beto and Carla share "Club"
// and "Otro". In "Club" Ana asks a question and sends a photo, and both reach the other two.
//   1. Beto and Carla open "Otro"; Ana deletes her photo for everyone and opens "Otro".
//   2. Beto opens "Club", likes Ana's question and answers it; he opens "Otro".
//   3. Carla opens "Club" and sees Beto's answer; she likes the question, answers Beto, and her
//      program is killed (SIGKILL) once her answer shows; it starts again on "Otro".
//   4. Each opens "Club" in turn and stays there: within 30 s each answer quotes what it answers,
//      the question shows both likes, its button reading "♥ 2" (a like that found nobody on the
//      group waits for someone to come, over a kill too, and one that went to someone else comes
//      with the history), the viewer's own among them when they gave one. For 10 s after
//      Carla, who missed the deletion, entered "Club" (Ana's program asks each member entering
//      her open group for its history), Ana's photo is neither on her screen nor in her store.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bubbleOf, like, linkButton } from './bubble_steps.mjs';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { decodedTiles, deleteForEveryone, run as runTool, sendThroughAdjuntar } from './media_steps.mjs';
import { writeInOpenChat } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { connectedTo, invite, makeGroup, openGroup, restart, startPeople } from './roads_steps.mjs';
import { expectMessage, runPrograms } from './two_nodes.mjs';

const CLUB = 'Club';
const OTRO = 'Otro';
const QUESTION = '¿Quién viene el sábado?';
const BETO_ANSWER = 'Yo voy';
const CARLA_ANSWER = 'Y yo, si Beto va';
const ARRIVAL_MS = 30000;
// What a member who missed the deletion takes to serve the photo back once it enters the group.
const DELETED_WATCH_MS = 10000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function answer(node, text, reply) {
  const { selector } = await bubbleOf(node, text, ARRIVAL_MS);
  await (await linkButton(node.page, selector, 'Responder')).click();
  await node.page.waitForSelector('[data-screen=group] .replying', { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${node.label}'s "Responder" shows no reply line`));
  await writeInOpenChat(node, [reply]);
}

// What is still wrong with `node`'s "Club", open on its screen since `since`, ARRIVAL_MS after
// the opening (null once nothing is): the question should show Beto's and Carla's likes, `liked`
// says whether one is the viewer's, and each answer should quote its message.
async function clubProblem(node, clubId, liked, since) {
  const question = await bubbleOf(node, QUESTION, ARRIVAL_MS);
  const quotes = [[BETO_ANSWER, QUESTION], [CARLA_ANSWER, BETO_ANSWER]];
  let problems = ['nothing read yet'];
  while (Date.now() - since < ARRIVAL_MS) {
    const marks = (await pageIpc(node.page, 'get_messages_moderation', { messageIds: [question.id], groupId: clubId })) ?? {};
    const mark = marks[question.id];
    const shownQuotes = await node.page.evaluate((quotes) => quotes.map(([text]) => {
      const bubble = [...document.querySelectorAll('[data-screen=group] .bubble')].find((held) => held.querySelector('.message-text')?.textContent.trim() === text);
      return bubble?.querySelector('.quote')?.textContent.trim() ?? null;
    }), quotes);
    const button = await node.page.evaluate((bubble) => [...document.querySelectorAll(`${bubble} .meta button.link`)].map((held) => held.textContent.trim()).find((label) => label.startsWith('♥')), question.selector);
    problems = [];
    if (mark?.like_count !== 2) problems.push(`the question counts ${mark?.like_count ?? 0} likes, not 2`);
    if (button !== '♥ 2') problems.push(`its like button reads ${JSON.stringify(button)}`);
    if (Boolean(mark?.user_liked) !== liked) problems.push(`the question's likes say ${mark?.user_liked ? '' : 'none is '}the viewer's`);
    if (shownQuotes.some((quote, at) => quote !== quotes[at][1])) problems.push(`the answers quote ${JSON.stringify(shownQuotes)}`);
    if (problems.length === 0) break;
    await pause(500);
  }
  if (problems.length > 0) return `${ARRIVAL_MS / 1000} s after ${node.label} opened "${CLUB}": ${problems.join('; ')}`;
  console.log(`${node.label} shows "${CLUB}" as it is ${Date.now() - since} ms after opening it`);
  return null;
}

// Fails when, within `watch` ms, the photo `photoCid` shows again on `node`'s screen or in its store.
async function staysDeleted(node, clubId, photoCid, watch) {
  const until = Date.now() + watch;
  while (Date.now() < until) {
    const tile = await node.page.$(`[data-media-tile="${photoCid}"]`);
    const held = ((await pageIpc(node.page, 'get_messages', { groupId: clubId, limit: 1000 })) ?? []).some((message) => message.media_cid === photoCid);
    if (tile || held) fail(`${node.label}'s deleted photo is back ${tile ? 'on her screen' : ''}${tile && held ? ' and ' : ''}${held ? 'in her store' : ''}`);
    await pause(250);
  }
}

runPrograms('road-likes-elsewhere', ['ffmpeg'], async (run) => {
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-road-likes-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const photo = join(folder, 'cancha.jpg');
  runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=800x600', '-frames:v', '1', '-q:v', '3', photo]);
  let { A: a, B: b, C: c } = await startPeople(run, { A: 'Ana', B: 'Beto', C: 'Carla' });
  const club = await makeGroup(a, CLUB);
  const otro = await makeGroup(a, OTRO);
  await invite(a, b, [club, otro], folder);
  await invite(a, c, [club, otro], folder);

  for (const node of [a, b, c]) await openGroup(node, CLUB);
  await writeInOpenChat(a, [QUESTION]);
  const [photoCid] = await sendThroughAdjuntar(a.page, [photo], () => {}, 1);
  for (const node of [b, c]) {
    await expectMessage(node.page, QUESTION, ARRIVAL_MS, `Ana's question never reached ${node.label}`);
    await decodedTiles(node.page, Date.now() + 60000, 1);
  }
  console.log('the question and the photo reached Beto and Carla');

  // 1.
  for (const node of [b, c]) await openGroup(node, OTRO);
  await deleteForEveryone(a.page, `[data-screen=group] .bubble:has([data-media-tile="${photoCid}"]) [data-action=delete-media]`);
  await a.page
    .waitForFunction((cid) => !document.querySelector(`[data-media-tile="${cid}"]`), { timeout: STEP_TIMEOUT_MS }, photoCid)
    .catch(() => fail("Ana's photo stayed on her screen after she deleted it"));
  await openGroup(a, OTRO);
  // 2.
  await openGroup(b, CLUB);
  await like(b, QUESTION, ARRIVAL_MS);
  await answer(b, QUESTION, BETO_ANSWER);
  await openGroup(b, OTRO);
  // 3.
  await openGroup(c, CLUB);
  await bubbleOf(c, BETO_ANSWER, ARRIVAL_MS);
  await like(c, QUESTION, ARRIVAL_MS);
  await answer(c, BETO_ANSWER, CARLA_ANSWER);
  c = await restart(run, c, { kill: true });
  await connectedTo(c, [a, b]);
  await openGroup(c, OTRO);
  console.log('Carla killed after her answer and started again');

  // 4. Each member entering "Club" while Ana has it open is asked for its history by her program.
  const problems = [];
  for (const [node, liked] of [[a, false], [b, true], [c, true]]) {
    const since = Date.now();
    await openGroup(node, CLUB);
    problems.push(await clubProblem(node, club, liked, since));
  }
  if (problems.some(Boolean)) fail(problems.filter(Boolean).join('\n'));
  await staysDeleted(a, club, photoCid, DELETED_WATCH_MS);
  console.log(`Ana's deleted photo stayed away ${DELETED_WATCH_MS / 1000} s after Carla entered "${CLUB}"`);
  for (const node of [a, b, c]) await node.page.screenshot({ path: join(run.artifacts, `road-likes-elsewhere-${node.label}.png`) });
});
