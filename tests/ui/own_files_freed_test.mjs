#!/usr/bin/env node
// One's own files, freed on purpose, as the page tells of them: one real program in browser mode
// (Ana, alone in "Fotos", so nobody else holds her files, and no backup node on the network), two
// tabs of it. Made here by ffmpeg: two photos and a short clip, one more photo sent later, and a
// photo for the Baúl alone.
//  0. Ana drops the photo on her Baúl, sending it nowhere: with the program alone ("Conectando a
//     la red…"), the backup tray lists it as waiting for a node ("1 pieza pendiente de respaldo",
//     not "Todo a salvo"). She deletes it from the Baúl again.
//  1. Ana sends the three; the Baúl lists them and its backup tray has them waiting for a node.
//  2. "Borrar toda la media" (there is a partial download left over to delete) keeps them (nobody
//     else is known to have them) and offers a second hold that names them.
//  3. From the second tab Ana sends one more photo, whose only copy is here too, and withdraws one
//     of the three named for everyone. The first tab, reloaded, offers to delete the two still
//     named, and no other; held, it deletes those two: the later photo stays.
//  4. The Baúl says the two are not on this device (their tiles and its summary), its backup tray
//     no longer has them waiting for a node but says they are neither here nor on a backup node,
//     and the uploads follow neither, as soon as the tray says so. In the group their tiles say
//     they were freed from this computer ("Borrado de este equipo"), not "Descarga parada".
//  5. Ana withdraws the later photo too: with nothing of hers left waiting for a node, the tray
//     still counts the two as backed up nowhere. From the opening of the Baúl in step 4 on, its
//     header never reads "Todo a salvo" (no backup node ever held a thing).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, the program's log go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  ABSENT,
  WAITING,
  makeFixtures,
  offerText,
  onDiskHere,
  recordTrayTexts,
  textOf,
  toVault,
  trayHeaderText,
  trayLines,
  trayNames,
  until,
} from './backup_tray_steps.mjs';
import { fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { ask, sendThroughAdjuntar } from './media_steps.mjs';
import { cidOf, hold, toStorage } from './storage_steps.mjs';
import { createGroup, enterGroup, onboard, runPrograms, startNode, waitFor } from './two_nodes.mjs';
import { dropFiles, vaultNotice } from './vault_steps.mjs';

const GROUP_NAME = 'Fotos';
// The backup tray is read every 5 s; the presence of own files on disk is first looked at 20 s
// after the start.
const TRAY_MS = 45000;
const TRAY_FOLLOWS_MS = 12000;

const FREED = 'Borrado de este equipo';
const FREED_TIP = 'Lo borraste de este equipo para liberar espacio: ábrelo para traerlo de quien lo tenga';

runPrograms('own-files-freed', ['ffmpeg'], async ({ puppeteer, chromium, artifacts, nodes, problems, atEnd }) => {
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-own-files-freed-'));
  atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  const { sola, playa, clip, later, baul } = makeFixtures(fixtures);
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  await onboard(a, 'Ana');
  const shot = (page, name) => page.screenshot({ path: join(artifacts, `own-files-freed-${name}.png`) });

  // 0. A photo in the Baúl alone is backed up nowhere yet, and the tray says so.
  await toVault(a.page);
  await dropFiles(a.page, [baul]);
  await vaultNotice(a.page, '1 archivo subido a Recientes · solo en este equipo hasta que haya un nodo de respaldo', 'the drop on the Baúl');
  const dropped = basename(baul);
  const waits = (lines) => lines.some((line) => line.name === dropped && line.group === 'pending' && line.detail.endsWith(WAITING));
  const droppedLines = await until(() => trayLines(a.page), waits, `the backup tray does not have ${dropped}, in the Baúl alone, waiting for a node`, TRAY_MS);
  const droppedHeader = await trayHeaderText(a.page);
  if (droppedHeader !== '1 pieza pendiente de respaldo') fail(`with ${dropped} in the Baúl alone the tray's header reads "${droppedHeader}"`);
  await shot(a.page, 'baul-alone');
  console.log(`with ${dropped} in the Baúl alone the tray reads "${droppedHeader}": ${JSON.stringify(droppedLines)}`);
  const droppedCid = await a.page.$$eval('[data-tray=backup] [data-tray-item]', (items, name) => items.find((item) => item.querySelector('.name').textContent.trim() === name)?.dataset.trayItem, dropped);
  await ask(a.page, 'delete_shared_file', { cid: droppedCid });
  await a.page.click('button[title="Tus grupos e invitaciones"]');
  await createGroup(a.page, GROUP_NAME);

  // 1. Three own files, waiting in the tray for a node to back them up.
  await sendThroughAdjuntar(a.page, [sola, playa, clip], () => {});
  const named = [sola, playa, clip].map((file) => basename(file));
  const cids = {};
  for (const name of named) cids[name] = await cidOf(a.page, GROUP_NAME, name);
  await toVault(a.page);
  await until(() => trayNames(a.page), (names) => named.every((name) => names.includes(name)), 'the backup tray never listed the three files', TRAY_MS);
  const before = await trayHeaderText(a.page);
  if (before !== '3 piezas pendientes de respaldo') fail(`with the three waiting for a node the tray's header reads "${before}"`);

  // 2. The clean-up keeps them and offers to delete them too, naming them. Something else goes
  // (a partial download left by nothing the messages name), so that there is a clean-up to hold.
  writeFileSync(join(a.dataDir, 'media', `${'e'.repeat(64)}.part`), Buffer.alloc(8192, 1));
  await toStorage(a.page);
  await hold(a.page, '[data-action=delete-all-media] button.hold');
  const offered = await until(() => offerText(a.page), (text) => text !== '', 'the clean-up offered no second hold');
  if (!named.every((name) => offered.includes(name))) fail(`the second hold reads "${offered}"`);

  // 3. Another tab sends one more photo and withdraws one of the three.
  const second = await a.browser.newPage();
  await second.goto(a.page.url());
  await waitForSplashToLeave(second);
  await leaveConnectionLayers(second);
  await second.click(`[data-screen=explorar] button::-p-text(${GROUP_NAME})`);
  await waitFor(second, '[data-screen=group]', 'the second tab never opened the group');
  await sendThroughAdjuntar(second, [later], () => {}, 4);
  const laterCid = await cidOf(second, GROUP_NAME, basename(later));
  const groupId = (await ask(second, 'list_groups')).find((group) => group.name === GROUP_NAME).id;
  const withdrawn = (await ask(second, 'get_messages', { groupId, limit: 50 })).find((message) => message.media_filename === basename(clip));
  await ask(second, 'delete_media', { messageId: withdrawn.id, groupId });
  await second.close();

  const still = named.filter((name) => name !== basename(clip));
  await a.page.reload();
  await waitForSplashToLeave(a.page);
  await leaveConnectionLayers(a.page);
  await toStorage(a.page);
  const now = await until(() => offerText(a.page), (text) => text !== '', 'after the reload the page offers no second hold');
  if (!still.every((name) => now.includes(name)) || now.includes(basename(clip)) || now.includes(basename(later)) || !now.includes('tus 2 archivos')) {
    fail(`with ${basename(clip)} withdrawn and ${basename(later)} sent since, the second hold reads "${now}"`);
  }
  await hold(a.page, '[data-kept-own] button.hold');
  const told = await until(() => textOf(a.page, '[data-section=almacenamiento] [data-notice]'), (text) => text.startsWith('✓ 2 archivos eliminados'),
    'the second hold did not say it deleted the two');
  const here = await onDiskHere(a.page, [...still.map((name) => cids[name]), laterCid]);
  if (still.some((name) => here[cids[name]]) || !here[laterCid]) fail(`after the second hold, on this disk: ${JSON.stringify(here)}`);
  console.log(`the second hold read "${now}" and told "${told}"; ${basename(later)}, sent after the notice, stays`);

  // 4. The Baúl says what is here and what is not, and backs up nothing that is gone.
  await a.page.click('[data-action=close-settings]');
  await toVault(a.page);
  await recordTrayTexts(a.page);
  for (const name of still) {
    const detail = await until(() => textOf(a.page, `[data-screen=baul] .tile[data-cid="${cids[name]}"] .size`), (text) => text !== '', `the Baúl shows no tile of ${name}`);
    if (!detail.includes('no está en este equipo')) fail(`the tile of ${name}, freed here, reads "${detail}"`);
  }
  const summary = await textOf(a.page, '[data-screen=baul] [data-summary]');
  if (!/ · (ninguno|\d+) en este equipo$/.test(summary)) fail(`with files freed the Baúl's summary reads "${summary}"`);
  const freedLines = (lines) => lines.filter((line) => still.includes(line.name));
  const saysAbsent = (lines) => freedLines(lines).length === still.length && freedLines(lines).every((line) => line.group === 'absent' && line.detail.endsWith(ABSENT));
  const tray = await until(() => trayLines(a.page), saysAbsent, 'the backup tray does not say the freed files are neither here nor on a backup node', TRAY_FOLLOWS_MS);
  const header = await trayHeaderText(a.page);
  if (header !== '1 pieza pendiente de respaldo · 2 piezas sin copia aquí ni en ningún nodo') fail(`with ${basename(later)} waiting and two freed the tray's header reads "${header}"`);
  const uploads = await ask(a.page, 'get_network_uploads');
  const followed = (uploads?.items ?? []).filter((item) => still.some((name) => item.cid === cids[name]));
  if (followed.length > 0) fail(`the uploads still follow ${JSON.stringify(followed)}`);
  await shot(a.page, 'vault');
  console.log(`the Baúl reads "${summary}"; its tray "${header}": ${JSON.stringify(tray)}`);

  // In the group, the tiles of the two say what happened to them here: a clean-up freed them, Ana
  // stopped no download.
  await a.page.click('button[title="Tus grupos e invitaciones"]');
  await enterGroup(a.page, GROUP_NAME);
  const signsOf = (cid) =>
    a.page.$eval(`[data-screen=group] [data-media-tile="${cid}"]`, (tile) => ({
      freed: tile.querySelector('[data-freed-here]')?.textContent.trim() ?? '',
      tip: tile.querySelector('[data-freed-here]')?.title ?? '',
      stopped: tile.querySelector('[data-download-stopped]')?.textContent.trim() ?? '',
      text: tile.textContent.replace(/\s+/g, ' ').trim(),
    })).catch(() => null);
  for (const name of still) {
    const signs = await until(() => signsOf(cids[name]), (read) => Boolean(read?.freed), `the group's tile of ${name}, freed here, does not say so`, TRAY_FOLLOWS_MS);
    if (signs.freed !== FREED || signs.tip !== FREED_TIP || signs.stopped !== '') fail(`the group's tile of ${name}, freed here, reads ${JSON.stringify(signs)}`);
  }
  await shot(a.page, 'group');
  console.log(`the group's tiles of the two read "${FREED}" ("${FREED_TIP}")`);
  await toVault(a.page);

  // 5. With the later photo withdrawn nothing waits for a node any more; the two freed are still
  // backed up nowhere.
  const laterMessage = (await ask(a.page, 'get_messages', { groupId, limit: 50 })).find((message) => message.media_filename === basename(later));
  await ask(a.page, 'delete_media', { messageId: laterMessage.id, groupId });
  const alone = await until(() => trayHeaderText(a.page), (text) => !text.includes('pendiente'), `the tray still waits for ${basename(later)}, withdrawn`, TRAY_FOLLOWS_MS);
  if (alone !== '2 piezas sin copia aquí ni en ningún nodo' || !saysAbsent(await trayLines(a.page))) {
    fail(`with only the two freed left the tray reads "${alone}": ${JSON.stringify(await trayLines(a.page))}`);
  }
  const seen = await a.page.evaluate(() => window.trayTexts);
  if (seen.some((text) => text === 'Todo a salvo' || text.startsWith('Todo tu material'))) fail(`with no backup node the tray read ${JSON.stringify(seen)}`);
  await shot(a.page, 'vault-nothing-waiting');
  console.log(`the tray's header read ${JSON.stringify(seen)}`);
});
