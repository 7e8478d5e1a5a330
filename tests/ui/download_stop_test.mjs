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
//     a download nor a partial file of it, and its background queue's length is the program's.
//  2. A goes back to the group: the video's tile shows its thumbnail and says "Descarga parada",
//     and for 10 s no byte of the video comes.
//  3. A's program stops and starts again and A opens the group: the tile, in a page that never
//     saw the stop, still shows its thumbnail and says "Descarga parada", and for 10 s more no
//     byte comes.
//  4. A opens the video: now its bytes come.
//  5. With the link held to 4 Mbit/s, B sends three short videos (about 38, 20 and 20 MB), which
//     A's program fetches by itself, one after another, nobody opening them. Once the first has
//     begun, B's program quits for 120 s (longer until that first one's row says nobody has it, at
//     most 150 s), long enough for the retries of what waits for him to back off for up to two
//     minutes, and then starts again. All along "Descargas y caché" lists no row for the videos'
//     HLS pieces, and its line of partial downloads follows what the partial files take on disk
//     (within 4 s). From 10 s after the quit, each video's row says what its download waits for,
//     never a bare progress or "en cola": the one begun, "buscando quién la tiene" until the
//     program found nobody had it (its log says when: a rescue found nobody, or the download
//     stalled), "en pausa: nadie la tiene ahora" from then on; the others "en pausa: nadie la
//     tiene ahora" while their retries wait, "buscando quién la tiene" as each comes (they may
//     have no row until their lane takes them up). With B back (his link at 16 Mbit/s again), each
//     comes on by itself within 15 s of his program being up, its row back to its progress (its
//     bytes moving within 30 s, the three sharing his link), and never says again that nobody has
//     it; each comes whole, and its row goes. From the quit to
//     the end every row of them keeps its video's figures ("Vídeo · 11 % · 4,0 MB / 35,5 MB").
//  6. With the link held to 10 Mbit/s, B sends three more videos (30, 30 and 40 MB) and A opens
//     them one after another, the third left in view: her program sets the first aside (the
//     quick lane hands it back to the background one, which waits while she watches) with its
//     bytes on disk. "Descargas y caché" then lists all three, the one set aside too, and "Detener"
//     on each row stops them: for 30 s none of their bytes on disk moves, after which the program
//     lists neither a download nor a partial file of any, and the section's background queue is
//     the program's. Opened one by one, each comes back, and only the one opened.
//  7. Opened so, the first is set aside again, and "Detener todas", pressed twice, stops all three:
//     for 30 s none moves; opened one by one, each comes back, and only the one opened.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { FIGURES, NOBODY, PROGRESS, SEARCHING, holdLink, makeVideo, megabytes, pause, rowSaid, sectionNow, shown, videoBytes, videosOf, watchSection } from './download_steps.mjs';
import { ask, closeViewer, farPlace, openTile, sendThroughAdjuntar, wholeHere } from './media_steps.mjs';
import { openSection } from './roles_steps.mjs';
import { createGroup, enterGroup, joinWith, logOf, onboardBoth, runPrograms, startAgain, startNode, stopKeepingData, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Cine';
const RATE = '16mbit';
const NAMESPACE = `cvt-${process.pid}-b`;
const DELIVERY_MS = 60000;
// The download is stopped once this much of the video is here, well before its end.
const STOP_AT_BYTES = 4 << 20;
const FLAT_MS = 30000;
const REOPENED_MS = 10000;
const SAMPLE_MS = 500;

// The three videos of steps 5 and 6: their names and lengths in seconds (as many MB).
const CLIPS = [['primero.mp4', 30], ['segundo.mp4', 30], ['tercero.mp4', 40]];
const SLOW_RATE = '10mbit';
// How long a download must stay set aside (bytes on disk, no lane fetching it) to count as such,
// and how long its lane may take to set it aside.
const SET_ASIDE_MS = 3000;
const SET_ASIDE_WITHIN_MS = 60000;
// How much of a video must come, once opened, to count as coming back.
const BACK_BYTES = 1 << 20;

// Step 5: the three videos A fetches by herself from B, who goes away for AWAY_MS, and longer
// until the one begun says nobody has it (at most AWAY_MAX_MS: it stalls within 90 s).
const AWAY_CLIPS = [['cuarto.mp4', 38], ['quinto.mp4', 20], ['sexto.mp4', 20]];
const AWAY_RATE = '4mbit';
const AWAY_MS = 120000;
const AWAY_MAX_MS = 150000;
// What a video holds on disk to count as begun before B goes.
const BEFORE_AWAY_BYTES = 1 << 20;
// Within this of B's quit A's program has noticed it, and within these of his return each video
// runs again, its bytes move, and it is whole.
const NOTICED_MS = 10000;
const RESUMED_MS = 15000;
const MOVING_MS = 30000;
const WHOLE_MS = 2 * DELIVERY_MS;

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

// For `ms` none of the videos' bytes on disk moves from `from` (one sample each, in their order);
// the samples that moved name the fault.
async function allStayFlat(dataDir, clips, from, ms, what) {
  const started = Date.now();
  const moved = [];
  while (Date.now() - started < ms) {
    await pause(SAMPLE_MS);
    clips.forEach((clip, at) => {
      const now = videoBytes(dataDir, clip.message);
      if (now.file !== from[at].file || now.pieces !== from[at].pieces) moved.push(`${((Date.now() - started) / 1000).toFixed(1)} s: ${clip.name} ${shown(now)}`);
    });
  }
  if (moved.length > 0) fail(`${what}: the videos' bytes on disk moved: ${moved.filter((_, at) => at % 4 === 0 || at === moved.length - 1).join('; ')}`);
}

// Whether a lane of A's program fetches the object now, and what its partial file holds on disk,
// as get_downloads_overview says.
const fetching = (overview, cid) => (overview?.active ?? []).some((download) => download.cid === cid && download.waiting !== true);
const partialOnDisk = (overview, cid) => (overview?.partials ?? []).find((partial) => partial.cid === cid)?.disk_bytes ?? 0;

// The video opened in the viewer, once more than BACK_BYTES of it came on top of `from`, while the
// videos of `others` stay at theirs (`flat`, in their order); the ms it took.
async function comesBackAlone(page, dataDir, clip, from, others, flat) {
  await openTile(page, clip.cid, clip.name);
  const opened = Date.now();
  for (;;) {
    const now = videoBytes(dataDir, clip.message);
    others.forEach((other, at) => {
      const theirs = videoBytes(dataDir, other.message);
      if (theirs.file !== flat[at].file || theirs.pieces !== flat[at].pieces) fail(`with ${clip.name} opened, ${other.name}, stopped and not opened, moved from ${shown(flat[at])} to ${shown(theirs)}`);
    });
    if (now.file + now.pieces > from.file + from.pieces + BACK_BYTES) return Date.now() - opened;
    if (Date.now() - opened > DELIVERY_MS) fail(`${DELIVERY_MS / 1000} s after A opened ${clip.name} its bytes on disk are ${shown(now)}`);
    await pause(SAMPLE_MS);
  }
}

// A opens the videos one after another, each once its bytes move, the last left in view, until
// her program has set one of them aside: bytes on disk and no lane fetching it, SET_ASIDE_MS on
// end. That video. With `stopped` (what each held once stopped) the ones not opened yet must stay
// so: each comes back only once opened.
async function openUntilOneIsSetAside(page, dataDir, clips, stopped = null) {
  for (const [at, clip] of clips.entries()) {
    if (at > 0) await closeViewer(page);
    const from = stopped?.[at] ?? videoBytes(dataDir, clip.message);
    const took = await comesBackAlone(page, dataDir, clip, from, stopped ? clips.slice(at + 1) : [], stopped?.slice(at + 1) ?? []);
    if (stopped) console.log(`opened, ${clip.name} came back in ${took} ms, the ones not opened yet staying as they were`);
  }
  const until = Date.now() + SET_ASIDE_WITHIN_MS;
  const since = new Map();
  for (;;) {
    const overview = await ask(page, 'get_downloads_overview');
    for (const clip of clips) {
      const aside = partialOnDisk(overview, clip.cid) > 0 && !fetching(overview, clip.cid);
      if (!aside) since.delete(clip.cid);
      else if (!since.has(clip.cid)) since.set(clip.cid, Date.now());
      if (aside && Date.now() - since.get(clip.cid) >= SET_ASIDE_MS) return clip;
    }
    if (Date.now() > until) fail(`${SET_ASIDE_WITHIN_MS / 1000} s after A opened the three videos her program set none aside: ${JSON.stringify(overview)}`);
    await pause(250);
  }
}

// "Descargas y caché" opened, with a row for every one of the videos whose partial file holds
// bytes, the one set aside among them; the rows' lines.
async function everyOneListed(page, clips, aside) {
  await closeViewer(page);
  await page.click('button[title=Ajustes]');
  await waitFor(page, '[data-screen=ajustes]', 'Ajustes never opened');
  await openSection(page, 'descargas');
  const overview = await ask(page, 'get_downloads_overview');
  const begun = clips.filter((clip) => partialOnDisk(overview, clip.cid) > 0 || fetching(overview, clip.cid));
  if (!begun.includes(aside)) fail(`${aside.name}, set aside, left no partial file: ${JSON.stringify(overview)}`);
  const rowOf = (clip) => `[data-list=downloads] [data-download="${clip.cid}"]`;
  await page
    .waitForFunction((rows) => rows.every((row) => document.querySelector(row)), { timeout: 5000 }, begun.map(rowOf))
    .catch(async () => {
      const missing = [];
      for (const clip of begun) if (!(await page.$(rowOf(clip)))) missing.push(`${clip.name} (${megabytes(partialOnDisk(overview, clip.cid))} on disk${clip === aside ? ', set aside' : ''})`);
      fail(`"Descargas y caché" reads "${await textOf(page, '[data-section=descargas]')}" and lists no row of ${missing.join(', ')}`);
    });
  const lines = [];
  for (const clip of begun) lines.push(`${clip.name}: ${await textOf(page, `${rowOf(clip)} span`)}`);
  return { begun, lines, partials: await textOf(page, '[data-figure=partials]') };
}

// The section once it lists none of the videos any more, at most 5 s after the stop.
async function noneListed(page, clips, what) {
  const rows = clips.map((clip) => `[data-list=downloads] [data-download="${clip.cid}"]`);
  await page
    .waitForFunction((rows) => rows.every((row) => !document.querySelector(row)), { timeout: 5000 }, rows)
    .catch(async () => fail(`${what}: the section still reads "${await textOf(page, '[data-section=descargas]')}"`));
}

// The section's "… en segundo plano" says the background queue's length the program answers, within
// 3 s (the page follows the program's snapshots); none shown reads as 0.
async function queueFollowed(page, what) {
  const until = Date.now() + 3000;
  for (;;) {
    const figure = await textOf(page, '[data-section=descargas] [data-figure=queued]');
    const shownQueue = Number(figure.match(/(\d+) en segundo plano/)?.[1] ?? 0);
    const queued = (await ask(page, 'get_downloads_overview'))?.background_queued;
    if (shownQueue === queued) return figure;
    if (Date.now() > until) fail(`${what}: the section reads "${figure}" while the program's background queue holds ${queued}`);
    await pause(250);
  }
}

// When the program found nobody holding the object (a lane's rescue of it found nobody, or its
// download stalled), from its log, whose lines carry the local time to the millisecond: ms since
// the epoch, in order.
function foundNobody(dataDir, cid) {
  const line = new RegExp(`^\\[(\\d{4}-\\d\\d-\\d\\d) (\\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\].*\\] ${cid.slice(0, 16)} (rescate sin resultado|stuck \\(no progress)`, 'gm');
  return [...logOf(dataDir).matchAll(line)].map((found) => new Date(`${found[1]}T${found[2]}`).getTime());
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
  const video = makeVideo(fixtures, 'estreno.mp4', 40, 1);
  const clipFiles = CLIPS.map(([name, seconds], at) => makeVideo(fixtures, name, seconds, at + 2));
  const far = farPlace(programs, NAMESPACE, RATE);
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems, far);
  await onboardBoth(a, b);
  await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
  const shot = (name) => a.page.screenshot({ path: join(artifacts, `download-stop-${name}.png`) });

  // 1. The download, stopped in "Descargas y caché".
  await sendThroughAdjuntar(b.page, [video], () => {});
  const [{ cid, message }] = await videosOf(a.page, GROUP_NAME, [video]);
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
  const queueAtPress = await textOf(a.page, '[data-section=descargas] [data-figure=queued]');
  console.log(`"${line} · Detener" pressed with ${shown(before)} on disk; the program answered in ${answered} ms, the row went in ${gone} ms, the section reads "${section}" over "${queueAtPress}", the disk holds ${shown(after)}`);
  await staysFlat(a.dataDir, message, after, FLAT_MS, `in the ${FLAT_MS / 1000} s after "Detener"`);
  console.log(`${FLAT_MS / 1000} s after "Detener" the queues read "${await queueFollowed(a.page, `${FLAT_MS / 1000} s after "Detener"`)}"`);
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

  // 5. Three downloads whose holder goes away and comes back.
  await closeViewer(a.page);
  await wholeHere(a.page, cid, 3 * DELIVERY_MS);
  holdLink(NAMESPACE, AWAY_RATE);
  const awayFiles = AWAY_CLIPS.map(([name, seconds], at) => makeVideo(fixtures, name, seconds, at + 10));
  // Away from the group, so that her page asks for no video's start ahead of playback: her
  // program fetches them whole by itself.
  await a.page.click('button[title=Ajustes]');
  await waitFor(a.page, '[data-screen=ajustes]', 'Ajustes never opened');
  await openSection(a.page, 'descargas');
  await sendThroughAdjuntar(b.page, awayFiles, () => {}, 1 + awayFiles.length);
  const away = await videosOf(a.page, GROUP_NAME, awayFiles);
  const pieces = new Set(away.flatMap((clip) => clip.pieces));
  const watch = watchSection(a.page, a.dataDir, pieces);
  // A's lane takes them one after another, with their pieces: B goes once the first has begun.
  const sentAt = Date.now();
  const begun = () => away.filter((clip) => videoBytes(a.dataDir, clip.message).file > BEFORE_AWAY_BYTES);
  while (begun().length < 1) {
    if (Date.now() - sentAt > 2 * DELIVERY_MS) fail(`${2 * DELIVERY_MS / 1000} s after B sent them A's disk holds ${away.map((clip) => `${clip.name} ${shown(videoBytes(a.dataDir, clip.message))}`).join(', ')}`);
    await pause(SAMPLE_MS);
  }
  const begunBefore = new Set(begun());
  const beforeAway = away.map((clip) => videoBytes(a.dataDir, clip.message));
  console.log(`${Date.now() - sentAt} ms after B sent them A's disk holds ${away.map((clip, at) => `${clip.name} ${shown(beforeAway[at])}`).join(', ')}; B's program quits`);
  await stopKeepingData(nodes, [b]);
  const quitAt = Date.now();
  await pause(AWAY_MS);
  // Judged on the watch's own samples, so that those taken before he comes back hold the word.
  const saysNobody = (rows, clip) => rows.find((row) => row.cid === clip.cid)?.line.endsWith(NOBODY);
  while (Date.now() - quitAt < AWAY_MAX_MS) {
    const last = watch.samples.at(-1);
    if (last.at > quitAt && [...begunBefore].every((clip) => saysNobody(last.rows, clip))) break;
    await pause(SAMPLE_MS);
  }
  const backAt = Date.now();
  // Back on a faster link, so that the three, taken up one after another, come on well within
  // RESUMED_MS.
  holdLink(NAMESPACE, RATE);
  await startAgain(b, puppeteer, chromium, nodes);
  const upAt = Date.now();
  // Each comes on by itself within seconds of his program being up, its row back to its
  // progress; its bytes come as the link shared with the other two allows; then it comes whole,
  // its row gone.
  const resumed = new Map();
  const moving = new Map();
  const whole = new Map();
  for (;;) {
    const rows = (await sectionNow(a.page)).rows;
    const lineOf = (clip) => rows.find((row) => row.cid === clip.cid)?.line ?? 'no row';
    const onDisk = (await ask(a.page, 'get_media_sources', { cids: away.map((clip) => clip.cid) })) ?? {};
    for (const [at, clip] of away.entries()) {
      const since = Date.now() - upAt;
      if (!resumed.has(clip.cid) && PROGRESS.test(lineOf(clip))) resumed.set(clip.cid, since);
      if (!moving.has(clip.cid) && videoBytes(a.dataDir, clip.message).file > beforeAway[at].file + BACK_BYTES) moving.set(clip.cid, since);
      if (!whole.has(clip.cid) && onDisk[clip.cid]?.in_disk === true) whole.set(clip.cid, since);
    }
    const took = (found, clip, what) => (found.has(clip.cid) ? `${what} after ${(found.get(clip.cid) / 1000).toFixed(1)} s` : `not ${what}`);
    const state = () =>
      away
        .map((clip) => `${clip.name} (${[took(resumed, clip, 'on'), took(moving, clip, 'moving'), took(whole, clip, 'whole')].join(', ')}) holds ${shown(videoBytes(a.dataDir, clip.message))} and reads "${lineOf(clip)}"`)
        .join('; ');
    const late = (found, within) => found.size < away.length && Date.now() - upAt > within;
    if (late(resumed, RESUMED_MS)) fail(`${RESUMED_MS / 1000} s after B's program was up again ${state()}`);
    if (late(moving, MOVING_MS)) fail(`${MOVING_MS / 1000} s after B's program was up again ${state()}`);
    if (whole.size === away.length && away.every((clip) => lineOf(clip) === 'no row')) break;
    if (Date.now() - upAt > WHOLE_MS) fail(`${WHOLE_MS / 1000} s after B's program was up again ${state()}`);
    await pause(SAMPLE_MS);
  }
  const samples = await watch.stop();
  await shot('holder-back');
  for (const clip of away) {
    const { lines, text } = rowSaid(samples, clip.cid, quitAt, backAt, quitAt);
    console.log(`${clip.name} while B was away: ${text}; back to its progress ${resumed.get(clip.cid)} ms, its bytes moving ${moving.get(clip.cid)} ms and whole ${whole.get(clip.cid)} ms after his program was up again`);
    // One begun before he went says it from the start; one still queued may have no row until its
    // lane takes it up, and then says it too.
    const waits = (line) => line.endsWith(SEARCHING) || line.endsWith(NOBODY) || (!begunBefore.has(clip) && line === 'no row');
    const wordless = lines.filter((seen) => seen.at >= NOTICED_MS && !waits(seen.line));
    if (wordless.length > 0) fail(`from ${NOTICED_MS / 1000} s after B quit, ${clip.name}'s row did not say what it waits for: ${text}`);
    // One begun before he went looks for a holder until the program found nobody (its log says
    // when), and then says nobody has it, not before.
    if (begunBefore.has(clip)) {
      const decided = foundNobody(a.dataDir, clip.cid).find((at) => at > quitAt && at < backAt);
      const when = decided === undefined ? 'the program never found that nobody had it' : `the program found nobody had it ${((decided - quitAt) / 1000).toFixed(1)} s after he went`;
      const nobodyFrom = lines.findIndex((seen) => seen.line.endsWith(NOBODY));
      const searchedTill = lines.slice(0, nobodyFrom < 0 ? lines.length : nobodyFrom).filter((seen) => seen.at >= NOTICED_MS);
      const early = nobodyFrom >= 0 && (decided === undefined || quitAt + lines[nobodyFrom].at < decided);
      if (nobodyFrom < 0 || early || !searchedTill.every((seen) => seen.line.endsWith(SEARCHING))) {
        fail(`while B was away (${when}) ${clip.name}'s row said ${text}`);
      }
      console.log(`${clip.name}: ${when}`);
    }
    // From his quit to the end the row keeps the video's figures, whatever it waits for; and
    // once it came on again it never says that nobody has the video while he serves it.
    const after = rowSaid(samples, clip.cid, backAt, Infinity, quitAt);
    const figureless = [...lines, ...after.lines].filter((seen) => seen.line !== 'no row' && !FIGURES.test(seen.line));
    if (figureless.length > 0) fail(`${clip.name}'s row lost the video's figures: ${text} | after he came back ${after.text}`);
    const comeOn = upAt + resumed.get(clip.cid);
    const nobodyAgain = after.lines.filter((seen) => quitAt + seen.at >= comeOn && seen.line.endsWith(NOBODY));
    if (nobodyAgain.length > 0) fail(`with B back, ${clip.name}'s row came on and then said nobody had it: ${after.text}`);
    console.log(`${clip.name} after B came back: ${after.text}`);
  }
  const rowCounts = samples.map((sample) => sample.rows.length);
  console.log(`the section listed ${Math.min(...rowCounts)}–${Math.max(...rowCounts)} rows; its partial downloads' line went ${[...new Set(samples.map((sample) => sample.partials))].filter((_, at, all) => at % Math.ceil(all.length / 8) === 0 || at === all.length - 1).join(' → ')} as the disk went to ${megabytes(samples.at(-1).disk.bytes)}`);
  if (watch.faults.length > 0) fail(`"Descargas y caché" went wrong: ${watch.faults.filter((_, at) => at % 5 === 0 || at === watch.faults.length - 1).join('; ')}`);
  await a.page.click('[data-action=close-settings]');
  await enterGroup(b.page, GROUP_NAME);

  // 6. Three downloads, one set aside by its lane, each stopped by its row's "Detener".
  holdLink(NAMESPACE, SLOW_RATE);
  await sendThroughAdjuntar(b.page, clipFiles, () => {}, 1 + awayFiles.length + clipFiles.length);
  const clips = await videosOf(a.page, GROUP_NAME, clipFiles);
  const stopRounds = [
    {
      what: 'the rows\' "Detener"',
      stop: async (begun) => {
        for (const clip of begun) {
          const row = `[data-list=downloads] [data-download="${clip.cid}"]`;
          await waitFor(a.page, `${row} button:not([disabled])`, `the row of ${clip.name} has no "Detener" to press`);
          const answered = a.page.waitForResponse((response) => new URL(response.url()).pathname === '/ipc/discard_media_downloads', { timeout: DELIVERY_MS });
          await a.page.click(`${row} button`);
          await answered.catch(() => fail(`the program never answered "Detener" on ${clip.name}`));
        }
      },
    },
    {
      what: '"Detener todas" pressed twice',
      stop: async () => {
        const stopAll = '[data-section=descargas] [data-action=stop-all]';
        await waitFor(a.page, `${stopAll}:not([disabled])`, 'the section has no "Detener todas" to press');
        const answered = a.page.waitForResponse((response) => new URL(response.url()).pathname === '/ipc/discard_media_downloads', { timeout: DELIVERY_MS });
        await a.page.click(stopAll);
        await a.page.click(stopAll);
        await answered.catch(() => fail('the program never answered "Detener todas"'));
      },
    },
  ];
  await enterGroup(a.page, GROUP_NAME);
  let stoppedAt = null;
  for (const [round, { what, stop }] of stopRounds.entries()) {
    // Opened one after another (in step 7 as they come back from step 6's stop), the third in view.
    const openedAt = Date.now();
    const aside = await openUntilOneIsSetAside(a.page, a.dataDir, clips, stoppedAt);
    const { begun, lines, partials } = await everyOneListed(a.page, clips, aside);
    console.log(`${((Date.now() - openedAt) / 1000).toFixed(1)} s after A began opening the three, ${aside.name} is set aside; the section lists ${lines.join(' · ')} over "${partials}"`);
    const pressed = Date.now();
    await stop(begun);
    await noneListed(a.page, clips, `after ${what}`);
    stoppedAt = clips.map((clip) => videoBytes(a.dataDir, clip.message));
    console.log(`${what}: ${Date.now() - pressed} ms until the section lists none of them: "${await textOf(a.page, '[data-section=descargas]')}"; on disk ${clips.map((clip, at) => `${clip.name} ${shown(stoppedAt[at])}`).join(', ')}`);
    await allStayFlat(a.dataDir, clips, stoppedAt, FLAT_MS, `in the ${FLAT_MS / 1000} s after ${what}`);
    const overview = await ask(a.page, 'get_downloads_overview');
    const left = clips.filter((clip) => (overview?.active ?? []).some((download) => download.cid === clip.cid) || partialOnDisk(overview, clip.cid) > 0);
    if (left.length > 0) fail(`${FLAT_MS / 1000} s after ${what} the program lists a download or a partial file of ${left.map((clip) => clip.name).join(', ')}: ${JSON.stringify(overview)}`);
    await queueFollowed(a.page, `${FLAT_MS / 1000} s after ${what}`);
    console.log(`${FLAT_MS / 1000} s after ${what} the section reads "${await textOf(a.page, '[data-section=descargas]')}"`);
    await shot(`three-stopped-${round + 1}`);
    await a.page.click('[data-action=close-settings]');
    await enterGroup(a.page, GROUP_NAME);
    if (round === stopRounds.length - 1) {
      // Each comes back once opened, and only that one.
      for (const [at, clip] of clips.entries()) {
        if (at > 0) await closeViewer(a.page);
        const others = clips.slice(at + 1);
        const took = await comesBackAlone(a.page, a.dataDir, clip, stoppedAt[at], others, stoppedAt.slice(at + 1));
        console.log(`opened, ${clip.name} came back in ${took} ms, the ones not opened staying as they were`);
      }
    }
  }
});
