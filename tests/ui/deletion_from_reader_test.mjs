#!/usr/bin/env node
// A member who only reads is heard by a newcomer it never met: four real programs on one LAN
// (tests/isolated_network.sh --lan), no Nerve node. Ana, Beto and Carla share "Club"; Ana writes
// three texts and sends a photo; Beto and Carla never write.
//   1. Carla's program stops; Ana deletes one text and the photo for everyone (Beto's program
//      hears it); Ana's and Beto's programs stop.
//   2. Carla's program starts again, and Dani, a newcomer with Ana's invitation, opens "Club":
//      Carla is his only source and missed the deletion, so his program stores both rows.
//   3. Beto's program starts again and he opens "Club". Beto never wrote and never asked Dani's
//      program anything before, so nothing there counts him a member until he shows his proof:
//      within 5 s of the two programs meeting with "Club" open on both, Dani's screen and store
//      hold neither deleted row, and keep Ana's other two texts.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { decodedTiles, run as runTool, sendThroughAdjuntar } from './media_steps.mjs';
import { writeInOpenChat } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { connectedTo, invite, makeGroup, openGroup, startAgain, startPeople, stop } from './roads_steps.mjs';
import { expectMessage, runPrograms } from './two_nodes.mjs';

const CLUB = 'Club';
const KEPT = ['Primero', 'Tercero'];
const WITHDRAWN = 'Esto lo retiro';
const ARRIVAL_MS = 30000;
const HEARD_MS = 5000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What `node`'s store and screen hold of "Club": whether the withdrawn text and the photo are
// there, and which of the texts kept.
async function heldOn(node, groupId, photoCid) {
  const rows = (await pageIpc(node.page, 'get_messages', { groupId, limit: 1000 })) ?? [];
  const shown = await node.page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));
  return {
    text: rows.some((row) => row.text === WITHDRAWN) || shown.includes(WITHDRAWN),
    photo: rows.some((row) => row.media_cid === photoCid) || Boolean(await node.page.$(`[data-media-tile="${photoCid}"]`)),
    kept: KEPT.filter((text) => rows.some((row) => row.text === text)),
  };
}

runPrograms('deletion-from-reader', ['ffmpeg'], async (run) => {
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-from-reader-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const photo = join(folder, 'foto.jpg');
  runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x480', '-frames:v', '1', '-q:v', '3', photo]);
  const people = await startPeople(run, { A: 'Ana', B: 'Beto', C: 'Carla' });
  const a = people.A;
  let [b, c] = [people.B, people.C];
  const club = await makeGroup(a, CLUB);
  await invite(a, b, [club], folder);
  await invite(a, c, [club], folder);
  const forDani = join(folder, 'para-dani.json');
  await pageIpc(a.page, 'export_invitation', { groupIds: [club], destPath: forDani, copyToClipboard: false });
  for (const node of [b, c]) await openGroup(node, CLUB);
  await openGroup(a, CLUB);
  await writeInOpenChat(a, [KEPT[0], WITHDRAWN, KEPT[1]]);
  const [photoCid] = await sendThroughAdjuntar(a.page, [photo], () => {}, 1);
  for (const node of [b, c]) {
    await decodedTiles(node.page, Date.now() + 60000, 1);
    for (const text of [...KEPT, WITHDRAWN]) await expectMessage(node.page, text, ARRIVAL_MS, `"${text}" never reached ${node.label}`);
  }

  // 1.
  await stop(c);
  const rows = (await pageIpc(a.page, 'get_messages', { groupId: club, limit: 1000 })) ?? [];
  for (const row of rows.filter((one) => one.text === WITHDRAWN || one.media_cid === photoCid)) {
    await pageIpc(a.page, 'delete_media', { messageId: row.id, groupId: club });
  }
  const deleted = Date.now();
  for (;;) {
    const held = await heldOn(b, club, photoCid);
    if (!held.text && !held.photo) break;
    if (Date.now() - deleted > ARRIVAL_MS) fail(`Beto's program never heard Ana's deletion: ${JSON.stringify(held)}`);
    await pause(250);
  }
  await stop(a);
  await stop(b);

  // 2.
  c = await startAgain(run, c);
  const { D: d } = await startPeople(run, { D: 'Dani' });
  const accepted = await pageIpc(d.page, 'accept_invitation', { path: forDani, groupIds: [club] });
  for (const entry of accepted) if (entry.shelved) await pageIpc(d.page, 'join_saved_invitation', { groupId: entry.group_id });
  await openGroup(d, CLUB);
  const opened = Date.now();
  for (;;) {
    const held = await heldOn(d, club, photoCid);
    if (held.text && held.photo && held.kept.length === KEPT.length) break;
    if (Date.now() - opened > ARRIVAL_MS) fail(`Dani never got Carla's copy of "${CLUB}": ${JSON.stringify(held)}`);
    await pause(250);
  }
  console.log(`Dani holds Carla's copy, the withdrawn rows with it, ${Date.now() - opened} ms after opening "${CLUB}"`);
  await stop(c);

  // 3.
  b = await startAgain(run, b);
  await openGroup(b, CLUB);
  await connectedTo(d, [b]);
  const met = Date.now();
  let held = null;
  while (Date.now() - met < HEARD_MS) {
    held = await heldOn(d, club, photoCid);
    if (!held.text && !held.photo) {
      if (held.kept.length !== KEPT.length) fail(`Dani's program lost Ana's other texts with the withdrawn rows: ${JSON.stringify(held)}`);
      console.log(`Dani's screen and store lost the withdrawn text and the photo ${Date.now() - met} ms after meeting Beto, who only reads`);
      await d.page.screenshot({ path: join(run.artifacts, 'deletion-from-reader-D.png') });
      return;
    }
    await pause(100);
  }
  await d.page.screenshot({ path: join(run.artifacts, 'deletion-from-reader-D.png') });
  fail(`${HEARD_MS / 1000} s after meeting Beto, who only reads, Dani still holds ${held.text ? 'the withdrawn text' : ''}${held.text && held.photo ? ' and ' : ''}${held.photo ? 'the photo' : ''}`);
});
