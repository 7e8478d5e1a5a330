#!/usr/bin/env node
// A deletion for everyone between two real programs in browser mode, each driven by its own
// Chromium. A sends a photo and a short video (made here by ffmpeg) through Adjuntar; B shows
// both, and B's media server serves the photo's original bytes. A withdraws the photo: the tile
// leaves B's screen, and then B keeps nothing of it: no file in B's media folder (the photo in
// its group folder, its side file, its thumbnail piece), no media_index or media_keys row for
// either, and B's media address of the photo answers 404. The video, not withdrawn, stays.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { ask, decodedTiles, run, sendThroughAdjuntar } from './media_steps.mjs';
import { createGroup, failOnProblems, joinWith, onboardBoth, startNode, stopNodes, twoNodeSetup } from './two_nodes.mjs';

const GROUP_NAME = 'Fotos para borrar';
const DELIVERY_MS = 60000;
const GONE_MS = 20000;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function makeFixtures(folder) {
  const photo = join(folder, 'playa.jpg');
  const video = join(folder, 'olas.mp4');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720', '-frames:v', '1', '-q:v', '3', photo]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-t', '3', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', video]);
  return { photo, video };
}

// One value of B's store, read with sqlite3 (the ids are hex: nothing else reaches the query).
function query(dataDir, sql) {
  return run('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), sql]).trim();
}

// What B keeps of an object: its file (from its media_index row), its row and its key.
function kept(dataDir, cid) {
  if (!/^[0-9a-f]{64}$/.test(cid)) fail(`not a content id: ${cid}`);
  const path = query(dataDir, `SELECT relative_path FROM media_index WHERE cid = '${cid}'`);
  const key = query(dataDir, `SELECT count(*) FROM media_keys WHERE cid = '${cid}'`) !== '0';
  const files = [path && join(dataDir, 'media', path), join(dataDir, 'media', cid), join(dataDir, 'media', `${cid}.mime`)]
    .filter((file) => file && existsSync(file));
  return { path, key, files };
}

// The status and body of B's media address, fetched by B's own page from the server itself
// (the browser's cache keeps an immutable object as it was).
function fetchOnB(page, address) {
  return page.evaluate(async (address) => {
    const response = await fetch(address, { cache: 'no-store' });
    return { status: response.status, bytes: [...new Uint8Array(await response.arrayBuffer())] };
  }, address);
}

async function photoServedOnB(page, address, original) {
  const deadline = Date.now() + DELIVERY_MS;
  for (;;) {
    const { status, bytes } = await fetchOnB(page, address);
    if (status === 200) {
      const digest = sha256(Buffer.from(bytes));
      if (digest !== original) fail(`B's media address serves bytes hashing to ${digest}, the photo's are ${original}`);
      return;
    }
    if (Date.now() > deadline) fail(`B's media address of the photo answered ${status} for ${DELIVERY_MS / 1000} s`);
    await pause(500);
  }
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['ffmpeg', 'sqlite3']);
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-media-delete-'));
  const problems = [];
  const nodes = [];
  try {
    const { photo, video } = makeFixtures(fixtures);
    const a = await startNode('A', puppeteer, chromium, nodes, problems);
    const b = await startNode('B', puppeteer, chromium, nodes, problems);
    await onboardBoth(a, b);
    await joinWith(b.page, await createGroup(a.page, GROUP_NAME));

    let bShows;
    await sendThroughAdjuntar(a.page, [photo, video], () => {
      bShows = decodedTiles(b.page, Date.now() + DELIVERY_MS);
      bShows.catch(() => {}); // awaited below; a failure meanwhile must not end the run unreported
    });
    const sent = await a.page.evaluate(() =>
      [...document.querySelectorAll('[data-media-tile]')].map((tile) => ({
        cid: tile.dataset.mediaTile,
        video: Boolean(tile.querySelector('video')),
        message: tile.closest('[data-message-id]')?.dataset.messageId,
      })),
    );
    const photoSent = sent.find((tile) => !tile.video);
    const videoCid = sent.find((tile) => tile.video)?.cid;
    if (!photoSent?.message || !videoCid) fail(`A's screen does not show one photo and one video message: ${JSON.stringify(sent)}`);
    const photoCid = photoSent.cid;
    const onB = await bShows;
    if (![photoCid, videoCid].every((cid) => onB.includes(cid))) fail(`B shows ${JSON.stringify(onB)}, not A's ${photoCid} and ${videoCid}`);

    const base = await ask(b.page, 'get_media_server_base');
    const address = `${base}/media/${photoCid}`;
    await photoServedOnB(b.page, address, sha256(readFileSync(photo)));
    const thumbCid = query(b.dataDir, `SELECT thumb_cid FROM messages WHERE media_cid = '${photoCid}'`);
    const before = kept(b.dataDir, photoCid);
    if (!before.path.endsWith('/playa.jpg') || !before.key || before.files.length === 0) {
      fail(`B does not keep the photo in its group folder with its row and key: ${JSON.stringify(before)}`);
    }
    await b.page.screenshot({ path: join(artifacts, 'media-delete-B-before.png') });
    console.log(`B keeps the photo at ${before.path} and serves it`);

    const groupId = (await ask(a.page, 'list_groups'))?.find((group) => group.name === GROUP_NAME)?.id;
    if (!groupId) fail('A does not list its group');
    const deleted = await ask(a.page, 'delete_media', { messageId: photoSent.message, groupId });
    if (deleted !== null) fail(`A's delete_media answered ${JSON.stringify(deleted)}`);
    await b.page
      .waitForFunction((cid) => !document.querySelector(`[data-media-tile="${cid}"]`), { timeout: STEP_TIMEOUT_MS }, photoCid)
      .catch(() => fail("the photo's tile stayed on B's screen"));

    const deadline = Date.now() + GONE_MS;
    let left;
    for (;;) {
      left = [photoCid, thumbCid].filter(Boolean).map((cid) => ({ cid, ...kept(b.dataDir, cid) }))
        .filter(({ path, key, files }) => path || key || files.length > 0);
      if (left.length === 0 && !existsSync(join(b.dataDir, 'media', before.path))) break;
      if (Date.now() > deadline) fail(`B still keeps the withdrawn photo ${GONE_MS / 1000} s after the tile left: ${JSON.stringify(left)}`);
      await pause(250);
    }
    const after = await fetchOnB(b.page, address);
    if (after.status !== 404) fail(`B's media address of the withdrawn photo answers ${after.status} with ${after.bytes.length} bytes`);
    if (!kept(b.dataDir, videoCid).key) fail("the video's key went too, though nobody withdrew it");
    await b.page.screenshot({ path: join(artifacts, 'media-delete-B-after.png') });
    console.log("B keeps nothing of the withdrawn photo and its address answers 404");

    await failOnProblems(nodes, problems);
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts, 'media-delete');
    rmSync(fixtures, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
