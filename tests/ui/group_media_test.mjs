#!/usr/bin/env node
// The group screen's media in a real browser, against the stand-in backend with a group of four
// messages answered by the page's request interception: tiles take their addresses from the media
// server base, the prefetch queue asks for the thumbnail object, the gallery keeps one entry per
// album, and two files picked in the browser's chooser are uploaded, sent as one batch, and the
// program's refusal of each is reported, beside the reason a picked program was left out. A
// file that is no photo and a photo whose thumbnail never loads say "Sin vista previa", and a
// reload while a file is still uploading is told when the group opens again (the tab keeping the
// batch's names meanwhile sealed, none of them in the clear). Along
// the way: the header's count of one member, right-to-left peer text laid out on its own, and the
// Chats tab saying that it is not there yet, and the Baúl opening its screen.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PENDING_SENDS_KEY } from '../../ui/src/lib/pending_sends.js';
import { STEP_TIMEOUT_MS, fail, waitForSplashToLeave } from './harness.mjs';
import { onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const BASE = 'http://127.0.0.1:1/0123456789abcdef0123456789abcdef';
const message = (id, fields) => ({ id, group_id: GROUP, sender_peer_id: '12D3KooWAna', sender_name: 'Ana', text: '', is_own: true, ...fields });
const MESSAGES = [
  message('m1', { timestamp: 100, text: 'hola', is_own: false }),
  message('m2', { timestamp: 101, media_cid: 'photo', media_type: 'image/jpeg', media_size: 2048, thumb_cid: 'photo-thumb' }),
  message('m3', { timestamp: 101, media_cid: 'clip', media_type: 'video/mp4', media_size: 1048576 }),
  message('m4', { timestamp: 102, text: 'respuesta', reply_to_id: 'm1' }),
  // Right-to-left, with a right-to-left override that must stay inside the message.
  message('m5', { timestamp: 103, text: 'שלום \u202Eabc', sender_name: 'علي', sender_peer_id: '12D3KooWAli', is_own: false }),
  message('m6', { timestamp: 104, media_cid: 'notes', media_type: 'application/octet-stream', media_filename: 'notas.jpg', media_size: 4096 }),
];
const album = (fields) => ({ text: JSON.stringify(fields) });
const ANSWERS = {
  get_identity_status: { seed_acknowledged: true },
  get_media_server_base: BASE,
  list_groups: [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
  switch_group: null,
  get_group_sync_state: { group_id: GROUP, rev: 1, filling: false, state: 'idle' },
  get_messages: MESSAGES,
  get_group_members_count: 1,
  get_media_sources: { photo: { in_disk: false }, clip: { in_disk: false } },
  check_lethe_availability: { photo: 2, clip: 0 },
  prefetch_media: 'requested',
  get_group_media: MESSAGES.filter((m) => m.media_cid),
  get_group_albums: [
    album({ name: 'Viaje', manifest: { pubkey: 'pk', d: 'viaje' }, files: [] }),
    album({ name: 'Viaje', manifest: { pubkey: 'pk', d: 'viaje' }, files: [{ cid: 'photo' }] }),
    album({ name: 'Fiesta', files: [{ cid: 'photo' }, { cid: 'clip' }] }),
  ],
};
// A browser has no file dialog: picked files are uploaded, and the program answers where it keeps them.
const STAGED = (name) => `/staging/${name}`;
// An upload of this name never ends: the page is reloaded while it runs.
const ENDLESS_UPLOAD = 'lento.mp4';

// The stand-in answers what the first start needs; the group's commands are answered here, and
// every command the page sends is counted.
async function answerGroupCommands(page, sent) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    const upload = /^\/upload\/(.+)$/.exec(path)?.[1];
    if (upload) {
      const headers = request.headers();
      sent.push({ name: 'upload', args: { name: decodeURIComponent(upload), token: headers['x-corvetail-token'], key: headers['x-corvetail-key'] } });
      if (decodeURIComponent(upload) === ENDLESS_UPLOAD) return undefined;
      return request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify({ path: STAGED(decodeURIComponent(upload)) }) });
    }
    const name = /^\/ipc\/(.+)$/.exec(path)?.[1];
    if (name) sent.push({ name, args: JSON.parse(request.postData() || '{}') });
    if (name && Object.hasOwn(ANSWERS, name)) {
      return request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(ANSWERS[name]) });
    }
    return request.continue();
  });
}

