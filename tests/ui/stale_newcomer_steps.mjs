// The scene of a newcomer filled by a member who missed a withdrawal, on real programs on one LAN:
// Ana, Beto and Carla share "Club"; the texts of `writes` go out (Ana's, and Beto's when he has
// any), then a photo of Ana's.
//   1. Carla's program stops; Ana deletes `withdrawn` and the photo for everyone, Beto's program
//      hears it; Ana's and Beto's programs stop.
//   2. Carla's program starts again, and Dani, a newcomer with Ana's invitation, opens "Club":
//      Carla is his only source and missed the deletion, so his program stores both rows.
// What comes after (who comes back, what Dani must lose) is the test's own.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { decodedTiles, run as runTool, sendThroughAdjuntar } from './media_steps.mjs';
import { writeInOpenChat } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { invite, makeGroup, openGroup, startAgain, startPeople, stop } from './roads_steps.mjs';
import { expectMessage } from './two_nodes.mjs';

export const CLUB = 'Club';
export const ARRIVAL_MS = 30000;
export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `writes`: { A: [texts], B: [texts] }, `withdrawn` among Ana's. Answers the programs (Beto's
// stopped), the group's id, the photo's id, the texts that stay, and `heldOn(node)`: whether
// node's store or screen holds the withdrawn text and the photo, and which texts that stay its
// store holds.
export async function newcomerFilledByStaleMember(run, { writes, withdrawn }) {
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-stale-newcomer-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const photo = join(folder, 'foto.jpg');
  runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x480', '-frames:v', '1', '-q:v', '3', photo]);
  const texts = [...writes.A, ...(writes.B ?? [])];
  const kept = texts.filter((text) => text !== withdrawn);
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
  await writeInOpenChat(a, writes.A);
  if (writes.B) await writeInOpenChat(b, writes.B);
  const [photoCid] = await sendThroughAdjuntar(a.page, [photo], () => {}, 1);
  for (const node of [b, c]) {
    await decodedTiles(node.page, Date.now() + 60000, 1);
    for (const text of texts) await expectMessage(node.page, text, ARRIVAL_MS, `"${text}" never reached ${node.label}`);
  }
  const heldOn = async (node) => {
    const rows = (await pageIpc(node.page, 'get_messages', { groupId: club, limit: 1000 })) ?? [];
    const shown = await node.page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));
    return {
      text: rows.some((row) => row.text === withdrawn) || shown.includes(withdrawn),
      photo: rows.some((row) => row.media_cid === photoCid) || Boolean(await node.page.$(`[data-media-tile="${photoCid}"]`)),
      kept: kept.filter((text) => rows.some((row) => row.text === text)),
    };
  };

  // 1.
  await stop(c);
  const rows = (await pageIpc(a.page, 'get_messages', { groupId: club, limit: 1000 })) ?? [];
  for (const row of rows.filter((one) => one.text === withdrawn || one.media_cid === photoCid)) {
    await pageIpc(a.page, 'delete_media', { messageId: row.id, groupId: club });
  }
  const deleted = Date.now();
  for (;;) {
    const held = await heldOn(b);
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
    const held = await heldOn(d);
    if (held.text && held.photo && held.kept.length === kept.length) break;
    if (Date.now() - opened > ARRIVAL_MS) fail(`Dani never got Carla's copy of "${CLUB}": ${JSON.stringify(held)}`);
    await pause(250);
  }
  console.log(`Dani holds Carla's copy, the withdrawn rows with it, ${Date.now() - opened} ms after opening "${CLUB}"`);
  return { b, c, d, club, kept, heldOn };
}

// What `held` still shows of the withdrawn rows, in words.
export function stillHeld(held) {
  return [held.text && 'the withdrawn text', held.photo && 'the photo'].filter(Boolean).join(' and ');
}
