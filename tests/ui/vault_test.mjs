#!/usr/bin/env node
// The Baúl against a real program in browser mode, driven by Chromium as a person would: two
// files made here by ffmpeg (a photo and a video with its index at the end) are dropped on the
// screen and appear with their thumbnails; two albums are made and one is dragged into the
// other (which says so); the photo is dragged into the inner album, which then opens as a
// gallery while the empty outer one does not; a search and two sorts reorder the list;
// the photo opens in the shared viewer from the media server, the video too; the video, held
// until it is selected, is deleted from the selection. The nested album's gallery sends it to a
// group (as a plain album: it is nested), where its card opens as the vault's album; with no
// Nerve node known its public link waits for one. A root album's live sending, with no Nostr
// relay reachable, fails with a Spanish sentence and is sent plain from the offer. Then the stored
// photo is checked outside the program: its file is named by its SHA-256 and opens (Node's
// crypto, the key from the store) to the dropped bytes. Photos sent in two groups bring the Baúl
// its groups: each opened by its name lists exactly its own files with the count it shows, an
// album opened from a group goes back to it, and one from the album overview back to the
// overview. In Ajustes the photos sent, of which this is the only copy, are offered for no
// clean-up and said to stay, and stay on disk (looked at outside the program); a loose fragment is
// gathered into "_fragments" and the vault's photo still opens. Along the way: a search typed in one burst asks for one page; the
// list view, the sort and the hidden explanation card are there when the Baúl opens again; a box
// drawn from outside the tiles selects them and a click outside leaves selection mode; with the
// program's answers held back, another place empties the list at once, a new search keeps it and
// a late answer of a place left is dropped. The upload dialog puts a file into a new album, which
// opens, then one into the open album, and the album is downloaded whole; in the program's window
// (its shell played by the test) the shell's dialog and a drop bring files in, a cover's
// "media-ready" and a vault change from another device reload, and an empty followed album syncs
// once. Last, 81 files more page in at 1500 px from the end, at once on a tall screen, and keep
// their height in a long list and gallery. Screenshots are kept.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { createDecipheriv, createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { formatSize } from '../../ui/src/lib/media_indicators.js';
import { STEP_TIMEOUT_MS, byText, fail, loadPuppeteer, policyViolations, walkOnboarding } from './harness.mjs';
import { ask, sendThroughAdjuntar } from './media_steps.mjs';
import { openSection } from './roles_steps.mjs';
import { createGroup, startNode, waitFor } from './two_nodes.mjs';
import { albumSelector, createAlbum, drag, dropFiles, handOver, pause, recordCalls, vaultNotice } from './vault_steps.mjs';
import { windowSteps } from './vault_window_steps.mjs';

const TAG_SIZE = 16;
const GROUP_NAME = 'Familia';
const OTHER_GROUP = 'Amigos';
const ASSOCIATED_DATA = 'kqpa1-ytyr-a4';

function run(command, args) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  } catch (error) {
    return fail(`${command} ${args.join(' ')} failed: ${error.stderr ?? error.message}`);
  }
}

