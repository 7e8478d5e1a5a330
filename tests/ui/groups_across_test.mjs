#!/usr/bin/env node
// What is written in a group nobody has open reaches its members once one opens it, whatever
// group the writer went on to: two real programs in browser mode, on one LAN, with the test's
// Nostr relay as the only relay of both. Ana and Beto share "Casa", "Trabajo" and "Familia"; each
// program keeps only the open group's topic, so Beto, with "Trabajo" open, listens on no other.
// Each group begins with a greeting of Ana's that Beto got while both were there.
//   (a) Ana writes in "Casa" while Beto has "Trabajo" open, then opens "Trabajo"; Beto's program
//       starts again (forgetting where it heard Ana before) with "Trabajo" open: meeting Ana's,
//       it asks for what it missed of every group they share, so its store holds her message
//       before he opens "Casa" (the time it took is printed), and opening "Casa" shows it.
//   (b) Ana sends a live album from her Baúl to "Familia" while Beto has "Casa" open; 10 s later
//       Beto opens "Familia": the card is there, he keeps it (following the album) and captures
//       it as an album of his own, which holds the album's photo.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { ask } from './media_steps.mjs';
import {
  cardNamed,
  dataDirWithRelay,
  keepAndCapture,
  makePhoto,
  openBaul,
  openGroupNamed,
  putIntoAlbum,
  relayPackagesPresent,
  sendAlbumLive,
  startRelay,
  waitForRelay,
} from './live_album_steps.mjs';
import { createGroup, expectMessage, joinWith, onboardBoth, runPrograms, send, startNode, stopKeepingData, waitFor } from './two_nodes.mjs';
import { createAlbum, pause } from './vault_steps.mjs';

const GROUPS = ['Casa', 'Trabajo', 'Familia'];
const WRITTEN = 'La cena es a las nueve';
const ALBUM = 'Abuela';
// How long the other program stays on another group before it opens the one written in.
const AWAY_MS = 10000;
// Gossip carries a message in milliseconds once someone listens; room for a loaded machine.
const ARRIVAL_MS = 30000;
const RECONNECT_MS = 60000;
const GROUPS_TAB = 'button[title="Tus grupos e invitaciones"]';

async function showExplorar(page) {
  await page.click(GROUPS_TAB);
  await waitFor(page, '[data-screen=explorar]', 'the groups tab never showed Explorar');
}

// Ana creates the three groups, Beto joins each and gets her greeting there; the ids by name.
async function shareGroups(a, b) {
  const ids = {};
  for (const name of GROUPS) {
    await showExplorar(a.page);
    const invitation = await createGroup(a.page, name);
    ids[name] = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
    await showExplorar(b.page);
    await joinWith(b.page, invitation);
    await send(a.page, `Bienvenido a ${name}`);
    await expectMessage(b.page, `Bienvenido a ${name}`, ARRIVAL_MS, `Ana's greeting in "${name}" never reached Beto`);
  }
  return ids;
}

// Entering a group leaves the previous one's topic: after this walk each program listens on the
// last group it opened alone.
async function openInTurn(page, names) {
  for (const name of names) await openGroupNamed(page, name);
}

const heldTexts = async (page, groupId) => ((await ask(page, 'get_messages', { groupId, limit: 1000 })) ?? []).map((message) => message.text);

// Beto's program stops and starts again on its data: what it heard of Ana on the other topics goes
// with it, so that what Ana's program kept is all that can bring her writing to him.
async function restarted(run, b, aPeer) {
  await stopKeepingData(run.nodes, [b]);
  const again = await startNode('B', run.puppeteer, run.chromium, run.nodes, run.problems, { dataDir: b.dataDir });
  await waitForSplashToLeave(again.page);
  await leaveConnectionLayers(again.page);
  await waitFor(again.page, '[data-screen=explorar]', 'B never reached Explorar after its restart');
  const until = Date.now() + RECONNECT_MS;
  while (!JSON.stringify((await ask(again.page, 'get_peers')) ?? []).includes(aPeer)) {
    if (Date.now() > until) fail('the restarted B never connected to A');
    await pause(250);
  }
  return again;
}

