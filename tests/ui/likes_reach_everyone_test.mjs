#!/usr/bin/env node
// A like and a deletion for everyone made while the others look at other groups reach each of
// them once they open the group, and the like button says how many liked: four real programs on
// one LAN (tests/isolated_network.sh --lan), no Nerve node. Ana, Beto and Carla share "Club",
// "Otro" and "Tercero"; in "Club" Beto asks a question, Ana sends a photo and Carla says hello.
//   1. Beto opens "Otro" and Carla "Tercero"; Ana likes Beto's question ("♥ 1" on her screen),
//      deletes her photo for everyone and opens "Otro".
//   2. Beto opens "Club" (the first one there: what Ana's program kept for the group goes to
//      him), sees "♥ 1" and no photo, likes the question ("♥ 2") and opens "Otro".
//   3. Carla, who missed the like and the deletion (they went to Beto), opens "Club": within 30 s
//      her question reads "♥ 2" and the photo is gone from her screen and her store. Then Ana
//      and Beto open "Club" and read "♥ 2" too.
//   4. Dani, a newcomer who never wrote, joins "Club" from Ana's invitation and opens it: he gets
//      Beto's question and Carla's hello, and for 5 s never Ana's photo, which Carla held until
//      step 3 and would have served him.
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
import { invite, makeGroup, openGroup, startPeople } from './roads_steps.mjs';
import { expectMessage, runPrograms } from './two_nodes.mjs';

const CLUB = 'Club';
const QUESTION = '¿Os gusta la foto?';
const HELLO = 'Hola a todos';
const ARRIVAL_MS = 30000;
const NEWCOMER_WATCH_MS = 5000;
const NAMES = { A: 'Ana', B: 'Beto', C: 'Carla', D: 'Dani' };
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const who = (node) => NAMES[node.label];

// What the like button under `text` reads on `node`'s screen.
async function likeButton(node, text) {
  const { selector } = await bubbleOf(node, text, ARRIVAL_MS, who(node));
  return (await linkButton(node.page, selector, '♥')).evaluate((button) => button?.textContent.trim() ?? null);
}

// Whether Ana's photo shows on `node`'s screen, and whether its store still holds it.
async function photoState(node, groupId, photoCid) {
  const onScreen = Boolean(await node.page.$(`[data-media-tile="${photoCid}"]`));
  const held = ((await pageIpc(node.page, 'get_messages', { groupId, limit: 1000 })) ?? []).some((message) => message.media_cid === photoCid);
  return { onScreen, held };
}

// Waits until `node`'s screen, open on "Club" since `since`, reads `label` under the question and
// shows no photo, with none in its store; fails after ARRIVAL_MS saying what it shows instead.
async function expectClub(node, groupId, photoCid, label, since) {
  let shown = null;
  let photo = null;
  while (Date.now() - since < ARRIVAL_MS) {
    shown = await likeButton(node, QUESTION);
    photo = await photoState(node, groupId, photoCid);
    if (shown === label && !photo.onScreen && !photo.held) {
      console.log(`${who(node)}'s question reads "${label}" and the photo is gone ${Date.now() - since} ms after opening "${CLUB}"`);
      return;
    }
    await pause(250);
  }
  fail(`${ARRIVAL_MS / 1000} s after ${who(node)} opened "${CLUB}" the question reads ${JSON.stringify(shown)} (not "${label}"), the photo ${photo.onScreen ? 'shows' : 'does not show'} and the store ${photo.held ? 'still holds' : 'no longer holds'} it`);
}

runPrograms('likes-reach-everyone', ['ffmpeg'], async (run) => {
  const started = Date.now();
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-likes-everyone-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const photo = join(folder, 'foto.jpg');
  runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x480', '-frames:v', '1', '-q:v', '3', photo]);
  const { A: a, B: b, C: c, D: d } = await startPeople(run, { A: 'Ana', B: 'Beto', C: 'Carla', D: 'Dani' });
  const club = await makeGroup(a, CLUB);
  const others = [await makeGroup(a, 'Otro'), await makeGroup(a, 'Tercero')];
  await invite(a, b, [club, ...others], folder);
  await invite(a, c, [club, ...others], folder);
  for (const node of [b, c]) await openGroup(node, CLUB);
  await openGroup(a, CLUB);
  await writeInOpenChat(b, [QUESTION]);
  await writeInOpenChat(c, [HELLO]);
  const [photoCid] = await sendThroughAdjuntar(a.page, [photo], () => {}, 1);
  for (const node of [a, b, c]) {
    for (const text of [QUESTION, HELLO]) await expectMessage(node.page, text, ARRIVAL_MS, `"${text}" never reached ${who(node)}`);
  }
  for (const node of [b, c]) await decodedTiles(node.page, Date.now() + 60000, 1);
  console.log(`the question, the hello and the photo reached all three ${Date.now() - started} ms after the start`);

  // 1.
  await openGroup(b, 'Otro');
  await openGroup(c, 'Tercero');
  await like(a, QUESTION, ARRIVAL_MS, who(a));
  if ((await likeButton(a, QUESTION)) !== '♥ 1') fail(`Ana's own like reads ${JSON.stringify(await likeButton(a, QUESTION))}, not "♥ 1"`);
  await deleteForEveryone(a.page, `[data-screen=group] .bubble:has([data-media-tile="${photoCid}"]) [data-action=delete-media]`);
  await a.page
    .waitForFunction((cid) => !document.querySelector(`[data-media-tile="${cid}"]`), { timeout: STEP_TIMEOUT_MS }, photoCid)
    .catch(() => fail("Ana's photo stayed on her screen after she deleted it"));
  await openGroup(a, 'Otro');
  // 2.
  let since = Date.now();
  await openGroup(b, CLUB);
  await expectClub(b, club, photoCid, '♥ 1', since);
  await like(b, QUESTION, ARRIVAL_MS, who(b));
  await expectClub(b, club, photoCid, '♥ 2', Date.now());
  await openGroup(b, 'Otro');
  // 3.
  for (const node of [c, a, b]) {
    since = Date.now();
    await openGroup(node, CLUB);
    await expectClub(node, club, photoCid, '♥ 2', since);
  }
  // 4.
  await invite(a, d, [club], folder);
  since = Date.now();
  await openGroup(d, CLUB);
  for (const text of [QUESTION, HELLO]) await expectMessage(d.page, text, ARRIVAL_MS, `"${text}" never reached the newcomer Dani`);
  console.log(`Dani, new in "${CLUB}", holds the question and the hello ${Date.now() - since} ms after opening it`);
  const until = Date.now() + NEWCOMER_WATCH_MS;
  while (Date.now() < until) {
    const state = await photoState(d, club, photoCid);
    if (state.onScreen || state.held) fail(`the newcomer Dani got Ana's deleted photo (${state.onScreen ? 'on his screen' : 'in his store'})`);
    await pause(250);
  }
  console.log(`Dani never got Ana's deleted photo in ${NEWCOMER_WATCH_MS / 1000} s; the whole road took ${Date.now() - started} ms`);
  for (const node of [a, b, c, d]) await node.page.screenshot({ path: join(run.artifacts, `likes-reach-everyone-${node.label}.png`) });
});
