#!/usr/bin/env node
// "Detener" in Ajustes → "Descargas y caché" stops a download for good, between two real programs
// in browser mode: Ana (A) on this side of the LAN, Beto (B) in a network namespace of his own on
// the other side, the link held to 16 Mbit/s each way by tc's token bucket, each with a headless
// Chromium. Made here by ffmpeg: a video of about 40 MB, so that A's program, which fetches a
// received message's media by itself, is still fetching it when A stops it.
//  1. B sends the video. While A's download of it runs, A opens "Descargas y caché", reads its row
//     and presses "Detener": once the program answers, it lists neither a download nor a partial
//     file of the video, whose partial file is gone from the disk; the row goes and does not come
//     back, and for 30 s after the press the bytes of the video on A's disk (its partial and final
//     files, and its HLS pieces) stay as they were right after it; the section then lists neither
//     a download nor a partial file of it.
//  2. A goes back to the group: the video's tile shows its thumbnail and says "Descarga parada",
//     and for 10 s no byte of the video comes.
//  3. A's program stops and starts again and A opens the group: the tile, in a page that never
//     saw the stop, still shows its thumbnail and says "Descarga parada", and for 10 s more no
//     byte comes.
//  4. A opens the video: now its bytes come.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fail } from './harness.mjs';
import { filesUnder } from './files_under.mjs';
import { ask, farPlace, openTile, run, sendThroughAdjuntar } from './media_steps.mjs';
import { openSection } from './roles_steps.mjs';
import { cidOf } from './storage_steps.mjs';
import { createGroup, enterGroup, joinWith, onboardBoth, runPrograms, startAgain, startNode, stopKeepingData, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Cine';
const RATE = '16mbit';
const NAMESPACE = `cvt-${process.pid}-b`;
const DELIVERY_MS = 60000;
// The download is stopped once this much of the video is here, well before its end.
const STOP_AT_BYTES = 4 << 20;
const FLAT_MS = 30000;
const REOPENED_MS = 10000;
const SAMPLE_MS = 500;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const megabytes = (bytes) => `${(bytes / 1e6).toFixed(2)} MB`;

function makeVideo(folder) {
  const video = join(folder, 'estreno.mp4');
  // Noise keeps the encoder at the rate asked: 8 Mbit/s for 40 s.
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-t', '40', '-vf', 'noise=alls=20:allf=t',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '8000k', '-maxrate', '8000k', '-bufsize', '4M', '-g', '50', '-pix_fmt', 'yuv420p', video]);
  return video;
}

// What the disk holds of the video `message` names, in A's media folder: its own file (partial or
// whole, by the space its blocks take) and its HLS pieces.
function videoBytes(dataDir, message) {
  const media = join(dataDir, 'media');
  const pieces = new Set([message.hls_init_cid, ...(message.hls_segment_cids ?? [])].filter(Boolean));
  const held = { file: 0, pieces: 0 };
  for (const name of filesUnder(media)) {
    const file = basename(name);
    const own = file === message.media_cid || file === `${message.media_cid}.part` || file === message.media_filename;
    if (!own && !pieces.has(file)) continue;
    let blocks = 0;
    try {
      blocks = statSync(join(media, name)).blocks * 512;
    } catch (error) {
      if (error.code !== 'ENOENT') throw error; // gone between the listing and the look
    }
    if (own) held.file += blocks;
    else held.pieces += blocks;
  }
  return held;
}

const shown = ({ file, pieces }) => `${megabytes(file)} + ${megabytes(pieces)} of HLS pieces`;

// For `ms` the video's bytes on disk stay at `from`; the samples that moved name the fault.
async function staysFlat(dataDir, message, from, ms, what) {
  const started = Date.now();
  const moved = [];
  while (Date.now() - started < ms) {
    await pause(SAMPLE_MS);
    const now = videoBytes(dataDir, message);
    if (now.file !== from.file || now.pieces !== from.pieces) moved.push(`${((Date.now() - started) / 1000).toFixed(1)} s: ${shown(now)}`);
  }
  if (moved.length > 0) fail(`${what}: the video's bytes on disk moved from ${shown(from)}: ${moved.filter((_, at) => at % 4 === 0 || at === moved.length - 1).join('; ')}`);
}

// A's download of the video once more than STOP_AT_BYTES of it came, as "Descargas y caché" lists it.
async function downloadUnderWay(page, cid) {
  const until = Date.now() + DELIVERY_MS;
  for (;;) {
    const overview = await ask(page, 'get_downloads_overview');
    const running = overview?.active?.find((download) => download.cid === cid);
    if (running && running.bytes_received > STOP_AT_BYTES) return running;
    if (Date.now() > until) fail(`A's download of the video never got past ${megabytes(STOP_AT_BYTES)}: ${JSON.stringify(overview)}`);
    await pause(250);
  }
}

const textOf = (page, selector) => page.$eval(selector, (element) => element.textContent.replace(/\s+/g, ' ').trim()).catch(() => '');

const STOPPED_TIP = 'Esta descarga se detuvo y no sigue sola: ábrelo para traerlo';

// The video's tile with its thumbnail decoded and the chip that says its download stopped, and
// how it goes on.
async function stoppedTile(page, cid, what) {
  await page
    .waitForFunction(
      (cid) => {
        const tile = document.querySelector(`[data-media-tile="${cid}"]`);
        const img = tile?.querySelector('img');
        return img?.complete && img.naturalWidth > 0 && tile.querySelector('[data-download-stopped]');
      },
      { timeout: DELIVERY_MS, polling: 250 },
      cid,
    )
    .catch(async () => fail(`${what}: the video's tile reads "${await textOf(page, `[data-media-tile="${cid}"]`)}", not its thumbnail with "Descarga parada"`));
  const tip = await page.$eval(`[data-media-tile="${cid}"] [data-download-stopped]`, (chip) => chip.title).catch(() => '');
  if (tip !== STOPPED_TIP) fail(`${what}: the "Descarga parada" chip's tooltip reads "${tip}"`);
}

runPrograms('download-stop', ['ffmpeg', 'ip', 'tc'], async (programs) => {
  const { puppeteer, chromium, artifacts, nodes, problems, atEnd } = programs;
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-download-stop-'));
  atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  const video = makeVideo(fixtures);
  const far = farPlace(programs, NAMESPACE, RATE);
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems, far);
  await onboardBoth(a, b);
  await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
  const shot = (name) => a.page.screenshot({ path: join(artifacts, `download-stop-${name}.png`) });

  // 1. The download, stopped in "Descargas y caché".
  await sendThroughAdjuntar(b.page, [video], () => {});
  const cid = await cidOf(a.page, GROUP_NAME, basename(video));
  const groupId = (await ask(a.page, 'list_groups'))?.find((group) => group.name === GROUP_NAME)?.id;
  const message = (await ask(a.page, 'get_messages', { groupId, limit: 100 }))?.find((held) => held.media_cid === cid);
  if (!message?.hls_segment_cids?.length) fail(`the video's message names no HLS pieces: ${JSON.stringify(message)}`);
  const running = await downloadUnderWay(a.page, cid);
  await a.page.click('button[title=Ajustes]');
  await waitFor(a.page, '[data-screen=ajustes]', 'Ajustes never opened');
  await openSection(a.page, 'descargas');
  const row = `[data-list=downloads] [data-download="${cid}"]`;
  await waitFor(a.page, `${row} button`, `"Descargas y caché" does not list the video's download (${JSON.stringify(running)})`);
  const line = await textOf(a.page, `${row} span`);
  const before = videoBytes(a.dataDir, message);
  const answer = a.page.waitForResponse((response) => new URL(response.url()).pathname === '/ipc/discard_media_downloads', { timeout: DELIVERY_MS });
  await a.page.click(`${row} button`);
  const pressed = Date.now();
  await answer.catch(() => fail('the program never answered "Detener"'));
  const answered = Date.now() - pressed;
  // The program answers without waiting for the lane that runs the download to look at it again:
  // by then the video is out of what it lists, and its partial file is gone.
  const word = await ask(a.page, 'get_downloads_overview');
  const listed = [...(word?.active ?? []), ...(word?.partials ?? [])].filter((download) => download.cid === cid);
  const held = videoBytes(a.dataDir, message);
  if (listed.length > 0 || held.file > 0) fail(`once the program answered "Detener" it lists ${JSON.stringify(listed)} of the video and the disk holds ${shown(held)}`);
  await a.page
    .waitForFunction((row) => !document.querySelector(row), { timeout: 5000 }, row)
    .catch(() => fail('the stopped download is still listed 5 s after "Detener"'));
  const gone = Date.now() - pressed;
  // From now on the row must not come back, whatever a lane or a late snapshot says.
  await a.page.evaluate((row) => {
    window.stoppedRowBack = '';
    new MutationObserver(() => {
      if (!window.stoppedRowBack && document.querySelector(row)) window.stoppedRowBack = document.querySelector('[data-list=downloads]').textContent;
    }).observe(document.body, { childList: true, subtree: true });
  }, row);
  const after = videoBytes(a.dataDir, message);
  const section = await textOf(a.page, '[data-list=downloads]');
  console.log(`"${line} · Detener" pressed with ${shown(before)} on disk; the program answered in ${answered} ms, the row went in ${gone} ms, the section reads "${section}", the disk holds ${shown(after)}`);
  await staysFlat(a.dataDir, message, after, FLAT_MS, `in the ${FLAT_MS / 1000} s after "Detener"`);
  const back = await a.page.evaluate(() => window.stoppedRowBack);
  if (back) fail(`the stopped download came back to "Descargas y caché" within ${FLAT_MS / 1000} s: "${back}"`);
  // What the section reads is what the disk holds: neither a download nor a partial file of it.
  const overview = await ask(a.page, 'get_downloads_overview');
  if ([...(overview?.active ?? []), ...(overview?.partials ?? [])].some((download) => download.cid === cid)) {
    fail(`with ${shown(after)} on disk the section still lists the video: ${JSON.stringify(overview)}`);
  }
  await shot('stopped');

  // 2. The group opened again: the thumbnail, not the video.
  await a.page.click('[data-action=close-settings]');
  await enterGroup(a.page, GROUP_NAME);
  await stoppedTile(a.page, cid, 'back in the group');
  await staysFlat(a.dataDir, message, after, REOPENED_MS, 'with the group open again');
  console.log(`back in the group the tile reads "${await textOf(a.page, `[data-media-tile="${cid}"] .signs`)}" and the disk still holds ${shown(after)}`);

  // 3. And after a restart of A's program.
  await stopKeepingData(nodes, [a]);
  await startAgain(a, puppeteer, chromium, nodes);
  await enterGroup(a.page, GROUP_NAME);
  await stoppedTile(a.page, cid, 'after a restart');
  await staysFlat(a.dataDir, message, after, REOPENED_MS, 'after a restart, with the group open');
  console.log(`after a restart the tile reads "${await textOf(a.page, `[data-media-tile="${cid}"] .signs`)}"`);
  await shot('restarted');

  // 4. Opened, the video comes again.
  await openTile(a.page, cid, 'the stopped video');
  const opened = Date.now();
  const until = opened + DELIVERY_MS;
  while (videoBytes(a.dataDir, message).file <= after.file + STOP_AT_BYTES) {
    if (Date.now() > until) fail(`${DELIVERY_MS / 1000} s after A opened the stopped video its file holds ${shown(videoBytes(a.dataDir, message))}`);
    await pause(SAMPLE_MS);
  }
  console.log(`opened, the video's bytes came again: ${shown(videoBytes(a.dataDir, message))} ${Date.now() - opened} ms later`);
});
