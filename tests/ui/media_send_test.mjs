#!/usr/bin/env node
// Sending media through Adjuntar between two real programs in browser mode, each driven by its
// own Chromium. A picks a 1920x1080 JPEG and a 6 s H.264/AAC video (made here by ffmpeg) in the
// browser's chooser; B's group screen then shows both with decoded thumbnails (the time it took
// is printed: how fast belongs to the benches, so the wait is only bounded, at 60 s);
// A's video tile plays from A's media server. Then A's stored objects are checked outside the
// program: each hashes to its media_cid and opens (Node's crypto, the key from A's media_keys)
// to the photo's bytes and to an MP4 with its moov first and the original's frame checksums,
// and ffmpeg decodes the video's HLS playlist from A's media server to the same frames.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { createDecipheriv, createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { ask, decodedTiles, run, sendThroughAdjuntar, videoFrameSums } from './media_steps.mjs';
import { createGroup, failOnProblems, joinWith, onboardBoth, startNode, stopNodes, twoNodeSetup } from './two_nodes.mjs';

const DELIVERY_MS = 60000;
const TAG_SIZE = 16;
const ASSOCIATED_DATA = 'kqpa1-ytyr-a4';

function makeFixtures(folder) {
  const photo = join(folder, 'playa.jpg');
  const video = join(folder, 'olas.mp4');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080', '-frames:v', '1', '-q:v', '3', photo]);
  // No +faststart: the moov goes behind the media data, and the program must move it.
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
    '-t', '6', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video]);
  return { photo, video };
}

// The offsets of the top-level boxes of an MP4, by type.
function topLevelBoxes(bytes) {
  const boxes = {};
  for (let at = 0; at + 8 <= bytes.length;) {
    let size = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    if (size === 1) size = Number(bytes.readBigUInt64BE(at + 8));
    boxes[type] ??= at;
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// A's rows of one media object, read from its store with sqlite3.
function storedObject(dataDir, cid) {
  const db = join(dataDir, 'db', 'corvetail.db');
  const query = (sql) => run('sqlite3', ['-readonly', db, sql]).trim();
  const path = query(`SELECT relative_path FROM media_index WHERE cid = '${cid}'`);
  const key = query(`SELECT key_hex FROM media_keys WHERE cid = '${cid}'`);
  if (!path || key.length !== 88) fail(`A keeps no path or key for ${cid}: "${path}" "${key}"`);
  return { file: join(dataDir, 'media', path), key: Buffer.from(key, 'hex') };
}

function openObject(dataDir, cid) {
  const { file, key } = storedObject(dataDir, cid);
  const sealed = readFileSync(file);
  const digest = createHash('sha256').update(sealed).digest('hex');
  if (digest !== cid) fail(`A's object ${cid} hashes to ${digest}`);
  const decipher = createDecipheriv('chacha20-poly1305', key.subarray(0, 32), key.subarray(32), { authTagLength: TAG_SIZE });
  decipher.setAAD(Buffer.from(ASSOCIATED_DATA));
  decipher.setAuthTag(sealed.subarray(sealed.length - TAG_SIZE));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - TAG_SIZE)), decipher.final()]);
}

async function expectVideoPlays(page, cid, mediaServer) {
  // A tile's video plays inline only while the pointer rests on it.
  const tile = `[data-media-tile="${cid}"] video`;
  await page.hover(tile).catch(() => fail('no video element in the tile'));
  const played = await page.evaluate(async (tile, whole) => {
    const video = document.querySelector(tile);
    if (video.currentSrc !== whole) return `its source is ${video.currentSrc}, not ${whole}`;
    video.muted = true;
    try {
      await video.play();
    } catch (error) {
      return `play() refused: ${error.message}`;
    }
    const started = Date.now();
    while (video.currentTime < 1 && Date.now() - started < 10000) await new Promise((resolve) => setTimeout(resolve, 100));
    video.pause();
    return video.currentTime >= 1 ? null : `stuck at ${video.currentTime} s`;
  }, tile, `${mediaServer}/media/${cid}`);
  if (played) fail(`A's video tile does not play from A's media server: ${played}`);
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['ffmpeg', 'sqlite3']);
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-media-send-'));

  const problems = [];
  const nodes = [];
  try {
    const { photo, video } = makeFixtures(fixtures);
    const a = await startNode('A', puppeteer, chromium, nodes, problems);
    const b = await startNode('B', puppeteer, chromium, nodes, problems);
    await onboardBoth(a, b);
    await joinWith(b.page, await createGroup(a.page, 'Fotos del verano'));

    let bShows;
    let sentAt;
    const cids = await sendThroughAdjuntar(a.page, [photo, video], () => {
      sentAt = Date.now();
      bShows = decodedTiles(b.page, Date.now() + DELIVERY_MS);
      bShows.catch(() => {}); // awaited below; a failure meanwhile must not end the run unreported
    });
    const messages = await a.page.evaluate(() =>
      [...document.querySelectorAll('[data-media-tile]')].map((tile) => ({ cid: tile.dataset.mediaTile, video: Boolean(tile.querySelector('video')) })),
    );
    const videoCid = messages.find((message) => message.video)?.cid;
    const photoCid = cids.find((cid) => cid !== videoCid);
    if (!videoCid || !photoCid) fail(`A's screen does not show one photo and one video: ${JSON.stringify(messages)}`);
    const onB = await bShows;
    console.log(`B showed both thumbnails ${Date.now() - sentAt} ms after the send`);
    if (![photoCid, videoCid].every((cid) => onB.includes(cid))) fail(`B shows ${JSON.stringify(onB)}, not A's ${photoCid} and ${videoCid}`);
    await b.page.screenshot({ path: join(artifacts, 'media-send-B.png') });
    const mediaServer = await ask(a.page, 'get_media_server_base');
    if (!/^http:\/\/(127\.0\.0\.1|localhost):\d+\/[0-9a-f]{32}$/.test(mediaServer ?? '')) fail(`A's media server base is ${mediaServer}`);
    await expectVideoPlays(a.page, videoCid, mediaServer);
    await a.page.screenshot({ path: join(artifacts, 'media-send-A.png') });

    if (!openObject(a.dataDir, photoCid).equals(readFileSync(photo))) fail("A's stored photo does not open to the photo's bytes");
    const sentVideo = join(fixtures, 'sent.mp4');
    const plain = openObject(a.dataDir, videoCid);
    const boxes = topLevelBoxes(plain);
    if (!(boxes.moov < boxes.mdat)) fail(`A's stored video does not have its moov first: ${JSON.stringify(boxes)}`);
    writeFileSync(sentVideo, plain);
    const originalFrames = videoFrameSums(video);
    if (videoFrameSums(sentVideo).join('\n') !== originalFrames.join('\n')) fail("A's stored video's frames differ from the original's");
    const streamed = videoFrameSums(`${mediaServer}/hls/${videoCid}/playlist.m3u8`);
    if (streamed.join('\n') !== originalFrames.join('\n')) {
      fail(`ffmpeg decodes ${streamed.length} frames from A's HLS playlist, not the original's ${originalFrames.length}`);
    }

    await failOnProblems(nodes, problems);
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts, 'media-send');
    rmSync(fixtures, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
