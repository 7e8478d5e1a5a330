#!/usr/bin/env node
// The media viewer in a real browser, against the stand-in backend (commands answered by request
// interception) and a media server of the test's own on loopback: a press at a tile's place,
// aimed as soon as it shows and landing once the list's pictures came, opens the viewer on that
// tile's photo, read from the media server; the arrow moves to a streamable video played through
// hls.js from the media server's playlist, then to a photo not yet here, fetched on demand and
// shown by its large thumbnail; saving to disk and retracting from the network call their
// commands and say so; Escape closes and tells the program nothing is in view. Then what cannot
// be shown says so and offers to save it: a file that is no photo or video, an HEVC video
// (which the browser would play as sound over black) and a photo whose bytes are no picture.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail, policyViolations, waitForSplashToLeave } from './harness.mjs';
import { onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const KEY = 'fedcba9876543210fedcba9876543210';
const message = (id, fields) => ({ id, group_id: GROUP, sender_peer_id: '12D3KooWMockPeer', sender_name: 'Yo', text: '', is_own: true, timestamp: 100, ...fields });
// Six photos the list shows first, two rows whose pictures come with the others', then the tiles
// the viewer walks through.
const FIRST_PHOTOS = [
  ['playa', 4000, 3000],
  ['monte', 3000, 4000],
  ['rio', 0, 0],
  ['lago', 1920, 1080],
  ['cueva', 0, 0],
  ['nieve', 1080, 1920],
];
const MESSAGES = [
  ...FIRST_PHOTOS.map(([cid, width, height], n) =>
    message(`m0${n}`, { media_cid: cid, media_type: 'image/jpeg', media_filename: `${cid}.jpg`, media_width: width, media_height: height }),
  ),
  message('m0a', { media_cid: 'datos', media_type: 'application/octet-stream', media_filename: 'datos.bin', media_on_disk: true }),
  message('m0b', { media_cid: 'hevc', media_type: 'video/mp4', media_filename: 'hevc.mp4', media_on_disk: true, media_width: 320, media_height: 240 }),
  message('m0c', { media_cid: 'broken', media_type: 'image/jpeg', media_filename: 'roto.jpg', media_on_disk: true }),
  message('m1', { media_cid: 'photo', media_type: 'image/png', media_filename: 'rojo.png', media_on_disk: true, media_width: 64, media_height: 48 }),
  message('m2', { media_cid: 'clip', media_type: 'video/mp4', media_filename: 'clip.mp4', hls_manifest: '#EXTM3U' }),
  message('m3', { media_cid: 'later', media_type: 'image/jpeg', media_filename: 'luego.jpg' }),
];

// A media server of the test's own: the photo whole, the large thumbnail of the absent one, the
// HEVC video, bytes that are no picture, and a record of every path asked. What `later` names
// (the list's thumbnails and the video, by path: [type, bytes]) is held until `release()`, as
// pictures and frames a program makes or fetches come a moment after the list.
function startMediaServer(photo, later) {
  const asked = [];
  const held = [];
  let released = false;
  const serve = (response, [type, bytes]) => {
    response.writeHead(200, { 'Content-Type': type, 'Access-Control-Allow-Origin': '*' });
    response.end(bytes);
  };
  const release = () => {
    released = true;
    for (const [response, body] of held.splice(0)) serve(response, body);
  };
  const server = createServer((request, response) => {
    asked.push(request.url);
    const route = request.url.slice(KEY.length + 1).split('?')[0];
    if (later[route]) {
      if (released) return serve(response, later[route]);
      return held.push([response, later[route]]);
    }
    if (route === '/media/photo' || route === '/thumb_hq/later') return serve(response, ['image/png', photo]);
    if (route === '/media/broken') return serve(response, ['image/jpeg', Buffer.alloc(4096, 0x5a)]);
    response.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
    response.end();
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, asked, release, base: `http://127.0.0.1:${server.address().port}/${KEY}` })),
  );
}

function answerCommands(page, sent, base) {
  const answers = {
    get_identity_status: { seed_acknowledged: true },
    get_media_server_base: base,
    list_groups: [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
    switch_group: null,
    get_group_sync_state: { group_id: GROUP, rev: 1, filling: false, state: 'idle' },
    get_messages: MESSAGES,
    get_group_members_count: 1,
    get_media_sources: {},
    check_lethe_availability: {},
    get_group_media: MESSAGES,
    set_media_attention: null,
    fetch_media_on_demand: null,
    prefetch_media: 'requested',
    prefetch_video_start: 'requested',
    save_media_to_disk: '/home/ana/Descargas/luego.jpg',
    retract_media_from_network: 2,
  };
  return page.setRequestInterception(true).then(() =>
    page.on('request', (request) => {
      const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
      if (name) sent.push({ name, args: JSON.parse(request.postData() || '{}') });
      if (name && Object.hasOwn(answers, name)) {
        return request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[name]) });
      }
      return request.continue();
    }),
  );
}

