#!/usr/bin/env node
// The storage clean-up of Ajustes keeps what it promises, between two real programs in browser
// mode: A (Ana) on this side of the LAN, B (Beto) in a network namespace of his own on the other
// side, each with a headless Chromium. Made here by ffmpeg: a 32 s clip of about 3 MB (eight HLS
// segments: enough for a seek to 28 s to need pieces that are not the first), a second clip of
// about 14 MB (over 10 MiB, so that it comes in chunks into a partial file, not whole) sent over
// a link held to 6 Mbit/s by tc's token bucket (so that A's download of it, some 19 s, is still
// under way when A cleans up), and a photo.
//  1. B sends the clip; A plays it whole and a seek to 28 s plays on; while its HLS pieces still
//     arrive (the background lane fetches them one after another), A's Ajustes counts what the
//     disk holds (the HLS pieces at the media folder's top too); once one more piece came, A holds
//     "borrar la media de Familia", then reloads the page at once: Ajustes still tells how the
//     clean-up ended, having removed what it offered and nothing that came after. 20 s later
//     nothing the clean-up removed is back on disk (the pieces the background lane still had
//     queued stay away). A's program stops and starts again, shows Familia's tiles, and
//     for 20 s more nothing removed comes back; the photo opened shows whole, the clip's tile no
//     longer says "Local", and the clip opened again plays and plays on after a seek to 28 s.
//  2. B sends the second clip and A opens it; while A's download of it runs, Ajustes counts its
//     partial file in Familia's row; the hold stops the download and the notice counts those
//     bytes; the tile says a clean-up took the clip away (not "Descarga parada", a download A never
//     stopped), and 20 s later the clip is not on disk.
//  3. A opens B's photo again and holds "borrar toda la media" as soon as it is whole: for 9 s
//     (past the open's retries) it does not come back.
//  4. A opens the clip once more, whole again; B's program stops; a Lethe node that keeps nothing
//     (tests/tools/claiming_lethe) connects to A; A sends "solo-mia.jpg", which the node fetches
//     whole, drops, and then says it holds; A holds "borrar toda la media": the clip goes, and the
//     notice says that A's own photo, which no one else is known to have, stays, and names it; it
//     stays on disk, with the figures saying so, and no mark on its tile or in A's Lethe count
//     says a Lethe node has it. B's program starts again, and B's viewer shows the whole photo.
//  5. Back in Ajustes, a second hold names the photo and says it may be lost; held, it deletes it.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_CLAIMING_LETHE the Lethe node that keeps nothing (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, both programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, waitForSplashToLeave } from './harness.mjs';
import { filesUnder } from './files_under.mjs';
import { ask, closeViewer, openTile, run, sendThroughAdjuntar, wholeHere } from './media_steps.mjs';
import { cidOf, hold, noticeOf, toStorage } from './storage_steps.mjs';
import { startClaimingLethe } from './claiming_lethe_program.mjs';
import { devicePeerId, tcpListenAddress } from './find_providers_program.mjs';
import { createGroup, enterGroup, joinWith, logOf, onboardBoth, runPrograms, startAgain, startNode, stopKeepingData, waitFor } from './two_nodes.mjs';
import { formatSize } from '../../ui/src/lib/media_indicators.js';