async function expectTiles(page, sent) {
  await page.waitForSelector('[data-media-tile=photo] img', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the photo has no tile'));
  const src = await page.$eval('[data-media-tile=photo] img', (img) => img.getAttribute('src'));
  if (!src.startsWith(`${BASE}/media/photo-thumb`)) fail(`the photo's thumbnail is ${src}, expected its thumbnail object on the media server`);
  const chips = await page.waitForFunction(() => document.querySelector('[data-media-tile=photo] .signs')?.innerText.includes('Lethe 2'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the photo never showed its two Lethe copies'));
  await chips.dispose();
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (!sent.some(({ name, args }) => name === 'prefetch_media' && args.cid === 'photo-thumb')) {
    if (Date.now() > deadline) fail('the visible photo never asked for its thumbnail object');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function expectGallery(page) {
  await page.click('[data-action=gallery]');
  await page.waitForSelector('[data-panel=gallery] [data-media-tile=clip]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the gallery never showed the group media'));
  const albums = await page.$$eval('[data-panel=gallery] .album strong', (names) => names.map((name) => name.textContent));
  if (albums.join() !== 'Viaje,Fiesta') fail(`the gallery lists the albums ${albums.join()}, expected one live album and one snapshot`);
  await page.click('[data-action=gallery]');
}

const alertText = (page, what) =>
  page
    .waitForSelector('[role=alertdialog]', { timeout: STEP_TIMEOUT_MS })
    .then((element) => element.evaluate((dialog) => dialog.querySelector('p').textContent))
    .catch(() => fail(what));

async function pick(page, folder, names) {
  const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: STEP_TIMEOUT_MS }), page.click('[data-action=attach]')]);
  if (!chooser.isMultiple()) fail('the browser chooser takes one file only');
  await chooser.accept(names.map((name) => join(folder, name)));
}

async function expectSendRefused(page, sent, pickedFolder, address) {
  await pick(page, pickedFolder, ['playa.jpg', 'setup.exe', 'olas.mp4']);
  const alert = await alertText(page, 'sending two files ended without telling the user');
  const expected = [
    '«setup.exe» no se envió: solo se pueden enviar fotos y vídeos (jpg, jpeg, png, gif, webp, bmp, mp4, m4v, webm, mov, avi, mkv, flv, wmv, 3gp, ogv).',
    'Error enviando 2 archivo(s): playa.jpg (Función no disponible todavía: send_media_file), olas.mp4 (Función no disponible todavía: send_media_file)',
  ].join('\n');
  if (alert !== expected) fail(`the send failure reads "${alert}"`);
  const uploads = sent.filter(({ name }) => name === 'upload').map(({ args }) => args);
  if (uploads.map(({ name }) => name).join() !== 'playa.jpg,olas.mp4' || uploads.some(({ key }) => key !== undefined)) {
    fail(`the picked files were not uploaded, or went with the address's key: ${JSON.stringify(uploads)}`);
  }
  // Each went with the token of the start the page took: the stand-in itself takes it for an upload.
  for (const { name, token } of uploads) {
    const response = await fetch(`${new URL(address).origin}/upload/${name}`, { method: 'POST', headers: { 'X-Corvetail-Token': token ?? '' }, body: name });
    if (response.status !== 200) fail(`${name} went with a token the start refuses (${response.status}): ${token}`);
  }
  const sends = sent.filter(({ name }) => name === 'send_media_file').map(({ args }) => args);
  if (sends.map(({ filePath }) => filePath).join() !== [STAGED('playa.jpg'), STAGED('olas.mp4')].join()) {
    fail(`the sends do not name the uploaded files: ${JSON.stringify(sends)}`);
  }
  const batch = sends[0]?.batchTs;
  if (sends.length !== 2 || !Number.isInteger(batch) || sends[1].batchTs !== batch) fail(`the two files were not sent as one batch: ${JSON.stringify(sends)}`);
  if (sends[0].mimeType !== 'image/jpeg' || sends[1].mimeType !== 'video/mp4') fail(`wrong MIME types: ${JSON.stringify(sends)}`);
}

// Neither a file that is no photo nor a photo whose thumbnail never loads (the media server of
// this test answers nothing) shows a broken picture.
async function expectNoBrokenPictures(page) {
  const file = await page.$eval('[data-media-tile=notes]', (tile) => ({ img: Boolean(tile.querySelector('img')), text: tile.querySelector('[data-no-preview]')?.innerText ?? '' }))
    .catch(() => fail('the file that is no photo has no tile'));
  if (file.img || !file.text.includes('Sin vista previa') || !file.text.includes('notas.jpg')) fail(`the file's tile shows ${JSON.stringify(file)}`);
  // The tile asks again three times, 1.5 s, 3 s and 4.5 s apart, then gives up.
  await page
    .waitForSelector('[data-media-tile=photo] [data-no-preview]', { timeout: 3 * STEP_TIMEOUT_MS })
    .catch(() => fail('the photo whose thumbnail never loads still shows a broken picture'));
}

