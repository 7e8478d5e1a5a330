#!/usr/bin/env node
// Photos and videos between two people over a slow home network: two real programs in browser
// mode, A on this side of the LAN and B in a network namespace of its own on the other side,
// the link held to about 1 MB/s each way by tc's token bucket; each person drives a headless
// Chromium beside their program. A sends a 3 MB JPEG and a 30 MB H.264/AAC MP4 (both made here
// by ffmpeg) through Adjuntar. B sees both thumbnails; opens the photo, whose media address
// serves the original's bytes; plays the video through hls.js and seeks to its middle while the
// download is still listed, and playback resumes there within 10 s. B's program is then stopped
// mid-download and started again on its data root: its partial downloads list the video, B
// opens it again and the download goes on from the part file until "media-ready", with all that
// A sent over the link, less the other objects B now holds, under 1.3 times the video. B saves the video to disk:
// the file's SHA-256 is the sender's plain_sha256 and its frames are the original's.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  STEP_TIMEOUT_MS,
  fail,
  interfaceAddress,
  openAddress,
  pageToken,
  startBackend,
} from './harness.mjs';
import { filesUnder } from './files_under.mjs';
import { ask, decodedTiles, makeFarSide, removeFarSide, run, sendThroughAdjuntar, videoFrameSums } from './media_steps.mjs';
import { createGroup, enterGroup, failOnProblems, joinWith, onboardBoth, startNode, twoNodeSetup } from './two_nodes.mjs';

const GROUP_NAME = 'Vacaciones';
const RATE = '8mbit';
const THUMBNAILS_MS = 60000;
const PHOTO_MS = 60000;
const PLAY_MS = 60000;
const SEEK_RESUME_MS = 10000;
const READY_MS = 180000;
const MAX_LINK_FACTOR = 1.3;
const STOP_MS = 15000;
const NAMESPACE = `cvt-${process.pid}-b`;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function makeFixtures(folder) {
  const photo = join(folder, 'atardecer.jpg');
  const video = join(folder, 'regata.mp4');
  // Noise keeps both from compressing below the sizes wanted: about 3 MB and 30 MB. The video's
  // 2 Mbit/s leaves the link room to play it as it arrives, as a person's video would.
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=2600x1700', '-vf', 'noise=alls=30:allf=t', '-frames:v', '1', '-q:v', '2', photo]);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=854x480:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
    '-t', '120', '-vf', 'noise=alls=20:allf=t', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '1980k', '-maxrate', '1980k', '-bufsize', '2M',
    '-g', '50', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '96k', '-shortest', video]);
  return { photo, video };
}

// The bytes A's end of the link has sent, from the veth's own counters.
function linkBytesSent() {
  const [link] = JSON.parse(run('ip', ['-j', '-s', 'link', 'show', 'dev', 'lan0']));
  return link.stats64.tx.bytes;
}

// The SHA-256 of what an address of B's media server answers, fetched from B's side of the link
// (the server listens on B's loopback only), hashed by Node's crypto.
function fetchedSha256(address) {
  const script = `fetch(${JSON.stringify(address)}).then(async (r) => { if (!r.ok) throw new Error('HTTP ' + r.status);
    console.log(require('node:crypto').createHash('sha256').update(Buffer.from(await r.arrayBuffer())).digest('hex')); })
    .catch((e) => { console.error(e.message); process.exit(1); })`;
  return run('ip', ['netns', 'exec', NAMESPACE, process.execPath, '-e', script]).trim();
}

// The bytes of every object B holds besides the video (the photo, thumbnails and the HLS pieces
// its player fetched on their own): what the link carried for those is not the video's download.
function otherObjectBytes(dataDir, videoName) {
  const media = join(dataDir, 'media');
  let total = 0;
  for (const path of filesUnder(media)) {
    if (basename(path) === videoName || /\.part(meta)?$/.test(path)) continue;
    total += statSync(join(media, path)).size;
  }
  return total;
}