function makeFixtures(folder) {
  const photo = join(folder, 'playa.jpg');
  const video = join(folder, 'olas.mp4');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=800x600', '-frames:v', '1', '-q:v', '3', photo]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-t', '3', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', video]);
  const groupPhotos = {};
  for (const [name, pattern] of [['familia-1.jpg', 'smptebars'], ['familia-2.jpg', 'rgbtestsrc'], ['amigos.jpg', 'mandelbrot']]) {
    groupPhotos[name] = join(folder, name);
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `${pattern}=size=640x480`, '-frames:v', '1', '-q:v', '3', groupPhotos[name]]);
  }
  // Photos for the uploads, each of its own size so that each is a file of its own.
  const uploads = {};
  for (const [index, name] of ['faro.jpg', 'faro-2.jpg', 'faro-3.jpg', 'faro-4.jpg'].entries()) {
    uploads[name] = join(folder, name);
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${320 + 10 * index}x240`, '-frames:v', '1', '-q:v', '3', uploads[name]]);
  }
  return { photo, video, groupPhotos, uploads, folder };
}

// The Baúl's own tiles, not those of an album's gallery open over them.
const VAULT_TILE_LABELS = '[data-screen=baul] .tile:not([data-vault-gallery] .tile) .label';

async function tileNames(page) {
  return page.$$eval(VAULT_TILE_LABELS, (labels) => labels.map((label) => label.textContent.trim()));
}

// Files dropped together share their time, so only the sorts that name an order are compared
// in order; the other views are compared as sets.
async function waitForTiles(page, names, what, { ordered = false } = {}) {
  await page
    .waitForFunction(
      (names, ordered, labels) => {
        const shown = [...document.querySelectorAll(labels)].map((l) => l.textContent.trim());
        const key = (list) => JSON.stringify(ordered ? list : [...list].sort());
        return key(shown) === key(names);
      },
      { timeout: STEP_TIMEOUT_MS },
      names,
      ordered,
      VAULT_TILE_LABELS,
    )
    .catch(async () => fail(`${what}: expected ${JSON.stringify(names)}, saw ${JSON.stringify(await tileNames(page))}`));
}

async function galleryNotice(page, text) {
  await page
    .waitForFunction((text) => document.querySelector('[data-gallery-notice]')?.textContent === text, { timeout: STEP_TIMEOUT_MS }, text)
    .catch(async () => fail(`the album gallery did not say "${text}" (it says "${await page.$eval('[data-gallery-notice]', (n) => n.textContent).catch(() => '')}")`));
}

function storeQuery(dataDir, sql) {
  return run('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), sql]).trim();
}

// The files on disk that hold a group's media, found outside the program: each media id of the
// group's messages at the place the media index records for it, else under its own name.
function groupMediaFiles(dataDir, groupId) {
  const rows = storeQuery(
    dataDir,
    `SELECT DISTINCT m.media_cid || '|' || IFNULL(mi.relative_path, '') FROM messages m LEFT JOIN media_index mi ON mi.cid = m.media_cid WHERE m.group_id = '${groupId}' AND m.media_cid != ''`,
  );
  return rows.split('\n').filter(Boolean).map((row) => {
    const [cid, relative] = row.split('|');
    const places = [relative && join(dataDir, 'media', relative), join(dataDir, 'media', cid), join(dataDir, 'media', '_shared', cid)].filter(Boolean);
    return { cid, path: places.find((place) => existsSync(place)) ?? null };
  });
}

async function openGroupScreen(page, name) {
  await page.click('button[title="Tus grupos e invitaciones"]');
  await (await waitFor(page, `[data-screen=explorar] button${byText(name)}`, `Explorar does not list "${name}"`)).click();
  await waitFor(page, '[data-screen=group]', `the group "${name}" never opened`);
}

async function openBaul(page) {
  await page.click('button[title="Toda tu media en la red"]');
  await waitFor(page, '[data-screen=baul] [data-media-root]', 'the Baúl never opened');
}

const backButton = (page) => page.$eval('[data-screen=baul] [data-action=vault-back]', (button) => button.textContent.trim());

async function expectBack(page, label, what) {
  await page
    .waitForFunction((label) => document.querySelector('[data-screen=baul] [data-action=vault-back]')?.textContent.trim() === label, { timeout: STEP_TIMEOUT_MS }, label)
    .catch(async () => fail(`${what}: the back button reads "${await backButton(page)}", not "${label}"`));
}

// The group's entry in the Baúl's side: its count, then, opened, exactly its files with the
// same count in the header.
async function expectGroupPlace(page, groupId, names) {
  const entry = `[data-screen=baul] button[data-place=group][data-group-id="${groupId}"]`;
  await page
    .waitForFunction((entry, n) => document.querySelector(`${entry} .count`)?.textContent.trim() === String(n), { timeout: STEP_TIMEOUT_MS }, entry, names.length)
    .catch(async () => fail(`the Baúl's group ${groupId} counts "${await page.$eval(`${entry} .count`, (c) => c.textContent).catch(() => 'nothing')}", not ${names.length}`));
  await page.click(entry);
  await waitForTiles(page, names, `the group ${groupId} opened from the Baúl`);
  const header = await page.$eval('[data-screen=baul] [data-total]', (total) => total.textContent.trim());
  const expected = `${names.length} ${names.length === 1 ? 'archivo' : 'archivos'}`;
  if (header !== expected) fail(`the group's header counts "${header}", its entry ${names.length}`);
}

// The storage section's notice once it begins with `start`.
async function storageNotice(page, start, what) {
  const notice = '[data-section=almacenamiento] [data-notice]';
  return page
    .waitForFunction((notice, start) => {
      const text = document.querySelector(notice)?.textContent.trim() ?? '';
      return text.startsWith(start) ? text : null;
    }, { timeout: STEP_TIMEOUT_MS }, notice, start)
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`${what}: Ajustes says "${await page.$eval(notice, (n) => n.textContent).catch(() => '')}"`));
}