const GROUP_NAME = 'Familia';
const NAMESPACE = `cvt-${process.pid}-b`;
const SLOW_RATE = '6mbit';
const DELIVERY_MS = 60000;
const SEEK_TO_S = 28;
const SEEK_PLAYS_ON_MS = 15000;
const WATCH_MS = 20000;
// An open's wait asks again 0, 3 and 8 s after the ask.
const RETRIES_MS = 9000;
const LAN = '10.77.0.1';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function makeFixtures(folder) {
  const clip = join(folder, 'paseo.mp4');
  const slow = join(folder, 'olas.mp4');
  const photo = join(folder, 'solo-mia.jpg');
  const beach = join(folder, 'playa.jpg');
  const video = (file, seconds, rate) =>
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-t', String(seconds),
      '-vf', 'noise=alls=10:allf=t', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', rate, '-maxrate', rate, '-bufsize', '1M',
      '-g', '50', '-pix_fmt', 'yuv420p', file]);
  video(clip, 32, '700k');
  video(slow, 36, '3200k');
  const still = (file, size) => run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${size}`, '-frames:v', '1', '-q:v', '2', file]);
  still(photo, '1600x1200');
  still(beach, '1280x960');
  return { clip, slow, photo, beach };
}

// B's side of the LAN: the far end of the test network's veth pair in a namespace of B's own.
function makeFarSide() {
  run('ip', ['netns', 'add', NAMESPACE]);
  run('ip', ['link', 'set', 'lan1', 'netns', NAMESPACE]);
  const inside = (...args) => run('ip', ['-n', NAMESPACE, ...args]);
  inside('addr', 'add', '10.77.0.2/24', 'dev', 'lan1');
  inside('link', 'set', 'lo', 'up');
  inside('link', 'set', 'lan1', 'up');
}

// B's uplink held to `rate` (tc's token bucket), or let go with null.
function holdLink(rate) {
  const tc = (...args) => run('ip', ['netns', 'exec', NAMESPACE, 'tc', 'qdisc', ...args]);
  if (rate) tc('add', 'dev', 'lan1', 'root', 'tbf', 'rate', rate, 'burst', '32kb', 'latency', '200ms');
  else tc('del', 'dev', 'lan1', 'root');
}

function removeFarSide() {
  try {
    execFileSync('ip', ['netns', 'del', NAMESPACE], { stdio: 'ignore' });
  } catch {
    // never made
  }
}

// What A's media folder holds, as the file system reports it: every file but the side files
// (".mime", ".partmeta"), the volume marker and the Lethe folder; a partial download by the
// space its blocks take, any other file by its length.
function diskFigures(dataDir) {
  const media = join(dataDir, 'media');
  const files = filesUnder(media).filter(
    (name) => !/\.(mime|partmeta)$/.test(name) && basename(name) !== '.corvetail-storage.json' && !name.startsWith('lethe/'),
  );
  const sizes = files.map((name) => {
    const info = statSync(join(media, name));
    return { name, bytes: name.endsWith('.part') ? info.blocks * 512 : info.size };
  });
  return { files: sizes.length, bytes: sizes.reduce((sum, file) => sum + file.bytes, 0), list: sizes };
}

const onDisk = (dataDir, cid) => diskFigures(dataDir).list.filter((file) => file.name.includes(cid));

const namesOf = (disk) => new Set(disk.list.map((file) => file.name));
const sameFiles = (one, other) => JSON.stringify(one.list) === JSON.stringify(other.list);

// Every storage breakdown the page is answered, with what the disk held while the program worked
// it out: `steady` when nothing changed on disk from the page's ask to its answer, so that the
// figures are those of `disk`.
function watchBreakdowns(page, dataDir) {
  const asked = new Map();
  const seen = [];
  const isBreakdown = (request) => new URL(request.url()).pathname.endsWith('/ipc/get_media_storage_breakdown');
  page.on('request', (request) => isBreakdown(request) && asked.set(request, diskFigures(dataDir)));
  page.on('response', async (response) => {
    const disk = asked.get(response.request());
    if (!disk) return;
    const steady = sameFiles(disk, diskFigures(dataDir));
    const breakdown = await response.json().catch(() => null);
    if (breakdown) seen.push({ breakdown, disk, steady });
  });
  return seen;
}

// Ajustes' storage figures as the page shows them, read while nothing changed on disk (Ajustes
// opened again until then): {breakdown, disk}.
async function figuresShown(page, seen, when) {
  for (let attempt = 1; ; attempt++) {
    const from = seen.length;
    await toStorage(page);
    const until = Date.now() + STEP_TIMEOUT_MS;
    while (seen.length === from && Date.now() < until) await pause(50);
    const shown = seen.at(-1);
    if (seen.length === from) fail(`${when}: the page never had its storage figures answered`);
    if (shown.steady) return shown;
    if (attempt === 5) fail(`${when}: the disk changed while each of 5 figures was worked out`);
    await page.click('[data-action=close-settings]');
  }
}

// The breakdown's figures add up to what the disk holds.
function expectFiguresMatchDisk(breakdown, disk, when) {
  const files = breakdown.total_files + breakdown.kept_own_files + breakdown.other_files;
  const bytes = breakdown.total_bytes + breakdown.kept_own_bytes + breakdown.other_bytes;
  if (files !== disk.files || bytes !== disk.bytes) {
    fail(`${when}: the breakdown counts ${files} files, ${bytes} B; the disk holds ${disk.files} files, ${disk.bytes} B: ` +
      `${JSON.stringify(breakdown)} ${JSON.stringify(disk.list)}`);
  }
}

// The clip in the viewer plays, and a seek to 28 s plays on from there.
async function playAndSeek(page, cid, when) {
  await openTile(page, cid, `the tile of ${cid.slice(0, 8)}`);
  const selector = `[data-viewer-video="${cid}"]`;
  await waitFor(page, selector, `${when}: the viewer did not open on the clip`);
  const started = Date.now();
  await page.$eval(selector, (video) => {
    video.muted = true;
    video.play().catch(() => {});
  });
  await page
    .waitForFunction((selector) => document.querySelector(selector)?.currentTime > 1, { timeout: DELIVERY_MS }, selector)
    .catch(async () => fail(`${when}: the clip did not play within ${DELIVERY_MS / 1000} s (at ${await page.$eval(selector, (v) => v.currentTime)} s)`));
  const played = Date.now() - started;
  await page.$eval(selector, (video, at) => (video.currentTime = at), SEEK_TO_S);
  const sought = Date.now();
  await page
    .waitForFunction(
      (selector, at) => {
        const video = document.querySelector(selector);
        return !video.paused && video.currentTime > at + 0.5;
      },
      { timeout: SEEK_PLAYS_ON_MS },
      selector,
      SEEK_TO_S,
    )
    .catch(async () => {
      const waiting = await page.$eval('[data-viewer]', (viewer) => viewer.innerText.replace(/\s+/g, ' ')).catch(() => '');
      fail(`${when}: ${SEEK_PLAYS_ON_MS / 1000} s after a seek to ${SEEK_TO_S} s the clip is at ${await page.$eval(selector, (v) => v.currentTime)} s (${waiting})`);
    });
  console.log(`${when}: the clip played in ${played} ms and played on ${Date.now() - sought} ms after the seek to ${SEEK_TO_S} s`);
  await closeViewer(page);
}

async function backToGroup(page) {
  await page.click('[data-action=close-settings]');
  await enterGroup(page, GROUP_NAME);
}

// The photo opened in the viewer shows whole, `width` pixels wide.
async function openPhoto(page, cid, width, when) {
  await openTile(page, cid, `the tile of ${cid.slice(0, 8)}`);
  const opened = Date.now();
  await page
    .waitForFunction(
      (cid, width) => {
        const img = document.querySelector(`[data-viewer-image="${cid}"]`);
        return img?.complete && img.naturalWidth === width;
      },
      { timeout: DELIVERY_MS, polling: 250 },
      cid,
      width,
    )
    .catch(async () => fail(`${when}: the viewer shows the photo ${await page.$eval(`[data-viewer-image="${cid}"]`, (img) => `${img.naturalWidth} px wide`).catch(() => 'nowhere')}, not ${width} px wide`));
  console.log(`${when}: the photo opened whole in ${Date.now() - opened} ms`);
  await closeViewer(page);
}

// What a tile of someone else's media a clean-up took away says.
const CLEANED = {
  label: 'Quitado en una limpieza',
  tip: 'Una limpieza del almacenamiento lo quitó de este equipo y no vuelve solo: ábrelo para traerlo',
};
const textOf = (page, selector) => page.$eval(selector, (element) => element.textContent.replace(/\s+/g, ' ').trim()).catch(() => '');

// For `ms` none of the files named by `gone` (a test of a file's name) comes back by itself.
async function staysAway(dataDir, gone, what, ms = WATCH_MS) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const back = diskFigures(dataDir).list.filter((file) => gone(file.name));
    if (back.length > 0) fail(`${what}: ${back.length} files came back by themselves: ${JSON.stringify(back)}`);
    await pause(500);
  }
}

// Waits until the program's log has a line matching `pattern`.
async function logged(dataDir, pattern, what) {
  const until = Date.now() + DELIVERY_MS;
  while (!pattern.test(logOf(dataDir))) {
    if (Date.now() > until) fail(`${what}: no line ${pattern} in the log within ${DELIVERY_MS / 1000} s`);
    await pause(250);
  }
}

// The names of `before` that `after` no longer holds.
const removedBetween = (before, after) => {
  const names = new Set(before.list.map((file) => file.name).filter((name) => !after.list.some((kept) => kept.name === name)));
  return (name) => names.has(name);
};

async function downloadUnderWay(page, cid) {
  const until = Date.now() + DELIVERY_MS;
  for (;;) {
    const overview = await ask(page, 'get_downloads_overview');
    const running = overview?.active?.find((download) => download.cid === cid);
    if (running && running.bytes_received > 1 << 20) return running;
    if (Date.now() > until) fail(`A's download of the second clip never got under way: ${JSON.stringify(overview)}`);
    await pause(250);
  }
}