// A's rows of one media object, read from its store with sqlite3.
function senderPlainSha256(dataDir, cid) {
  const db = join(dataDir, 'db', 'corvetail.db');
  const digest = run('sqlite3', ['-readonly', db, `SELECT plain_sha256 FROM media_keys WHERE cid = '${cid}'`]).trim();
  if (!/^[0-9a-f]{64}$/.test(digest)) fail(`A keeps no plain_sha256 for ${cid}: "${digest}"`);
  return digest;
}

// Every "media-ready" the page's program announces from now on, in window.__mediaReady: heard on a
// stream of the page's own, opened with its token.
async function watchMediaReady(page) {
  const token = await pageToken(page);
  await page.evaluate((token) => {
    window.__mediaReady = [];
    const nonce = [...crypto.getRandomValues(new Uint8Array(32))].map((byte) => byte.toString(16).padStart(2, '0')).join('');
    const events = new EventSource(`/events?token=${token}&nonce=${nonce}`);
    events.addEventListener('media-ready', (message) => window.__mediaReady.push(JSON.parse(message.data)));
  }, token);
}

async function openTile(page, cid, what) {
  await page.waitForSelector(`[data-media-tile="${cid}"] button.press`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${what} has no tile to open`));
  await page.click(`[data-media-tile="${cid}"] button.press`);
}

async function closeViewer(page) {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('[data-viewer]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the viewer did not close'));
}

// The photo in the viewer, read back from its media address: the original's bytes.
async function expectPhoto(page, cid, original) {
  await openTile(page, cid, 'the photo');
  const selector = `[data-viewer-image="${cid}"]`;
  await page.waitForSelector(selector, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the viewer did not open on the photo'));
  // The large thumbnail stands in until the photo is whole here; then the viewer reads its address.
  const src = await page
    .waitForFunction(
      (selector, cid) => {
        const img = document.querySelector(selector);
        return img && new URL(img.src).pathname.endsWith(`/media/${cid}`) && img.complete && img.naturalWidth > 0 ? img.src : null;
      },
      { timeout: PHOTO_MS, polling: 250 },
      selector,
      cid,
    )
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`the viewer did not show the photo from its media address within ${PHOTO_MS / 1000} s (src ${(await page.$eval(selector, (img) => img.src).catch(() => 'none')).slice(0, 60)})`));
  const served = fetchedSha256(src);
  if (served !== original) fail(`the photo's media address serves bytes hashing to ${served}, the original's are ${original}`);
}

// The video element in the viewer playing through hls.js, past one second.
async function playVideo(page, cid) {
  await openTile(page, cid, 'the video');
  const selector = `[data-viewer-video="${cid}"]`;
  await page.waitForSelector(selector, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the viewer did not open on the video'));
  const mode = await page.$eval(selector, (video) => video.dataset.mode);
  if (mode !== 'hls') fail(`the video not yet here plays in mode "${mode}", not through hls.js`);
  // The page starts playback itself; a browser that wants a gesture for sound gets a muted start,
  // as a person pressing play would.
  await pause(2000);
  await page.$eval(selector, (video) => {
    if (video.paused) {
      video.muted = true;
      video.play().catch(() => {});
    }
  });
  await page
    .waitForFunction((selector) => document.querySelector(selector)?.currentTime > 1, { timeout: PLAY_MS }, selector)
    .catch(async () => fail(`hls.js playback did not advance within ${PLAY_MS / 1000} s (at ${await page.$eval(selector, (v) => v.currentTime)} s)`));
  return selector;
}

function listed(overview, cid) {
  return Boolean(overview?.active?.some((entry) => entry.cid === cid) || overview?.partials?.some((entry) => entry.cid === cid));
}

// A seek to the middle while the download is still listed; playback goes on from there.
async function seekToMiddle(page, selector, cid) {
  const overview = await ask(page, 'get_downloads_overview');
  if (!listed(overview, cid)) fail(`get_downloads_overview does not list the video before the seek: ${JSON.stringify(overview)}`);
  const middle = await page.$eval(selector, (video) => {
    const middle = video.duration / 2;
    video.currentTime = middle;
    return middle;
  });
  if (!(middle > 5)) fail(`the video's duration in the player is ${middle * 2} s`);
  await page
    .waitForFunction(
      (selector, middle) => {
        const video = document.querySelector(selector);
        return !video.paused && video.currentTime > middle + 0.5 && video.currentTime < middle + 10;
      },
      { timeout: SEEK_RESUME_MS },
      selector,
      middle,
    )
    .catch(async () => fail(`playback did not resume at ${middle.toFixed(1)} s within 10 s of the seek (at ${await page.$eval(selector, (v) => v.currentTime)} s)`));
  return middle;
}

// Whether the program ended within STOP_MS of being asked to.
function stopped(backend) {
  if (backend.exitCode !== null || backend.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), STOP_MS);
    backend.once('exit', () => (clearTimeout(timer), resolve(true)));
    backend.kill('SIGTERM');
  });
}