async function writtenWhileAway(run, a, b, ids) {
  // Each group entered once more after its first fill: from now on Beto's entering one asks only
  // the members he hears on its topic for what came since.
  await openInTurn(b.page, ['Familia', 'Casa', 'Trabajo']);
  await openInTurn(a.page, ['Trabajo', 'Casa']);
  await send(a.page, WRITTEN);
  await expectMessage(a.page, WRITTEN, STEP_TIMEOUT_MS, "Ana's own message never showed on her screen");
  await openGroupNamed(a.page, 'Trabajo');
  const again = await restarted(run, b, (await ask(a.page, 'get_node_info')).peer_id);
  await openGroupNamed(again.page, 'Trabajo');
  const met = Date.now();
  while (!(await heldTexts(again.page, ids.Casa)).includes(WRITTEN)) {
    if (Date.now() - met > ARRIVAL_MS) fail(`${ARRIVAL_MS / 1000} s after meeting Ana's program again, Beto's store lacks her message in "Casa", opened nowhere`);
    await pause(250);
  }
  console.log(`(a) Beto's store held Ana's message ${Date.now() - met} ms after his program met hers again, "Casa" opened nowhere`);

  const opened = Date.now();
  await openGroupNamed(again.page, 'Casa');
  const shown = await again.page
    .waitForFunction((text) => [...document.querySelectorAll('.message-text')].some((p) => p.textContent.includes(text)), { timeout: ARRIVAL_MS }, WRITTEN)
    .then(() => true)
    .catch(() => false);
  if (!shown) {
    const held = (await heldTexts(again.page, ids.Casa)).filter((text) => text === WRITTEN).length;
    fail(`${ARRIVAL_MS / 1000} s after Beto opened "Casa" he does not see Ana's message (his store holds ${held} of it)`);
  }
  console.log(`(a) Beto saw Ana's message ${Date.now() - opened} ms after opening "Casa"`);
  await again.page.screenshot({ path: join(run.artifacts, 'groups-across-B-casa.png') });
  return again;
}

async function albumWhileAway(run, a, b, photo) {
  // Beto stays on "Casa"; Ana sends from her Baúl with "Trabajo" still open.
  await openBaul(a.page);
  const album = await createAlbum(a.page, ALBUM);
  const cid = await putIntoAlbum(a.page, photo, album);
  await sendAlbumLive(a.page, album, ALBUM, 'Familia');
  await pause(AWAY_MS);

  const opened = Date.now();
  await openGroupNamed(b.page, 'Familia');
  const card = await cardNamed(b.page, ALBUM, ARRIVAL_MS);
  console.log(`(b) Beto saw the card of "${ALBUM}" ${Date.now() - opened} ms after opening "Familia"`);
  const own = await keepAndCapture(b.page, card, ALBUM, cid);
  await b.page.screenshot({ path: join(run.artifacts, 'groups-across-B-captured.png') });
  console.log(`(b) Beto captured the followed "${ALBUM}" as his own album ${own}`);
}

runPrograms('groups-across', ['ffmpeg', 'sqlite3'], async (run) => {
  relayPackagesPresent();
  const { chromium, puppeteer, nodes, problems } = run;
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-groups-across-'));
  run.atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  const children = [];
  run.atEnd.push(() => children.forEach((child) => child.kill('SIGTERM')));
  const photo = makePhoto(fixtures, 'abuela.jpg', 'testsrc2');
  const relay = await startRelay(children);
  const a = await startNode('A', puppeteer, chromium, nodes, problems, { dataDir: await dataDirWithRelay('A', relay) });
  const b = await startNode('B', puppeteer, chromium, nodes, problems, { dataDir: await dataDirWithRelay('B', relay) });
  await onboardBoth(a, b);
  await Promise.all([waitForRelay(a), waitForRelay(b)]);
  const ids = await shareGroups(a, b);
  const b2 = await writtenWhileAway(run, a, b, ids);
  await albumWhileAway(run, a, b2, photo);
});