// Two groups' own photos reach the Baúl by group; an album goes back to where it was opened from.
async function browseByGroup(page, groupPhotos, groups) {
  await openGroupScreen(page, OTHER_GROUP);
  await sendThroughAdjuntar(page, [groupPhotos['amigos.jpg']], () => {});
  await openGroupScreen(page, GROUP_NAME);
  await sendThroughAdjuntar(page, [groupPhotos['familia-1.jpg'], groupPhotos['familia-2.jpg']], () => {});
  await openBaul(page);
  await expectGroupPlace(page, groups[GROUP_NAME], ['familia-1.jpg', 'familia-2.jpg']);
  await expectGroupPlace(page, groups[OTHER_GROUP], ['amigos.jpg']);
  await expectBack(page, 'Salir del baúl', 'in a group');

  await page.click(`[data-screen=baul] button[data-place=group][data-group-id="${groups[GROUP_NAME]}"]`);
  await waitForTiles(page, ['familia-1.jpg', 'familia-2.jpg'], 'Familia again');
  const recuerdos = await page.$$eval('[data-screen=baul] .tree li', (items) => items.find((li) => li.querySelector('.name')?.textContent === 'Recuerdos')?.dataset.albumId);
  await page.click(`[data-screen=baul] .tree li[data-album-id="${recuerdos}"]`);
  await waitFor(page, `[data-vault-gallery="${recuerdos}"]`, 'the album "Recuerdos" did not open from the group');
  await expectBack(page, `Volver a ${GROUP_NAME}`, 'an album opened from Familia');
  await page.click('[data-screen=baul] [data-action=vault-back]');
  await waitForTiles(page, ['familia-1.jpg', 'familia-2.jpg'], 'back from the album to Familia');
  if (await page.$('[data-vault-gallery]')) fail('going back to Familia left the album gallery open');

  // The album overview: every album as a card; one opened from it goes back to it.
  await page.click('[data-screen=baul] button[data-place=albums]');
  await page
    .waitForFunction(() => document.querySelectorAll('[data-screen=baul] [data-album-overview] [data-album-id]').length === 3, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the album overview does not show the three albums'));
  await page.click(`[data-screen=baul] [data-album-overview] [data-album-id="${recuerdos}"]`);
  await waitFor(page, `[data-vault-gallery="${recuerdos}"]`, 'the album "Recuerdos" did not open from the overview');
  await expectBack(page, 'Volver a Álbumes', 'an album opened from the overview');
  await page.screenshot({ path: join(process.env.CORVETAIL_UI_ARTIFACTS ?? tmpdir(), 'vault-groups.png') });
  await page.click('[data-screen=baul] [data-action=vault-back]');
  await waitFor(page, '[data-screen=baul] [data-album-overview]', 'going back did not show the album overview');
  console.log('groups: Familia 2 and Amigos 1, each listed alone; albums go back to where they were opened');
}

// The photos sent to both groups are one's own, and with no Lethe node here nobody else is known
// to hold them: Ajustes offers none of them for deletion, says that they stay and what they take,
// and their files stay on disk.
async function ownMediaStays(page, dataDir, groups) {
  const own = [...groupMediaFiles(dataDir, groups[OTHER_GROUP]), ...groupMediaFiles(dataDir, groups[GROUP_NAME])];
  if (own.length !== 3 || own.some((file) => !file.path)) fail(`the disk holds the groups' photos as ${JSON.stringify(own)}`);
  const paths = [...new Set(own.map((file) => file.path))];
  const bytes = paths.reduce((sum, path) => sum + statSync(path).size, 0);

  await page.click('button[title=Ajustes]');
  await waitFor(page, '[data-screen=ajustes]', 'Ajustes never opened');
  await openSection(page, 'almacenamiento');
  const expected = `Al borrar se quedan: ${paths.length} archivos tuyos sin otra copia conocida (${formatSize(bytes)})`;
  await page
    .waitForFunction((expected) => document.querySelector('[data-section=almacenamiento] [data-storage-staying]')?.textContent.trim().startsWith(expected), { timeout: STEP_TIMEOUT_MS }, expected)
    .catch(async () => fail(`Ajustes says "${await page.$eval('[data-storage-staying]', (line) => line.textContent).catch(() => 'nothing')}" of what stays, not "${expected}"`));
  if (await page.$('[data-section=almacenamiento] [data-storage-group], [data-section=almacenamiento] [data-action=delete-all-media]')) {
    fail('Ajustes offers to delete photos of which this is the only copy');
  }
  for (const path of paths) if (!existsSync(path)) fail(`a photo left the disk: ${path}`);
  await page.screenshot({ path: join(process.env.CORVETAIL_UI_ARTIFACTS ?? tmpdir(), 'vault-storage-kept.png') });
  console.log(`own media: ${expected}`);
}

// A loose fragment (named by a content id no message uses) is gathered into "_fragments"; the
// group's files stay where they are.
async function gatherFragments(page, dataDir, groups) {
  const loose = createHash('sha256').update('suelto').digest('hex');
  mkdirSync(join(dataDir, 'media', 'sin_grupo'), { recursive: true });
  writeFileSync(join(dataDir, 'media', 'sin_grupo', loose), 'fragmento suelto');
  const kept = groupMediaFiles(dataDir, groups[GROUP_NAME]);
  await page.click('[data-section=almacenamiento] [data-action=consolidate-fragments]');
  const said = await storageNotice(page, 'Listo: ', 'gathering the loose fragments');
  if (!existsSync(join(dataDir, 'media', '_fragments', loose)) || existsSync(join(dataDir, 'media', 'sin_grupo', loose))) {
    fail(`the loose fragment was not gathered into _fragments (Ajustes says "${said}")`);
  }
  for (const file of kept) if (!existsSync(file.path)) fail(`gathering moved Familia's photo from ${file.path}`);
  console.log(`fragments: ${said}`);
}

const tileCount = (page) => page.$$eval('[data-screen=baul] [data-media-root] .tile', (tiles) => tiles.length);
const sharedFiles = (calls, from) => calls.slice(from).filter((call) => call.name === 'get_shared_files');

// What the Baúl stores: the explanation card of Recientes once hidden, the list view and the
// sort are there again when the vault is opened next, whose first page asks for that sort.
async function storedChoices(page, calls) {
  await page.click('[data-screen=baul] button[data-place=recent]');
  await waitFor(page, '[data-vault-intro]', 'Recientes shows no explanation card');
  await page.click('[data-vault-intro] [data-action=hide-intro]');
  await page.click('[data-screen=baul] [data-view-choice=list]');
  await waitFor(page, '[data-screen=baul] [data-media-root][data-view=list]', 'the list view did not show');
  const row = await page.$eval('[data-screen=baul] [data-media-root] .tile', (tile) => tile.getBoundingClientRect().width / tile.parentElement.clientWidth);
  if (row < 0.8) fail(`a file of the list view spans ${Math.round(row * 100)} % of the list`);
  await page.screenshot({ path: join(process.env.CORVETAIL_UI_ARTIFACTS ?? tmpdir(), 'vault-list.png') });

  const from = calls.length;
  await page.click('button[title="Tus grupos e invitaciones"]');
  await waitFor(page, '[data-screen=explorar]', 'Explorar never opened');
  await openBaul(page);
  await waitFor(page, '[data-screen=baul] [data-media-root][data-view=list] .tile', 'the reopened Baúl is not in the list view');
  const first = sharedFiles(calls, from)[0];
  if (first?.args.sort !== 'size' || first.args.offset !== 0) fail(`the reopened Baúl asked its first page with ${JSON.stringify(first?.args)}`);
  if ((await page.$eval('[data-screen=baul] select[aria-label=Orden]', (select) => select.value)) !== 'size') fail('the reopened Baúl lost its sort');
  if (await page.$('[data-vault-intro]')) fail('the explanation card came back once hidden');
  await page.click('[data-screen=baul] [data-view-choice=grid]');
  await waitFor(page, '[data-screen=baul] [data-media-root][data-view=grid]', 'the grid view did not come back');
  console.log('stored: the list view, the sort "size" and the hidden explanation card are there when the Baúl opens again');
}

// A box drawn from outside the tiles selects every tile it touches; a click outside them all
// leaves selection mode.
async function selectionBox(page, names) {
  const boxes = await page.$$eval('[data-screen=baul] [data-media-root] .tile', (tiles) =>
    tiles.map((tile) => {
      const box = tile.getBoundingClientRect();
      return { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
    }),
  );
  if (boxes.length !== names.length) fail(`the selection box starts over ${boxes.length} tiles, not ${names.length}`);
  const outside = { x: Math.max(...boxes.map((box) => box.right)) + 40, y: Math.max(...boxes.map((box) => box.bottom)) + 30 };
  const first = boxes[0];
  await page.mouse.move(outside.x, outside.y);
  await page.mouse.down();
  await page.mouse.move((first.left + first.right) / 2, (first.top + first.bottom) / 2, { steps: 8 });
  if (!(await page.$('[data-screen=baul] [data-selection-box]'))) fail('dragging outside the tiles draws no selection box');
  await page.mouse.up();
  await page
    .waitForFunction((n) => document.querySelector('[data-selection]')?.textContent.trim().startsWith(`${n} seleccionados`), { timeout: STEP_TIMEOUT_MS }, names.length)
    .catch(async () => fail(`the selection box selected "${await page.$eval('[data-selection]', (p) => p.textContent.trim()).catch(() => 'nothing')}"`));
  const selected = await page.$$eval('[data-screen=baul] .tile.selected .label', (labels) => labels.map((label) => label.textContent.trim()).sort());
  if (JSON.stringify(selected) !== JSON.stringify([...names].sort())) fail(`the selection box selected ${JSON.stringify(selected)}`);
  await page.mouse.click(outside.x, outside.y);
  await page
    .waitForFunction(() => !document.querySelector('[data-selection]') && !document.querySelector('[data-screen=baul] .tile.selected'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('a click outside every tile did not leave selection mode'));
  console.log(`selection box: ${names.length} tiles selected, a click outside cleared them`);
}

// The program's answers held back by hand: another place empties the list at once, while a new
// search keeps it until its answer; a slow answer of a place left meanwhile changes nothing.
async function placesAndAnswers(page) {
  const held = [];
  const holds = (request) => {
    if (!request.url().endsWith('/ipc/get_shared_files')) return false;
    const args = JSON.parse(request.postData() || '{}');
    return args.kind === 'video/' || args.search === 'zzz';
  };
  const route = (request) => (holds(request) ? held.push(request) : request.continue());
  await page.setRequestInterception(true);
  page.on('request', route);
  try {
    const waitHeld = async (n, what) => {
      const deadline = Date.now() + STEP_TIMEOUT_MS;
      while (held.length < n) {
        if (Date.now() > deadline) fail(`${what}: the page never asked`);
        await pause(20);
      }
    };
    await page.click('[data-screen=baul] button[data-place=video]');
    await waitHeld(1, 'Vídeos');
    if ((await tileCount(page)) !== 0) fail(`while Vídeos is asked the list still shows ${JSON.stringify(await tileNames(page))}`);
    await page.click('[data-screen=baul] button[data-place=image]');
    await waitForTiles(page, ['playa.jpg'], 'Fotos, while the answer for Vídeos is held');
    const late = held.shift();
    const answered = page.waitForResponse((response) => response.request() === late);
    await late.continue();
    await answered;
    await pause(200);
    await waitForTiles(page, ['playa.jpg'], "Fotos, after the late answer for Vídeos");

    await page.type('[data-screen=baul] input[type=search]', 'zzz');
    await waitHeld(1, 'the search "zzz"');
    await pause(100);
    if (JSON.stringify(await tileNames(page)) !== '["playa.jpg"]') fail(`while the search is asked the list shows ${JSON.stringify(await tileNames(page))}`);
    await held.shift().continue();
    await waitForTiles(page, [], 'the search "zzz"');
    await page.$eval('[data-screen=baul] input[type=search]', (input) => {
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await waitForTiles(page, ['playa.jpg'], 'Fotos with the search cleared');
  } finally {
    page.off('request', route);
    for (const request of held) await request.continue().catch(() => {});
    await page.setRequestInterception(false);
  }
  console.log('answers: another place empties the list at once, a search keeps it, a late answer of a place left is dropped');
}

// Uploads through the dialog: into a new album, which opens; then the open album is where the
// dialog puts the next file unless told otherwise. The album is then downloaded whole.
async function uploadThroughDialog(page, calls, uploads) {
  await page.click('[data-screen=baul] button[data-place=recent]');
  const choose = async (file) => {
    await page.click('[data-screen=baul] [data-action=vault-upload]');
    await waitFor(page, '[data-layer=vault-upload]', 'the upload dialog did not open');
    const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: STEP_TIMEOUT_MS }), page.click('[data-layer=vault-upload] [data-action=choose-files]')]);
    await chooser.accept([file]);
    const name = file.split('/').pop();
    await page
      .waitForFunction((name) => document.querySelector('[data-upload-items]')?.textContent.includes(name), { timeout: STEP_TIMEOUT_MS }, name)
      .catch(() => fail(`the upload dialog does not list ${name}`));
  };
  await choose(uploads['faro.jpg']);
  await page.select('[data-upload-destination]', ':new');
  await page.type('[data-upload-new-name]', 'Subidas');
  await page.screenshot({ path: join(process.env.CORVETAIL_UI_ARTIFACTS ?? tmpdir(), 'vault-upload.png') });
  await page.click('[data-layer=vault-upload] [data-action=upload]');
  await vaultNotice(page, '1 archivo subido a Subidas · solo en este equipo hasta que haya un nodo de respaldo', 'the upload into a new album');
  const album = await albumSelector(page, 'Subidas');
  const id = await page.$eval(album, (row) => row.dataset.albumId);
  await page
    .waitForFunction((id) => document.querySelector(`[data-vault-gallery="${id}"] .tile .label`)?.textContent.trim() === 'faro.jpg', { timeout: STEP_TIMEOUT_MS }, id)
    .catch(() => fail('the album "Subidas" did not open with its upload'));
  await expectBack(page, 'Volver a Recientes', 'the album opened by the upload');

  await page.click('[data-vault-gallery] header button');
  await choose(uploads['faro-2.jpg']);
  const preset = await page.$eval('[data-upload-destination]', (select) => select.value);
  if (preset !== id) fail(`the upload dialog opened in "Subidas" goes to "${preset}"`);
  await page.click('[data-layer=vault-upload] [data-action=upload]');
  await vaultNotice(page, '1 archivo subido a Subidas · solo en este equipo hasta que haya un nodo de respaldo', 'the upload into the open album');
  await page
    .waitForFunction((album) => document.querySelector(`${album} .count`)?.textContent.trim() === '2', { timeout: STEP_TIMEOUT_MS }, album)
    .catch(() => fail('the album "Subidas" does not count its two uploads'));
  await page.click('[data-vault-gallery] header button');
  await waitForTiles(page, ['faro.jpg', 'faro-2.jpg'], 'the album "Subidas"');

  const from = calls.length;
  await page.click('[data-screen=baul] [data-action=download-album]');
  await vaultNotice(page, 'Descargando 2 archivos…', 'the album download');
  const fetched = calls.slice(from).filter((call) => call.name === 'fetch_media_on_demand');
  const cids = await page.$$eval('[data-screen=baul] [data-media-root] .tile', (tiles) => tiles.map((tile) => tile.dataset.cid).sort());
  if (
    JSON.stringify(fetched.map((call) => call.args.cid).sort()) !== JSON.stringify(cids) ||
    fetched.some((call) => call.args.origin !== 'batch' || call.args.groupId !== '' || typeof call.args.author !== 'string')
  ) {
    fail(`downloading "Subidas" asked ${JSON.stringify(fetched.map((call) => call.args))} for ${JSON.stringify(cids)}`);
  }
  console.log('uploads: the dialog put a file into a new album, which opened, then one into the open album; the album was fetched whole');
  return { id, album };
}

// 81 more files: the first page holds 80, and the next one is asked only once the list is
// within 1500 px of its end; a list that cannot scroll that far asks at once.
async function paging(page, calls, folder) {
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=96x72:rate=10', '-frames:v', '81', '-q:v', '5', join(folder, 'pagina-%03d.jpg')]);
  const paths = [];
  for (let i = 1; i <= 81; i += 1) paths.push(await handOver(page, join(folder, `pagina-${String(i).padStart(3, '0')}.jpg`)));
  const shared = await ask(page, 'share_files', { paths });
  if (!Array.isArray(shared) || shared.length !== 81) fail(`sharing 81 files answered ${JSON.stringify(shared)?.slice(0, 200)}`);
  await page.click('[data-screen=baul] button[data-place=recent]');
  const total = await page
    .waitForFunction(() => {
      const total = Number.parseInt(document.querySelector('[data-screen=baul] [data-total]')?.textContent ?? '', 10);
      return total > 81 && document.querySelectorAll('[data-screen=baul] [data-media-root] .tile').length === 80 ? total : null;
    }, { timeout: STEP_TIMEOUT_MS })
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`Recientes shows ${await tileCount(page)} files of the first page`));
  const scrollTo = (below) =>
    page.$eval('[data-screen=baul] [data-media-root]', (list, below) => {
      list.scrollTop = list.scrollHeight - list.clientHeight - below;
      return list.scrollHeight - list.clientHeight - list.scrollTop;
    }, below);
  const from = calls.length;
  const far = await scrollTo(1700);
  if (far < 1600) fail(`the first page is too short to scroll 1700 px from its end (${far} px)`);
  await pause(500);
  if (sharedFiles(calls, from).length > 0 || (await tileCount(page)) !== 80) fail('the next page was asked 1700 px from the end');
  await scrollTo(1400);
  await page
    .waitForFunction((total) => document.querySelectorAll('[data-screen=baul] [data-media-root] .tile').length === total, { timeout: STEP_TIMEOUT_MS }, total)
    .catch(async () => fail(`1400 px from the end, Recientes shows ${await tileCount(page)} of ${total} files`));
  const asked = sharedFiles(calls, from);
  if (asked.length !== 1 || asked[0].args.offset !== 80) fail(`the next page was asked as ${JSON.stringify(asked.map((call) => call.args))}`);
  await scrollTo(0);
  await pause(500);
  if (sharedFiles(calls, from).length !== 1) fail('a short page did not end the paging');

  // A screen tall enough for the whole first page: nothing to scroll, so the next page comes at once.
  const viewport = page.viewport();
  await page.setViewport({ ...viewport, height: 4200 });
  await page.click('[data-screen=baul] button[data-place=image]');
  await page
    .waitForFunction((total) => document.querySelectorAll('[data-screen=baul] [data-media-root] .tile').length === total, { timeout: STEP_TIMEOUT_MS }, total)
    .catch(async () => fail(`on a tall screen Fotos shows ${await tileCount(page)} of ${total} files without a scroll`));
  await page.setViewport(viewport);

  // The same files as an album: its gallery's tiles keep their height too.
  const album = await ask(page, 'create_shared_album', { name: 'Páginas' });
  for (const file of shared) await ask(page, 'add_file_to_album', { cid: file.cid, albumId: album.id });
  await page.click('button[title="Tus grupos e invitaciones"]');
  await openBaul(page);
  // The side is drawn once its lists are read: pressed before, "Álbumes" moves from under the pointer.
  await waitFor(page, `[data-screen=baul] .tree li[data-album-id="${album.id}"]`, 'the side of the Baúl does not list "Páginas"');
  await page.click('[data-screen=baul] button[data-place=albums]');
  await (await waitFor(page, `[data-screen=baul] [data-album-overview] [data-album-id="${album.id}"]`, 'the overview lacks "Páginas"')).click();
  await waitFor(page, `[data-vault-gallery="${album.id}"] .tile`, 'the album "Páginas" did not open as a gallery');
  const squashed = await page.$$eval(`[data-vault-gallery="${album.id}"] .tile`, (items) => items.filter((item) => item.offsetHeight < item.offsetWidth).length);
  if (squashed > 0) fail(`${squashed} tiles of the gallery of 81 files are squashed below their width`);
  await page.click('[data-vault-gallery] header button');
  console.log(`paging: ${total} files, 80 first, the rest 1400 px from the end (not at 1700), and at once on a tall screen`);
}