runPrograms('storage-cleanup', ['ffmpeg', 'ip', 'tc'], async ({ puppeteer, chromium, artifacts, nodes, problems, atEnd }) => {
  if (process.getuid?.() !== 0) fail('it needs root to make the network namespace and the rate limit (run it through tests/isolated_network.sh as root)');
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-storage-cleanup-'));
  atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  atEnd.push(removeFarSide);
  const { clip, slow, photo, beach } = makeFixtures(fixtures);
  makeFarSide();
  const browserThere = join(fixtures, 'chromium-b');
  writeFileSync(browserThere, `#!/bin/sh\nexec ip netns exec ${NAMESPACE} ${chromium} "$@"\n`, { mode: 0o755 });
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems, { within: ['ip', 'netns', 'exec', NAMESPACE], browser: browserThere });
  await onboardBoth(a, b);
  await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
  const shot = (name) => a.page.screenshot({ path: join(artifacts, `storage-cleanup-${name}.png`) });

  // 1. The clip, played whole, cleaned up with its group's media.
  await sendThroughAdjuntar(b.page, [clip, beach], () => {});
  const clipCid = await cidOf(a.page, GROUP_NAME, basename(clip));
  const beachCid = await cidOf(a.page, GROUP_NAME, basename(beach));
  await wholeHere(a.page, beachCid);
  await waitFor(a.page, `[data-media-tile="${clipCid}"]`, "the clip never reached A's screen", DELIVERY_MS);
  await playAndSeek(a.page, clipCid, 'before the clean-up');
  // The background lane fetches the clip's HLS pieces the viewer did not need one after another:
  // Ajustes shows its figures while some are still to come, and the hold waits for one more.
  const groupId = (await ask(a.page, 'list_groups'))?.find((group) => group.name === GROUP_NAME)?.id;
  const clipMessage = (await ask(a.page, 'get_messages', { groupId, limit: 100 }))?.find((stored) => stored.media_cid === clipCid);
  const clipPieces = [clipMessage?.hls_init_cid, ...(clipMessage?.hls_segment_cids ?? [])].filter(Boolean);
  if (clipPieces.length === 0) fail(`A's message of the clip names no HLS pieces: ${JSON.stringify(clipMessage)}`);
  const breakdowns = watchBreakdowns(a.page, a.dataDir);
  const { breakdown, disk: before } = await figuresShown(a.page, breakdowns, 'before the clean-up');
  expectFiguresMatchDisk(breakdown, before, 'before the clean-up');
  const figures = await textOf(a.page, '[data-storage-figures]');
  if (!figures.startsWith(`En uso: ${formatSize(before.bytes)} · ${before.files} archivos`)) fail(`Ajustes reads "${figures}", the disk holds ${before.files} files, ${before.bytes} B`);
  const familia = breakdown.groups.find((group) => group.name === GROUP_NAME);
  if (!familia) fail(`Ajustes offers nothing of ${GROUP_NAME}: ${JSON.stringify(breakdown)}`);
  const shownNames = namesOf(before);
  const toCome = clipPieces.filter((piece) => ![...shownNames].some((name) => name.includes(piece)));
  if (toCome.length === 0) fail(`all ${clipPieces.length} HLS pieces of the clip were here before Ajustes showed its figures: none came while they were shown`);
  const cameSince = (disk) => disk.list.filter((file) => !shownNames.has(file.name));
  const untilCame = Date.now() + DELIVERY_MS;
  while (cameSince(diskFigures(a.dataDir)).length === 0) {
    if (Date.now() > untilCame) fail(`none of the ${toCome.length} HLS pieces still to come arrived within ${DELIVERY_MS / 1000} s of the figures`);
    await pause(100);
  }
  const atHold = diskFigures(a.dataDir);
  console.log(`before: ${figures}, ${GROUP_NAME} ${familia.file_count} files, with ${toCome.length} of the clip's ${clipPieces.length} HLS pieces still to come; ` +
    `${cameSince(atHold).map((file) => file.name).join(', ')} came since`);
  await hold(a.page, `[data-storage-group="${familia.id}"] button.hold`);
  await pause(100);
  await a.page.reload();
  await waitForSplashToLeave(a.page);
  await toStorage(a.page);
  const told = await noticeOf(a.page, 'reloaded during the clean-up');
  if (!told.startsWith(`✓ ${familia.file_count} archivos eliminados`)) fail(`after the reload the notice reads "${told}", not the ${familia.file_count} files Ajustes offered`);
  const left = diskFigures(a.dataDir);
  const after = await ask(a.page, 'get_media_storage_breakdown');
  expectFiguresMatchDisk(after, left, 'after the clean-up');
  // What it removed is what the figures offered: of the files they counted, those that go; what
  // came after them stays.
  const leftNames = namesOf(left);
  const removedOfShown = [...shownNames].filter((name) => !leftNames.has(name));
  if (removedOfShown.length !== familia.file_count) fail(`the clean-up removed ${removedOfShown.length} of the files Ajustes counted, where it offered ${familia.file_count}: ${JSON.stringify(removedOfShown)}`);
  const takenSince = cameSince(atHold).filter((file) => !leftNames.has(file.name));
  if (takenSince.length > 0) fail(`the clean-up removed ${takenSince.length} files that came after the figures: ${JSON.stringify(takenSince)}`);
  console.log(`reloaded during the clean-up: "${told}"; the disk keeps ${left.files} files (${left.bytes} B), ${cameSince(left).length} of them come after the figures: ${await textOf(a.page, '[data-storage-staying]')}`);
  await backToGroup(a.page);
  const cleaned = removedBetween(before, left);
  await staysAway(a.dataDir, cleaned, 'after cleaning up Familia');
  await shot('after-group');
  // A's program starts again: the group's tiles come into view, and still nothing removed comes
  // back until A opens it.
  await stopKeepingData(nodes, [a]);
  const restarted = Date.now();
  await startAgain(a, puppeteer, chromium, nodes);
  await enterGroup(a.page, GROUP_NAME);
  await waitFor(a.page, `[data-media-tile="${beachCid}"]`, 'after the restart the photo has no tile');
  console.log(`A's program started again and showed ${GROUP_NAME} in ${Date.now() - restarted} ms`);
  await staysAway(a.dataDir, cleaned, 'after a restart of A');
  await openPhoto(a.page, beachCid, 1280, 'after the clean-up and a restart');
  await playAndSeek(a.page, clipCid, 'after the clean-up and a restart');

  // 2. A download under way, stopped by the clean-up.
  holdLink(SLOW_RATE);
  await sendThroughAdjuntar(b.page, [slow], () => {}, 3);
  const slowCid = await cidOf(a.page, GROUP_NAME, basename(slow));
  await openTile(a.page, slowCid, `the tile of ${slowCid.slice(0, 8)}`);
  const running = await downloadUnderWay(a.page, slowCid);
  await closeViewer(a.page);
  await toStorage(a.page);
  const partial = await ask(a.page, 'get_media_storage_breakdown');
  const row = partial.groups.find((group) => group.name === GROUP_NAME);
  const partialBytes = onDisk(a.dataDir, `${slowCid}.part`).reduce((sum, file) => sum + file.bytes, 0);
  const held = diskFigures(a.dataDir);
  if (!row || row.bytes < partialBytes || partialBytes === 0) fail(`with ${partialBytes} B of the second clip on disk Ajustes offers ${JSON.stringify(row)}`);
  await hold(a.page, `[data-storage-group="${row.id}"] button.hold`);
  const stopped = await noticeOf(a.page, 'the download stopped');
  // The node's own count of what went, exact where the notice rounds.
  const ended = (await ask(a.page, 'get_media_storage_breakdown'))?.cleaning?.report;
  // It removes what the figures the page showed offered, the download among them; a piece that
  // came after them (this clip's first, a few KB) stays, though the figures read here count it.
  if (!(ended?.freed_bytes >= partialBytes)) {
    fail(`the clean-up freed ${ended?.freed_bytes} B ("${stopped}"), less than the download's ${partialBytes} B on disk (Familia's row at ${row.bytes} B)`);
  }
  const overview = await ask(a.page, 'get_downloads_overview');
  if (overview.active.some((download) => download.cid === slowCid) || onDisk(a.dataDir, slowCid).length > 0) {
    fail(`after the clean-up the second clip is still downloading or on disk: ${JSON.stringify(overview)} ${JSON.stringify(onDisk(a.dataDir, slowCid))}`);
  }
  holdLink(null);
  await backToGroup(a.page);
  // A clean-up, not Ana, stopped it: the tile says so, not "Descarga parada".
  const cleanedSign = `[data-media-tile="${slowCid}"] [data-freed-by-cleanup]`;
  await a.page
    .waitForSelector(cleanedSign, { timeout: STEP_TIMEOUT_MS })
    .catch(async () => fail(`the second clip's tile reads "${await textOf(a.page, `[data-media-tile="${slowCid}"] .signs`)}", not that a clean-up took it away`));
  const sign = await a.page.$eval(cleanedSign, (chip) => ({ label: chip.textContent.trim(), tip: chip.title }));
  if (sign.label !== CLEANED.label || sign.tip !== CLEANED.tip) fail(`the second clip's tile, taken away by the clean-up, reads ${JSON.stringify(sign)}`);
  if (await a.page.$(`[data-media-tile="${slowCid}"] [data-download-stopped]`)) fail('the second clip\'s tile says "Descarga parada", a download Ana never stopped');
  // The first clip, whole here before this clean-up, no longer says so.
  const chips = await textOf(a.page, `[data-media-tile="${clipCid}"] .signs`);
  if (chips.includes('Local') || (await a.page.$(`[data-media-tile="${clipCid}"] [data-inline-video]`))) fail(`the clip's tile reads "${chips}" with its file gone`);
  // Neither what went nor the clip whose download stopped, in part or whole.
  const removed = removedBetween(held, diskFigures(a.dataDir));
  await staysAway(a.dataDir, (name) => removed(name) || name.includes(slowCid) || name.endsWith(`/${basename(slow)}`), 'after stopping the download');
  console.log(`the download (${running.bytes_received} of ${running.total_size} B) stopped: "${stopped}"; its tile says so`);

  // 3. A photo opened just before a clean-up of everything stays gone: the open's wait would have
  // fetched it again 3 s after it was asked.
  // Stored under its own name or its content id.
  const beachFile = (name) => name.includes(beachCid) || name.endsWith(`/${basename(beach)}`);
  if (diskFigures(a.dataDir).list.some((file) => beachFile(file.name))) fail('the photo is on disk before it is opened again');
  const asked = Date.now();
  await ask(a.page, 'fetch_media_on_demand', { cid: beachCid, groupId, author: '', origin: 'user' });
  await wholeHere(a.page, beachCid);
  const came = Date.now() - asked;
  await toStorage(a.page);
  await hold(a.page, '[data-action=delete-all-media] button.hold');
  const right = await noticeOf(a.page, 'the clean-up right after the photo came');
  const cleanedAfter = Date.now() - asked;
  await staysAway(a.dataDir, beachFile, 'a photo opened just before a clean-up', RETRIES_MS);
  console.log(`the photo came ${came} ms after it was opened, the clean-up ended by ${cleanedAfter} ms ("${right}"): ` +
    `nothing came back in ${RETRIES_MS / 1000} s`);

  // 4. A's own photo, sent while B is away, fetched whole by a Lethe node that then drops it and
  // says it holds it: kept, named, and no mark says another copy exists; the clip, whole here
  // again, goes.
  await backToGroup(a.page);
  await playAndSeek(a.page, clipCid, 'opened once more');
  await wholeHere(a.page, clipCid);
  await stopKeepingData(nodes, [b]);
  // It takes the photo alone, not its thumbnail, so that its only yes is for the photo, and only
  // after a census pass has looked at the photo (one every 5 s), as the node that A asked first
  // and that came back for it later.
  const claimer = await startClaimingLethe(LAN, atEnd, { smallest: 65536, after: 6 });
  await claimer.dial(await tcpListenAddress(a, LAN), devicePeerId(a.dataDir), 'A');
  await sendThroughAdjuntar(a.page, [photo], () => {}, 4);
  const photoCid = await cidOf(a.page, GROUP_NAME, basename(photo));
  const took = await claimer.took(photoCid);
  // A has heard its yes: counted as a copy, or caught when it could not show the bytes.
  const cid16 = photoCid.slice(0, 16);
  await logged(a.dataDir, new RegExp(`${cid16} ya tiene copia|${cid16} y no lo muestra|Lethe ${claimer.peer} dice tener copias que no puede mostrar`),
    "A's check of the Lethe node's copy");
  await toStorage(a.page);
  const staying = await textOf(a.page, '[data-storage-staying]');
  await hold(a.page, '[data-action=delete-all-media] button.hold');
  const kept = await noticeOf(a.page, 'the clean-up of everything');
  const photoHere = diskFigures(a.dataDir).list.some((file) => file.name.endsWith(`/${basename(photo)}`));
  const afterAll = await ask(a.page, 'get_media_storage_breakdown');
  const diskAfterAll = diskFigures(a.dataDir);
  const marks = await ask(a.page, 'check_lethe_availability', { cids: [photoCid] });
  await backToGroup(a.page);
  await waitFor(a.page, `[data-media-tile="${photoCid}"] .signs .chip`, "A's photo shows no signs");
  const own = await textOf(a.page, `[data-media-tile="${photoCid}"] .signs`);
  await shot('after-all');

  // What B sees first, then what A was told.
  await startAgain(b, puppeteer, chromium, nodes);
  await b.page.click(`[data-screen=explorar] button${byText(GROUP_NAME)}`);
  await waitFor(b.page, `[data-media-tile="${photoCid}"]`, "A's photo never reached B's screen", DELIVERY_MS);
  await openTile(b.page, photoCid, `the tile of ${photoCid.slice(0, 8)}`);
  await b.page
    .waitForFunction(
      (cid) => {
        const img = document.querySelector(`[data-viewer-image="${cid}"]`);
        return img?.complete && img.naturalWidth === 1600;
      },
      { timeout: DELIVERY_MS, polling: 250 },
      photoCid,
    )
    .catch(async () => fail(`B's viewer shows the photo at ${await b.page.$eval(`[data-viewer-image="${photoCid}"]`, (img) => `${img.naturalWidth}x${img.naturalHeight}`).catch(() => 'nothing')}, not 1600x1200`));
  if (!photoHere) fail(`the only copy of the photo left the disk, the Lethe node that took ${took} B of it and kept none counted as a copy`);
  if (!kept.includes(`se conserva 1 archivo tuyo`) || !kept.includes(basename(photo))) fail(`the notice reads "${kept}"`);
  if (!staying.includes('1 archivo tuyo sin otra copia conocida')) fail(`before the clean-up Ajustes said "${staying}" of what stays`);
  if (onDisk(a.dataDir, clipCid).length > 0) fail('the clip stayed on disk');
  expectFiguresMatchDisk(afterAll, diskAfterAll, 'after cleaning up everything');
  if (!own.includes('Local') || own.includes('Lethe') || !(marks?.[photoCid] <= 0)) {
    fail(`A's own photo, kept, reads "${own}", its Lethe count ${JSON.stringify(marks)}`);
  }
  console.log(`cleaning up everything: "${kept}"; the photo stays (${own}, Lethe count ${marks[photoCid]}) though the ` +
    `Lethe node took ${took} B of it; B sees it whole`);
  await b.page.screenshot({ path: join(artifacts, 'storage-cleanup-B-photo.png') });

  // 5. A deletes the kept photo on purpose: the second hold says what may be lost.
  await closeViewer(b.page);
  await toStorage(a.page);
  const offer = await textOf(a.page, '[data-kept-own]');
  if (!offer.includes(basename(photo)) || !offer.includes('se pierde')) fail(`the hold for the kept photo reads "${offer}"`);
  await hold(a.page, '[data-kept-own] button.hold');
  const lost = await a.page
    .waitForFunction(() => {
      const text = document.querySelector('[data-section=almacenamiento] [data-notice]')?.textContent.trim() ?? '';
      return text.startsWith('✓ 1 archivo eliminado') && text;
    }, { timeout: STEP_TIMEOUT_MS })
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`after the second hold the notice reads "${await textOf(a.page, '[data-notice]')}"`));
  if (diskFigures(a.dataDir).list.some((file) => file.name.endsWith(`/${basename(photo)}`))) fail('after the second hold the photo is still on disk');
  console.log(`the second hold ("${offer}"): "${lost}"`);
});
