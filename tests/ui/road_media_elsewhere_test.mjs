#!/usr/bin/env node
// A photo and a short video sent in a group the receiver is not looking at: two real programs on
// one LAN (tests/isolated_network.sh --lan), no Nerve node. Ana and Beto share "Fotos" and
// "Charla". With Beto on "Charla", Ana sends a photo and a 6 s video (made here by ffmpeg) in
// "Fotos" through Adjuntar; her program is then stopped and started again, and she opens
// "Charla". 10 s later Beto opens "Fotos": within 60 s both tiles show decoded pictures, the
// viewer shows the photo from its media address with the original's bytes, and the video plays
// in the viewer past 2 s (the times it took are printed).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { closeViewer, decodedTiles, openTile, run as runTool, sendThroughAdjuntar, viewerPlaysPast } from './media_steps.mjs';
import { connectedTo, invite, makeGroup, openGroup, restart, startPeople } from './roads_steps.mjs';
import { runPrograms } from './two_nodes.mjs';

const FOTOS = 'Fotos';
const CHARLA = 'Charla';
const AWAY_MS = 10000;
const SHOWN_MS = 60000;
const PLAY_MS = 60000;

function makeFixtures(folder) {
  const photo = join(folder, 'puerto.jpg');
  const video = join(folder, 'faro.mp4');
  runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720', '-frames:v', '1', '-q:v', '3', photo]);
  runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
    '-t', '6', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video]);
  return { photo, video };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The viewer on the photo, once it shows it from its media address; the SHA-256 of what that
// address serves, read through the page.
async function viewedPhoto(page, cid) {
  await openTile(page, cid, 'the photo');
  const selector = `[data-viewer-image="${cid}"]`;
  const src = await page
    .waitForFunction(
      (selector, cid) => {
        const img = document.querySelector(selector);
        return img && new URL(img.src).pathname.endsWith(`/media/${cid}`) && img.complete && img.naturalWidth > 0 ? img.src : null;
      },
      { timeout: SHOWN_MS, polling: 250 },
      selector,
      cid,
    )
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`the viewer did not show the photo from its media address (src ${(await page.$eval(selector, (img) => img.src).catch(() => 'none')).slice(0, 80)})`));
  const bytes = await page.evaluate(async (src) => [...new Uint8Array(await (await fetch(src)).arrayBuffer())], src);
  return sha256(Buffer.from(bytes));
}

// The video in the viewer playing past 2 s; the mode it plays in.
async function playedVideo(page, cid) {
  const selector = await viewerPlaysPast(page, cid, 2, PLAY_MS);
  return page.$eval(selector, (video) => video.dataset.mode);
}

runPrograms('road-media-elsewhere', ['ffmpeg'], async (run) => {
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-road-media-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const { photo, video } = makeFixtures(folder);
  let { A: a, B: b } = await startPeople(run, { A: 'Ana', B: 'Beto' });
  const fotos = await makeGroup(a, FOTOS);
  const charla = await makeGroup(a, CHARLA);
  await invite(a, b, [fotos, charla], folder);

  await openGroup(b, CHARLA);
  await openGroup(a, FOTOS);
  const tiles = await sendThroughAdjuntar(a.page, [photo, video], () => {});
  const videoCid = await a.page.evaluate(() => [...document.querySelectorAll('[data-media-tile]')].find((tile) => tile.querySelector('video'))?.dataset.mediaTile);
  const photoCid = tiles.find((cid) => cid !== videoCid);
  if (!videoCid || !photoCid) fail(`Ana's screen does not show one photo and one video: ${JSON.stringify(tiles)}`);
  a = await restart(run, a);
  await connectedTo(a, [b]);
  await openGroup(a, CHARLA);
  console.log('Ana sent both in "Fotos" with Beto on "Charla", and her program started again');
  await new Promise((resolve) => setTimeout(resolve, AWAY_MS));

  const opened = Date.now();
  await openGroup(b, FOTOS);
  const shown = await decodedTiles(b.page, Date.now() + SHOWN_MS, 2);
  if (![photoCid, videoCid].every((cid) => shown.includes(cid))) fail(`Beto's "Fotos" shows ${JSON.stringify(shown)}, not Ana's ${photoCid} and ${videoCid}`);
  console.log(`Beto's tiles showed their pictures ${Date.now() - opened} ms after he opened "Fotos"`);
  const served = await viewedPhoto(b.page, photoCid);
  if (served !== sha256(readFileSync(photo))) fail(`Beto's viewer shows a photo hashing to ${served}, not Ana's`);
  console.log(`Beto's viewer showed the photo ${Date.now() - opened} ms after he opened "Fotos"`);
  await closeViewer(b.page);
  const mode = await playedVideo(b.page, videoCid);
  console.log(`Beto's viewer played the video (${mode}) ${Date.now() - opened} ms after he opened "Fotos"`);
  await b.page.screenshot({ path: join(run.artifacts, 'road-media-elsewhere-B.png') });
});