// The stored object of a vault file, opened outside the program.
function openStored(dataDir, cid) {
  const db = join(dataDir, 'db', 'corvetail.db');
  const query = (sql) => run('sqlite3', ['-readonly', db, sql]).trim();
  const path = query(`SELECT relative_path FROM media_index WHERE cid = '${cid}'`);
  const key = Buffer.from(query(`SELECT key_hex FROM media_keys WHERE cid = '${cid}'`), 'hex');
  if (path !== `_shared/${cid}` || key.length !== 44) fail(`the vault keeps path "${path}" and a ${key.length}-byte key for ${cid}`);
  const sealed = readFileSync(join(dataDir, 'media', path));
  if (createHash('sha256').update(sealed).digest('hex') !== cid) fail(`the stored object ${cid} is not named by its SHA-256`);
  const decipher = createDecipheriv('chacha20-poly1305', key.subarray(0, 32), key.subarray(32), { authTagLength: TAG_SIZE });
  decipher.setAAD(Buffer.from(ASSOCIATED_DATA));
  decipher.setAuthTag(sealed.subarray(sealed.length - TAG_SIZE));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - TAG_SIZE)), decipher.final()]);
}

async function main() {
  const chromium = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';
  if (!existsSync(chromium)) fail(`no Chromium at ${chromium}: run scripts/install-deps (Debian packages chromium and chromium-driver)`);
  if (!process.env.CORVETAIL_BIN) fail('CORVETAIL_BIN must name the program');
  const artifacts = process.env.CORVETAIL_UI_ARTIFACTS ?? join(tmpdir(), 'corvetail-ui-artifacts');
  mkdirSync(artifacts, { recursive: true });
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-vault-fixtures-'));
  const { photo, video, groupPhotos, uploads } = makeFixtures(fixtures);
  const puppeteer = loadPuppeteer();
  const nodes = [];
  const problems = [];
  try {
    const node = await startNode('vault', puppeteer, chromium, nodes, problems);
    const page = node.page;
    const calls = recordCalls(page);
    await walkOnboarding(page, 'Ana');
    await waitFor(page, '[data-screen=explorar]', 'Ana never reached Explorar');
    await createGroup(page, GROUP_NAME);
    await page.click('button[title="Toda tu media en la red"]');
    await waitFor(page, '[data-screen=baul] [data-media-root]', 'the Baúl never opened');

    await dropFiles(page, [photo, video]);
    await waitForTiles(page, ['olas.mp4', 'playa.jpg'], 'the dropped files');
    await page
      .waitForFunction(() => [...document.querySelectorAll('[data-screen=baul] .tile img')].every((img) => img.complete && img.naturalWidth > 0), {
        timeout: STEP_TIMEOUT_MS,
      })
      .catch(() => fail('a dropped file shows no thumbnail'));

    const outer = await createAlbum(page, 'Viajes');
    const inner = await createAlbum(page, 'Playa');
    await drag(page, inner, outer);
    await page
      .waitForFunction((selector) => document.querySelector(selector)?.style.paddingLeft === '24px', { timeout: STEP_TIMEOUT_MS }, inner)
      .catch(() => fail('the album "Playa" did not nest inside "Viajes"'));
    await page
      .waitForFunction(() => document.querySelector('[data-notice]')?.textContent === '«Playa» ahora vive dentro de su nuevo álbum', {
        timeout: STEP_TIMEOUT_MS,
      })
      .catch(() => fail('nesting "Playa" said nothing'));

    const photoCid = await page.$eval('[data-screen=baul] .tile:has(.label[title="playa.jpg"])', (tile) => tile.dataset.cid);
    await drag(page, `[data-screen=baul] .tile[data-cid="${photoCid}"]`, inner);
    await page.click(inner);
    await waitForTiles(page, ['playa.jpg'], 'the album after the photo was dragged into it');
    // An album with files opens as a gallery over its view; an empty one opens only its view.
    await page
      .waitForFunction(
        () => JSON.stringify([...document.querySelectorAll('[data-vault-gallery] .tile .label')].map((l) => l.textContent.trim())) === '["playa.jpg"]',
        { timeout: STEP_TIMEOUT_MS },
      )
      .catch(() => fail('the album "Playa" did not open as a gallery of its photo'));
    await page.screenshot({ path: join(artifacts, 'vault-album-gallery.png') });
    await page.click('[data-vault-gallery] header button');
    await page
      .waitForFunction(() => !document.querySelector('[data-vault-gallery]'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail('the album gallery did not close'));
    await page.click(outer);
    await waitForTiles(page, [], 'the outer album, which holds only an album');
    // Another place empties the list at once: the gallery is gone once it knows the count.
    await page
      .waitForFunction(() => !document.querySelector('[data-vault-gallery]'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail('the outer album, which holds no file, opened as a gallery'));
    await page.click('[data-screen=baul] button[data-place=recent]');
    await waitForTiles(page, ['olas.mp4', 'playa.jpg'], 'back in Recientes');

    const typedFrom = calls.length;
    await page.type('[data-screen=baul] input[type=search]', 'OLAS');
    await waitForTiles(page, ['olas.mp4'], 'the search for "OLAS"');
    // Typed in one burst, the search asks for one first page.
    const searched = sharedFiles(calls, typedFrom);
    if (searched.length !== 1 || searched[0].args.search !== 'OLAS' || searched[0].args.offset !== 0) {
      fail(`typing "OLAS" asked ${JSON.stringify(searched.map((call) => call.args))}`);
    }
    await page.$eval('[data-screen=baul] input[type=search]', (input) => {
      input.value = '';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.select('[data-screen=baul] select[aria-label=Orden]', 'name');
    await waitForTiles(page, ['olas.mp4', 'playa.jpg'], 'sorted by name', { ordered: true });
    const bySize = statSync(photo).size > statSync(video).size ? ['playa.jpg', 'olas.mp4'] : ['olas.mp4', 'playa.jpg'];
    await page.select('[data-screen=baul] select[aria-label=Orden]', 'size');
    await waitForTiles(page, bySize, 'sorted by size', { ordered: true });
    await storedChoices(page, calls);
    await selectionBox(page, ['olas.mp4', 'playa.jpg']);
    await placesAndAnswers(page);
    await page.click('[data-screen=baul] button[data-place=recent]');
    await waitForTiles(page, ['olas.mp4', 'playa.jpg'], 'Recientes again');

    await page.click(`[data-screen=baul] .tile[data-cid="${photoCid}"]`);
    const shown = await waitFor(page, '[data-viewer] img', 'the viewer never opened the photo');
    await page
      .waitForFunction((img) => img.complete && img.naturalWidth === 800, { timeout: STEP_TIMEOUT_MS }, shown)
      .catch(() => fail('the viewer does not show the photo from the media server'));
    await page.screenshot({ path: join(artifacts, 'vault-viewer.png') });
    await page.click('[data-viewer-close]');
    // From the keyboard a tile opens as a button does, with Enter or with Space.
    for (const key of ['Enter', 'Space']) {
      await page
        .waitForFunction(() => !document.querySelector('[data-viewer]'), { timeout: STEP_TIMEOUT_MS })
        .catch(() => fail('the viewer did not close'));
      await page.focus(`[data-screen=baul] .tile[data-cid="${photoCid}"]`);
      await page.keyboard.press(key);
      await waitFor(page, '[data-viewer] img', `${key} on a focused tile did not open the viewer`);
      await page.click('[data-viewer-close]');
    }

    const videoCid = await page.$eval('[data-screen=baul] .tile:has(.label[title="olas.mp4"])', (tile) => tile.dataset.cid);
    const videoTile = `[data-screen=baul] .tile[data-cid="${videoCid}"]`;
    await page.click(videoTile);
    await waitFor(page, '[data-viewer] video', 'the viewer never opened the video');
    await page.click('[data-viewer-close]');
    // Held without moving, the tile is selected; the selection's own action deletes it.
    const box = await (await page.$(videoTile)).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await waitFor(page, '[data-selection]', 'holding the video tile never selected it');
    await page.mouse.up();
    await page.click('[data-selection] button::-p-text(Borrar del baúl)');
    await waitForTiles(page, ['playa.jpg'], 'after deleting the video');
    await page.screenshot({ path: join(artifacts, 'vault.png') });

    await page.click(inner);
    await waitFor(page, '[data-vault-gallery] [data-action=album-link]', 'the album "Playa" did not open as a gallery again');
    await page.click('[data-vault-gallery] [data-action=album-link]');
    await galleryNotice(page, 'Conectando al nerve...');
    await page.click('[data-vault-gallery] [data-action=send-album]');
    const groupBox = await waitFor(page, '[data-vault-gallery] [role=dialog] label input[type=checkbox]', 'the group picker lists no group');
    const listed = await page.$$eval('[data-vault-gallery] [role=dialog] label', (labels) => labels.map((label) => label.textContent.trim()));
    if (JSON.stringify(listed) !== JSON.stringify([GROUP_NAME])) fail(`the group picker lists ${JSON.stringify(listed)}`);
    await groupBox.click();
    await page.click('[data-vault-gallery] [role=dialog] button.primary');
    await galleryNotice(page, 'Album enviado a 1 grupo');
    await page.click('button[title="Tus grupos e invitaciones"]');
    await page.click(`[data-screen=explorar] button${byText(GROUP_NAME)}`);
    const card = '[data-screen=group] [data-album-card]';
    await page
      .waitForFunction((card) => document.querySelector(card)?.textContent.includes('Playa · 1 archivo'), { timeout: STEP_TIMEOUT_MS }, card)
      .catch(() => fail('the group shows no card of the album "Playa"'));
    if ((await page.$eval(card, (element) => element.textContent)).includes('vivo')) fail('the nested album was sent live');
    await page.click(`${card} [data-action=open-album]`);
    await waitFor(page, `${card} [data-in-vault]`, "the album's card does not know it is the vault's album");
    await page.screenshot({ path: join(artifacts, 'vault-album-card.png') });

    // A root album goes live, which needs a Nostr relay to announce its versions on; here none
    // is reachable, and the gallery says so in Spanish and sends it as a plain album instead.
    await page.click('button[title="Toda tu media en la red"]');
    await waitFor(page, '[data-screen=baul] [data-media-root]', 'the Baúl never opened again');
    const root = await createAlbum(page, 'Recuerdos');
    await drag(page, `[data-screen=baul] .tile[data-cid="${photoCid}"]`, root);
    await page.click(root);
    await waitFor(page, '[data-vault-gallery] [data-action=send-album]', 'the album "Recuerdos" did not open as a gallery');
    await page.click('[data-vault-gallery] [data-action=send-album]');
    await (await waitFor(page, '[data-vault-gallery] [role=dialog] label input[type=checkbox]', 'the group picker lists no group')).click();
    await page.click('[data-vault-gallery] [role=dialog] button.primary');
    const offer = await waitFor(page, '[data-vault-gallery] [data-action=send-plain]', 'a failed live sending offered no plain one');
    const said = await page.$eval('[data-vault-gallery] [role=alert]', (alert) => alert.textContent.trim());
    if (said !== 'No se pudo publicar el álbum vivo: no hay ningún relay de Nostr conectado') fail(`the failed live sending says "${said}"`);
    await offer.click();
    await galleryNotice(page, 'Album enviado a 1 grupo');
    await page.click('[data-vault-gallery] header button');
    await page.click('button[title="Tus grupos e invitaciones"]');
    await page.click(`[data-screen=explorar] button${byText(GROUP_NAME)}`);
    const plainCard = await page
      .waitForFunction(
        (card) => [...document.querySelectorAll(card)].find((element) => element.textContent.includes('Recuerdos ·'))?.textContent,
        { timeout: STEP_TIMEOUT_MS },
        card,
      )
      .then((handle) => handle.jsonValue())
      .catch(() => fail('the group shows no card of the album "Recuerdos"'));
    if (plainCard.includes('vivo')) fail('the album sent plain arrived as a live album');

    if (!openStored(node.dataDir, photoCid).equals(readFileSync(photo))) fail('the stored photo does not open to the dropped bytes');

    await page.click('button[title="Tus grupos e invitaciones"]');
    await waitFor(page, '[data-screen=explorar]', 'Explorar never opened');
    await createGroup(page, OTHER_GROUP);
    const groupList = await ask(page, 'list_groups');
    const groups = Object.fromEntries((Array.isArray(groupList) ? groupList : []).map((group) => [group.name, group.id]));
    if (!groups[GROUP_NAME] || !groups[OTHER_GROUP]) fail(`the program lists the groups ${JSON.stringify(groupList)}`);
    await browseByGroup(page, groupPhotos, groups);
    await ownMediaStays(page, node.dataDir, groups);
    await gatherFragments(page, node.dataDir, groups);
    // The vault's own photo, whose file no message names, opens as before.
    await page.click('[data-action=close-settings]');
    await openBaul(page);
    await page.click(`[data-screen=baul] .tile[data-cid="${photoCid}"]`);
    const again = await waitFor(page, '[data-viewer] img', 'the viewer never opened the photo after the clean-ups');
    await page
      .waitForFunction((img) => img.complete && img.naturalWidth === 800, { timeout: STEP_TIMEOUT_MS }, again)
      .catch(() => fail('the vault photo no longer opens after the clean-ups'));
    await page.click('[data-viewer-close]');
    const subidas = await uploadThroughDialog(page, calls, uploads);
    await windowSteps(node, uploads, subidas, problems);
    await paging(page, calls, fixtures);
    const violations = await policyViolations(page);
    if (violations.length > 0) fail(`policy violations: ${violations.join(', ')}`);
    if (problems.length > 0) fail(problems.join('; '));
    console.log('PASS: the Baúl takes dropped files, nests albums, moves, searches, sorts, opens and deletes, browses by group; Ajustes frees a group\'s media');
  } finally {
    for (const node of nodes) {
      await node.browser?.close().catch(() => {});
      node.backend.kill('SIGTERM');
      rmSync(node.dataDir, { recursive: true, force: true });
    }
    rmSync(fixtures, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error?.stack ?? error}`);
  process.exit(1);
});