async function stopProgram(node) {
  if (!(await stopped(node.backend))) fail(`B's program did not end within ${STOP_MS / 1000} s of SIGTERM`);
}

// B's program again on its data root, B's page on its new address, in the group.
async function restartProgram(node) {
  node.backend = startBackend(node.dataDir, node.place);
  const address = await interfaceAddress(node.backend).catch((error) => fail(`B after its restart: ${error.message}`));
  await openAddress(node.page, address);
}


async function awaitReady(page, cid) {
  await page
    .waitForFunction((cid) => window.__mediaReady.includes(cid), { timeout: READY_MS, polling: 500 }, cid)
    .catch(async () => fail(`no "media-ready" for the video within ${READY_MS / 1000} s of reopening it: ${JSON.stringify(await ask(page, 'get_downloads_overview'))}`));
}

async function main() {
  if (process.getuid?.() !== 0) fail('it needs root to make the network namespace and the rate limit (run it through tests/isolated_network.sh as root)');
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['ffmpeg', 'sqlite3', 'ip', 'tc']);
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-media-milestone-'));
  const shot = (node, name) => node.page.screenshot({ path: join(artifacts, `media-milestone-${name}.png`) });

  const problems = [];
  const nodes = [];
  try {
    const { photo, video } = makeFixtures(fixtures);
    const videoSize = statSync(video).size;
    makeFarSide(NAMESPACE, RATE);
    const browserThere = join(fixtures, 'chromium-b');
    writeFileSync(browserThere, `#!/bin/sh\nexec ip netns exec ${NAMESPACE} ${chromium} "$@"\n`, { mode: 0o755 });
    const saved = join(fixtures, 'Descargas');
    const a = await startNode('A', puppeteer, chromium, nodes, problems);
    const b = await startNode('B', puppeteer, chromium, nodes, problems, {
      within: ['ip', 'netns', 'exec', NAMESPACE],
      env: { XDG_DOWNLOAD_DIR: saved },
      browser: browserThere,
    });
    await onboardBoth(a, b);
    await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
    console.log('B joined A\'s group across the limited link');

    const linkBefore = linkBytesSent();
    let bShows;
    const sentTiles = await sendThroughAdjuntar(a.page, [photo, video], () => {
      bShows = decodedTiles(b.page, Date.now() + THUMBNAILS_MS);
      bShows.catch(() => {}); // awaited below; a failure meanwhile must not end the run unreported
    });
    const videoCid = await a.page.evaluate(() => [...document.querySelectorAll('[data-media-tile]')].find((tile) => tile.querySelector('video'))?.dataset.mediaTile);
    const photoCid = sentTiles.find((cid) => cid !== videoCid);
    if (!videoCid || !photoCid) fail(`A's screen does not show one photo and one video: ${JSON.stringify(sentTiles)}`);
    const onB = await bShows;
    if (![photoCid, videoCid].every((cid) => onB.includes(cid))) fail(`B shows ${JSON.stringify(onB)}, not A's ${photoCid} and ${videoCid}`);
    await shot(b, 'B-thumbnails');
    console.log('B shows both thumbnails');

    await watchMediaReady(b.page);
    await expectPhoto(b.page, photoCid, sha256(readFileSync(photo)));
    await shot(b, 'B-photo');
    await closeViewer(b.page);
    console.log('B opened the photo');

    const selector = await playVideo(b.page, videoCid);
    await shot(b, 'B-video');
    const middle = await seekToMiddle(b.page, selector, videoCid);
    await shot(b, 'B-video-middle');
    console.log(`B's playback resumed at ${middle.toFixed(1)} s after the seek`);

    // Stopped mid-download: the video is not whole on B yet.
    const before = await ask(b.page, 'get_downloads_overview');
    if (b.page && (await b.page.evaluate((cid) => window.__mediaReady.includes(cid), videoCid))) {
      fail('the video was whole on B before its program could be stopped mid-download');
    }
    await stopProgram(b);
    console.log(`B stopped mid-download (${JSON.stringify(before?.active?.find((entry) => entry.cid === videoCid) ?? null)})`);
    await restartProgram(b);
    const overview = await ask(b.page, 'get_downloads_overview');
    const partial = overview?.partials?.find((entry) => entry.cid === videoCid);
    if (!partial || !(partial.bytes_received > 0)) fail(`after its restart B's partials do not list the video with bytes received: ${JSON.stringify(overview?.partials)}`);
    console.log(`B's part file holds ${partial.bytes_received} of ${partial.total_size} bytes`);
    await watchMediaReady(b.page);
    // The tab comes back on the group it showed.
    await enterGroup(b.page, GROUP_NAME);
    await openTile(b.page, videoCid, 'the video after the restart');
    await awaitReady(b.page, videoCid);
    const linkBytes = linkBytesSent() - linkBefore;
    const others = otherObjectBytes(b.dataDir, basename(video));
    await shot(b, 'B-video-ready');
    const factor = (linkBytes - others) / videoSize;
    console.log(`A sent ${linkBytes} bytes over the link; B holds ${others} bytes of other objects (photo, thumbnails, HLS pieces); ` +
      `the rest is ${factor.toFixed(3)} times the ${videoSize}-byte video`);
    if (!(factor < MAX_LINK_FACTOR)) fail(`the video's download took ${factor.toFixed(2)} times the video on the link: it did not go on from its part file`);

    const file = await ask(b.page, 'save_media_to_disk', { cid: videoCid, filename: 'regata.mp4' });
    if (typeof file !== 'string' || !file.startsWith(saved)) fail(`save_media_to_disk answered ${JSON.stringify(file)}, not a file in ${saved}`);
    const expected = senderPlainSha256(a.dataDir, videoCid);
    const digest = sha256(readFileSync(file));
    if (digest !== expected) fail(`the saved video hashes to ${digest}, the sender's plain_sha256 is ${expected}`);
    if (videoFrameSums(file).join('\n') !== videoFrameSums(video).join('\n')) fail("the saved video's frames differ from the original's");
    console.log('the saved video is the sender\'s, frame for frame');

    await failOnProblems(nodes, problems);
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    for (const node of nodes) await node.page?.screenshot({ path: join(artifacts, `media-milestone-${node.label}-last.png`) }).catch(() => {});
    try {
      for (const { browser, backend, dataDir, label } of nodes) {
        await browser?.close().catch(() => {});
        if (!(await stopped(backend))) backend.kill('SIGKILL');
        // A failed run keeps the programs' data roots, logs included, beside the screenshots.
        if (process.exitCode === 1) {
          try {
            cpSync(dataDir, join(artifacts, `media-milestone-${label}-data`), { recursive: true });
          } catch (error) {
            console.error(`${label}'s data root was not kept: ${error.message}`);
          }
        }
        rmSync(dataDir, { recursive: true, force: true });
      }
    } finally {
      removeFarSide(NAMESPACE);
      rmSync(fixtures, { recursive: true, force: true });
    }
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