async function until(what, check) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (!(await check())) {
    if (Date.now() > deadline) fail(what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const wasSent = (sent, name, args) => sent.some((call) => call.name === name && Object.entries(args).every(([key, value]) => call.args[key] === value));

async function notice(page) {
  return page
    .waitForSelector('[data-viewer-notice]', { timeout: STEP_TIMEOUT_MS })
    .then((element) => element.evaluate((node) => node.textContent))
    .catch(() => fail('the action said nothing'));
}

// The tile of `cid` pressed where a person presses it: aimed at its place as soon as it shows,
// the list's pictures coming while the pointer is on its way (or failing, each replaced by a
// word, a video by its player once its first frame is read). Each tile keeps its room from its
// first drawing, so the press lands on the tile it was aimed at.
async function pressTile(page, media, cid) {
  const tile = await page
    .waitForSelector(`[data-media-tile=${cid}] button.press`, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail(`the ${cid} tile never showed`));
  await tile.scrollIntoView();
  const box = await tile.boundingBox();
  media.release();
  await until("the list's pictures never came", () =>
    page.$$eval('[data-media-tile] img', (pictures) => pictures.every((picture) => picture.complete)),
  );
  // What a person sees move: the tile's place under the pointer, aimed before and pressed after.
  const landed = await page.$eval(`[data-media-tile=${cid}]`, (node) => {
    const { x, y } = node.querySelector('button.press, video')?.getBoundingClientRect() ?? node.getBoundingClientRect();
    return { x, y };
  });
  const moved = Math.round(Math.hypot(landed.x - box.x, landed.y - box.y));
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const opened = await page
    .waitForSelector('[data-viewer]', { timeout: STEP_TIMEOUT_MS })
    .then((viewer) => viewer.evaluate((node) => node.dataset.viewer))
    .catch(() => 'no viewer');
  console.log(`the ${cid} tile moved ${moved} px under the pointer as the list's pictures came; the press opened ${opened}`);
  if (opened !== cid) fail(`a press at the ${cid} tile's place opened ${opened === 'no viewer' ? opened : `the viewer on ${opened}`} (the tile moved ${moved} px)`);
  if (moved > 1) fail(`the ${cid} tile moved ${moved} px under the pointer as the list's pictures came`);
}

async function walkViewer(page, sent, media, artifacts) {
  await pressTile(page, media, 'photo');
  const image = await page.waitForSelector('[data-viewer-image=photo]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the viewer did not open on the photo'));
  await until('the local photo never loaded from the media server', () => image.evaluate((img) => img.complete && img.naturalWidth === 64));
  if ((await image.evaluate((img) => img.getAttribute('src'))) !== `${media.base}/media/photo`) fail('the local photo is not read whole from the media server');
  await until('the photo in view was not told to the program', () => wasSent(sent, 'set_media_attention', { cid: 'photo' }));
  await page.screenshot({ path: join(artifacts, 'viewer-photo.png') });

  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('[data-viewer-video=clip][data-mode=hls]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the streamable video does not play by HLS'));
  await until('hls.js never asked the media server for the playlist', () => media.asked.includes(`/${KEY}/hls/clip/playlist.m3u8`));
  await until('the video not here was not fetched on demand', () => wasSent(sent, 'fetch_media_on_demand', { cid: 'clip', origin: 'user', groupId: GROUP }));

  await page.keyboard.press('ArrowRight');
  const later = await page.waitForSelector('[data-viewer-image=later]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the third item never showed'));
  if ((await later.evaluate((img) => img.getAttribute('src'))) !== `${media.base}/thumb_hq/later`) fail('a photo not here does not show its large thumbnail');
  await page.click('[data-action=device]');
  if ((await notice(page)) !== 'Guardado en disco') fail('saving to disk did not say so');
  if (!wasSent(sent, 'save_media_to_disk', { cid: 'later', filename: 'luego.jpg' })) fail('saving did not name the file');
  await page.click('[data-action=retract]');
  await until('retracting did not report the two messages', async () =>
    (await page.$eval('[data-viewer-notice]', (node) => node.textContent).catch(() => '')) === 'Retirado de la red (2 mensajes) — la red dejará de servirlo');
  await page.waitForSelector('[data-viewer=clip]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the retracted item stayed in the viewer'));

  await page.keyboard.press('Escape');
  await until('the viewer did not close', async () => (await page.$('[data-viewer]')) === null);
  await until('closing did not clear the media in view', () => wasSent(sent, 'set_media_attention', { cid: null }));
  if (!(await page.$('[data-screen=group]'))) fail('Escape closed the group screen with the viewer');
}