// The page is reloaded while the first of two files uploads: it asks first, comes back on the
// group, and the group screen says which files did not go.
async function expectReloadMidUploadTold(page, pickedFolder) {
  await pick(page, pickedFolder, [ENDLESS_UPLOAD, 'playa.jpg']);
  await page.waitForSelector('[data-sending]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the endless upload never started'));
  // What the tab keeps of the batch for the load after a reload names no file in the clear.
  await page
    .waitForFunction((key) => sessionStorage.getItem(key) !== null, { timeout: STEP_TIMEOUT_MS }, PENDING_SENDS_KEY)
    .catch(() => fail('the tab keeps nothing of the batch under way'));
  const session = await page.evaluate(() => JSON.stringify({ ...sessionStorage }));
  if ([ENDLESS_UPLOAD, 'playa.jpg'].some((name) => session.includes(name))) fail(`the tab keeps the batch's names in the clear: ${session}`);
  let asked = false;
  const onDialog = (dialog) => {
    asked ||= dialog.type() === 'beforeunload';
    dialog.accept();
  };
  page.on('dialog', onDialog);
  await page.reload();
  page.off('dialog', onDialog);
  if (!asked) fail('reloading during a send did not ask first');
  await waitForSplashToLeave(page);
  await page.waitForSelector('[data-screen=group]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the reloaded tab did not come back on the group it showed'));
  const told = await alertText(page, 'the group opened again without saying the send was cut');
  const expected = `El envío se cortó al recargar la página: 2 archivos no llegaron a enviarse («${ENDLESS_UPLOAD}», «playa.jpg»). Vuelve a adjuntarlos.`;
  if (told !== expected) fail(`after the reload the group says "${told}"`);
  await page.keyboard.press('Escape');
}

async function expectHeaderAndPeerText(page) {
  const members = await page.$eval('[data-figure=header-members]', (figure) => figure.textContent.trim());
  if (members !== '1 miembro') fail(`the header reads "${members}" for one member`);
  const layout = await page.$eval('[data-message-id=m5]', (bubble) => {
    const style = (element) => element && { dir: element.getAttribute('dir'), bidi: getComputedStyle(element).unicodeBidi };
    return { sender: style(bubble.querySelector('.sender')), text: style(bubble.querySelector('.message-text')) };
  });
  if (layout.sender?.dir !== 'auto' || layout.sender.bidi !== 'isolate') fail(`the sender's name is not isolated: ${JSON.stringify(layout.sender)}`);
  if (layout.text?.dir !== 'auto' || layout.text.bidi !== 'plaintext') fail(`the message text is not laid out on its own: ${JSON.stringify(layout.text)}`);
}

async function expectOtherTabs(page) {
  await page.click('button[title="Tus chats con una persona"]');
  // The stand-in cannot list chats: the screen says it could not read them.
  const text = await page
    .waitForSelector('[data-screen=chats] [data-list=unread]', { timeout: STEP_TIMEOUT_MS })
    .then((element) => element.evaluate((paragraph) => paragraph.textContent))
    .catch(() => fail('the chats tab does not say that the chats could not be read'));
  if (!text.startsWith('No se pudieron leer tus chats.')) fail(`the chats tab reads "${text}"`);
  // The Baúl is a screen of its own now; against the stand-in it opens empty.
  await page.click('button[title="Toda tu media en la red"]');
  await page
    .waitForSelector('[data-screen=baul] [data-media-root]', { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the Baúl tab does not open its screen'));
}

async function main() {
  const setup = standInSetup();
  const { artifacts } = setup;
  await onStandInPage(setup, 700, async (page, address) => {
    const sent = [];
    await answerGroupCommands(page, sent);
    await page.goto(address);
    await waitForSplashToLeave(page);
    await page.waitForSelector('[data-screen=explorar] [data-group-id] button.open', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Explorar never listed the group'));
    await page.click('[data-screen=explorar] [data-group-id] button.open');
    await expectTiles(page, sent);
    await expectHeaderAndPeerText(page);
    await page.screenshot({ path: join(artifacts, 'group-media.png') });
    await expectGallery(page);
    const picked = join(artifacts, 'picked');
    mkdirSync(picked, { recursive: true });
    for (const name of ['playa.jpg', 'olas.mp4', 'setup.exe', ENDLESS_UPLOAD]) writeFileSync(join(picked, name), name);
    await expectSendRefused(page, sent, picked, address);
    await page.keyboard.press('Escape');
    await expectNoBrokenPictures(page);
    await expectReloadMidUploadTold(page, picked);
    await expectOtherTabs(page);
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