// What cannot be shown says so, with "Guardar en el equipo" at hand, and never shows a broken
// picture or a black player.
async function walkUnshown(page, sent, media) {
  await pressTile(page, media, 'datos');
  const file = await page.waitForSelector('[data-no-preview=datos]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the file that is no photo did not say so'));
  if (!(await file.evaluate((node) => node.innerText)).startsWith('Sin vista previa')) fail('the file does not say "Sin vista previa"');
  await page.click('[data-action=save-unshown]');
  await until('saving the file did not call its command', () => wasSent(sent, 'save_media_to_disk', { cid: 'datos', filename: 'datos.bin' }));

  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('[data-no-picture=hevc]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the HEVC video played without saying its picture cannot be shown'));
  if (await page.$('[data-viewer-video=hevc]')) fail('the HEVC video is still playing its sound over black');
  await page.click('[data-action=save-unshown]');
  await until('saving the HEVC video did not call its command', () => wasSent(sent, 'save_media_to_disk', { cid: 'hevc', filename: 'hevc.mp4' }));

  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('[data-no-preview=broken]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the photo whose bytes are no picture shows a broken picture'));
  await page.keyboard.press('Escape');
  await until('the viewer did not close', async () => (await page.$('[data-viewer]')) === null);
  await page.waitForSelector('[data-media-tile=hevc] [data-no-picture]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail("the HEVC video's tile does not say it cannot be shown"));
}

async function main() {
  const setup = standInSetup();
  const { artifacts } = setup;
  const photoPath = join(artifacts, 'viewer-red.png');
  const hevcPath = join(artifacts, 'viewer-hevc.mp4');
  const thumbPath = join(artifacts, 'viewer-thumb.png');
  const wideThumbPath = join(artifacts, 'viewer-thumb-wide.png');
  try {
    execFileSync('ffmpeg', ['-y', '-v', 'error', '-f', 'lavfi', '-i', 'color=red:size=64x48', '-frames:v', '1', photoPath]);
    execFileSync('ffmpeg', ['-y', '-v', 'error', '-f', 'lavfi', '-i', 'color=red:size=200x150', '-frames:v', '1', thumbPath]);
    execFileSync('ffmpeg', ['-y', '-v', 'error', '-f', 'lavfi', '-i', 'color=green:size=200x112', '-frames:v', '1', wideThumbPath]);
    execFileSync('ffmpeg', ['-y', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
      '-t', '2', '-c:v', 'libx265', '-x265-params', 'log-level=error', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest',
      '-movflags', '+faststart', hevcPath]);
  } catch {
    fail('ffmpeg could not make the test photo and HEVC video: install Debian ffmpeg (scripts/install-deps)');
  }
  // The photo's thumbnail in its own shape; the streamable video's and the absent photo's, whose
  // messages carry no size, in shapes of their own.
  const thumb = readFileSync(thumbPath);
  const wide = readFileSync(wideThumbPath);
  const media = await startMediaServer(readFileSync(photoPath), {
    ...Object.fromEntries(FIRST_PHOTOS.map(([cid]) => [`/thumb/${cid}`, ['image/png', thumb]])),
    '/thumb/photo': ['image/png', thumb],
    '/thumb/clip': ['image/png', wide],
    '/thumb/later': ['image/png', wide],
    '/media/hevc': ['video/mp4', readFileSync(hevcPath)],
  });
  await onStandInPage(setup, 700, async (page, address) => {
    const sent = [];
    page.on('dialog', (dialog) => dialog.accept());
    await answerCommands(page, sent, media.base);
    await page.goto(address);
    await waitForSplashToLeave(page);
    await page.waitForSelector('[data-screen=explorar] [data-group-id] button.open', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Explorar never listed the group'));
    await page.click('[data-screen=explorar] [data-group-id] button.open');
    await walkViewer(page, sent, media, artifacts);
    await walkUnshown(page, sent, media);
    const violations = await policyViolations(page);
    if (violations.length > 0) fail(`the page broke its content policy: ${violations.join(', ')}`);
  }).finally(() => media.server.close());
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
