#!/usr/bin/env node
// What the rows of "Descargas y caché" say while the holder of three downloads goes away and comes
// back, twice, between two real programs in browser mode: Ana (A) on this side of the LAN, Beto (B)
// in a network namespace of his own on the other side, the link held by tc's token bucket, each
// with a headless Chromium. A's page is open in two tabs: the group and its viewer in one,
// "Descargas y caché" in the other, in front but while the viewer is open. Made here by ffmpeg:
// three videos of about 38, 28 and 28 MB.
//  1. With the link held to 4 Mbit/s, B sends the three videos while A has the group open: her
//     program fetches them by itself, with their HLS pieces; she opens the first in the viewer
//     and closes it once some MB of it are here. Once some MB of each are here, B's program quits.
//  2. B stays away for 120 s, and A opens the first video in the viewer again 20 s after he went,
//     closing it 70 s later; he starts again, his link at 16 Mbit/s. 30 s after his program is up
//     he quits again, for 180 s this time (long enough for what A's program remembered of him as
//     a holder to lapse), and starts again.
//  3. From the first quit until every video is whole, each row's words and each video's bytes on
//     A's disk (its file's and its HLS pieces') are followed every half second:
//     - while B is away (from 15 s after his quit, or after the viewer opened, until he starts
//       again) a row says what its download waits for, never its bare figures;
//     - with B's program up, no row says "buscando quién la tiene" or "en pausa: nadie la tiene
//       ahora" while bytes of its video came in the seconds before, nor, once it came on again,
//       that nobody has it;
//     - each video's bytes move within 30 s of his program being up, each time;
//     - every row keeps its video's figures ("Vídeo · 11 % · 4,0 MB / 35,5 MB", then what it waits
//       for), no row stands for an HLS piece, and the line of partial downloads follows the disk;
//     - each video comes whole (its file, or every one of its HLS pieces) within two minutes of his
//       last return, its row gone.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, waitForSplashToLeave, watchPage } from './harness.mjs';
import { FIGURES, NOBODY, PROGRESS, SEARCHING, holdLink, makeVideo, megabytes, pause, piecesHeld, rowSaid, sectionNow, shown, videoBytes, videosOf, watchSection } from './download_steps.mjs';
import { ask, closeViewer, farPlace, openTile, sendThroughAdjuntar } from './media_steps.mjs';
import { openSection } from './roles_steps.mjs';
import { createGroup, joinWith, onboardBoth, runPrograms, startAgain, startNode, stopKeepingData, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Cine';
const NAMESPACE = `cvt-${process.pid}-b`;
const RATE = '16mbit';
const SLOW_RATE = '4mbit';
// The videos: their names and lengths in seconds (as many MB); the first is opened in the viewer.
const CLIPS = [['estreno.mp4', 38], ['segundo.mp4', 28], ['tercero.mp4', 28]];
// Before B first goes, the first video, just watched, may take his 0.5 MB/s until it is nearly
// whole: on three loaded cores the third had nothing 90 s after the viewer closed.
const DELIVERY_MS = 180000;
// What each video holds on disk (its file and pieces) before B first goes; the one in the viewer,
// of its own file.
const BEFORE_AWAY_BYTES = 2 << 20;
const VIEWED_BEFORE_AWAY_BYTES = 4 << 20;
// B's two absences, how long he stays between them, and when in the first A has the first video
// open in the viewer.
const ROUNDS = [
  { awayMs: 120000, stayMs: 30000, viewer: { fromMs: 20000, toMs: 90000 } },
  { awayMs: 180000, stayMs: null, viewer: null },
];
// A's program has noticed his quit, or that the video opened has nobody to fetch it from, within
// this: a download with nothing asked of him when he goes notices when it next asks.
const NOTICED_MS = 15000;
// Within this of B's program being up each video's bytes move by MOVED_BYTES. The three share his
// 2 MB/s: a video whose pieces are prepared again one META exchange at a time over that link,
// two at once, waits behind the others' chunks and pieces. On four loaded cores the last to move
// did so 3.6 to 19.9 s after his start, as in the viewer's test.
const MOVING_MS = 30000;
const MOVED_BYTES = 1 << 20;
// Waiting for a holder ("buscando quién la tiene", "en pausa: nadie la tiene ahora") is wrong on a
// row whose video's bytes came within SEARCH_WINDOW_MS before the row was read, the last
// SHOWN_LAG_MS aside: what the page shows follows the program's snapshots, twice a second.
const SEARCH_WINDOW_MS = 4000;
const SHOWN_LAG_MS = 1000;
const WHOLE_MS = 120000;
const SAMPLE_MS = 500;

const held = (dataDir, clip) => {
  const { file, pieces } = videoBytes(dataDir, clip.message);
  return file + pieces;
};

runPrograms('download-words-back', ['ffmpeg', 'ip', 'tc'], async (programs) => {
  const { puppeteer, chromium, artifacts, nodes, problems, atEnd } = programs;
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-download-words-back-'));
  atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  const files = CLIPS.map(([name, seconds], at) => makeVideo(fixtures, name, seconds, at + 40));
  const far = farPlace(programs, NAMESPACE, RATE);
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems, far);
  await onboardBoth(a, b);
  await joinWith(b.page, await createGroup(a.page, GROUP_NAME));

  // 1. The three videos, the first open in the viewer; the rows in a second tab.
  holdLink(NAMESPACE, SLOW_RATE);
  await sendThroughAdjuntar(b.page, files, () => {});
  const clips = await videosOf(a.page, GROUP_NAME, files);
  const [viewed] = clips;
  await openTile(a.page, viewed.cid, viewed.name);
  await waitFor(a.page, `[data-viewer-video="${viewed.cid}"]`, `the viewer did not open on ${viewed.name}`);
  const openedAt = Date.now();
  // Watched until its bytes moved in the viewer's lane, and some MB of it are here.
  const watchedTill = Math.max(VIEWED_BEFORE_AWAY_BYTES, videoBytes(a.dataDir, viewed.message).file + MOVED_BYTES);
  while (videoBytes(a.dataDir, viewed.message).file < watchedTill) {
    if (Date.now() - openedAt > DELIVERY_MS) fail(`${DELIVERY_MS / 1000} s after A opened ${viewed.name} her disk holds ${shown(videoBytes(a.dataDir, viewed.message))} of it`);
    await pause(SAMPLE_MS);
  }
  await closeViewer(a.page);
  const panel = await a.browser.newPage();
  watchPage(panel, problems);
  await panel.goto(a.page.url());
  await waitForSplashToLeave(panel);
  await panel.click('button[title=Ajustes]');
  await waitFor(panel, '[data-screen=ajustes]', "Ajustes never opened in A's second tab");
  await openSection(panel, 'descargas');
  // The section's tab is in front but while the viewer is open: a tab in the back is hidden, and a
  // browser slows its timers down.
  await panel.bringToFront();
  const shot = (name) => panel.screenshot({ path: join(artifacts, `download-words-back-${name}.png`) });
  const closedAt = Date.now();
  while (clips.some((clip) => held(a.dataDir, clip) < BEFORE_AWAY_BYTES)) {
    if (Date.now() - closedAt > DELIVERY_MS) fail(`${DELIVERY_MS / 1000} s after A closed the viewer her disk holds ${clips.map((clip) => `${clip.name} ${shown(videoBytes(a.dataDir, clip.message))}`).join(', ')}`);
    await pause(SAMPLE_MS);
  }
  const watch = watchSection(panel, a.dataDir, new Set(clips.flatMap((clip) => clip.pieces)), () => clips.map((clip) => held(a.dataDir, clip)));

  // 2 and 3. B away and back, twice; each video moves within seconds of each return.
  const rounds = [];
  const faults = [];
  for (const [number, { awayMs, stayMs, viewer }] of ROUNDS.entries()) {
    console.log(`round ${number + 1}: A's disk holds ${clips.map((clip) => `${clip.name} ${shown(videoBytes(a.dataDir, clip.message))}`).join(', ')}; B's program quits for ${awayMs / 1000} s`);
    await stopKeepingData(nodes, [b]);
    const quitAt = Date.now();
    let viewerAt = null;
    if (viewer) {
      await pause(viewer.fromMs);
      await a.page.bringToFront();
      await openTile(a.page, viewed.cid, viewed.name);
      await waitFor(a.page, `[data-viewer-video="${viewed.cid}"]`, `with B away the viewer did not open on ${viewed.name}`);
      viewerAt = Date.now();
      await pause(quitAt + viewer.toMs - Date.now());
      await closeViewer(a.page);
      await panel.bringToFront();
      console.log(`round ${number + 1}: the viewer was open on ${viewed.name} from ${((viewerAt - quitAt) / 1000).toFixed(1)} s to ${((Date.now() - quitAt) / 1000).toFixed(1)} s after B quit`);
    }
    await pause(quitAt + awayMs - Date.now());
    holdLink(NAMESPACE, RATE);
    const backAt = Date.now();
    await startAgain(b, puppeteer, chromium, nodes);
    const upAt = Date.now();
    const atUp = clips.map((clip) => held(a.dataDir, clip));
    const moving = new Map();
    const whole = new Map();
    let stillAt = null;
    const wholeHow = (clip, onDisk, line) => {
      if (onDisk[clip.cid]?.in_disk === true) return 'its file';
      return line === 'no row' && piecesHeld(a.dataDir, clip.pieces) === clip.pieces.length ? `its ${clip.pieces.length} pieces` : null;
    };
    for (;;) {
      const rows = (await sectionNow(panel)).rows;
      const lineOf = (clip) => rows.find((row) => row.cid === clip.cid)?.line ?? 'no row';
      const onDisk = (await ask(panel, 'get_media_sources', { cids: clips.map((clip) => clip.cid) })) ?? {};
      const since = Date.now() - upAt;
      for (const [at, clip] of clips.entries()) {
        if (!moving.has(clip.cid) && held(a.dataDir, clip) > atUp[at] + MOVED_BYTES) moving.set(clip.cid, since);
        const how = whole.has(clip.cid) ? null : wholeHow(clip, onDisk, lineOf(clip));
        if (how) whole.set(clip.cid, since);
        if (how) clip.wholeAs = how;
      }
      const took = (found, clip, what) => (found.has(clip.cid) ? `${what} after ${(found.get(clip.cid) / 1000).toFixed(1)} s` : `not ${what}`);
      const state = () =>
        clips
          .map((clip) => `${clip.name} (${took(moving, clip, 'moving')}, ${took(whole, clip, 'whole')}) holds ${shown(videoBytes(a.dataDir, clip.message))} (${piecesHeld(a.dataDir, clip.pieces)}/${clip.pieces.length} pieces) and reads "${lineOf(clip)}"`)
          .join('; ');
      // Late to move: written down once, and followed on, so that the rows' words are judged too.
      if (since > MOVING_MS && !stillAt && clips.some((clip) => !moving.has(clip.cid) && !whole.has(clip.cid))) {
        stillAt = state();
        faults.push(`round ${number + 1}: ${MOVING_MS / 1000} s after B's program was up again ${stillAt}`);
      }
      if (stayMs !== null && since >= stayMs) break;
      if (whole.size === clips.length && clips.every((clip) => lineOf(clip) === 'no row')) break;
      if (since > WHOLE_MS) fail(`round ${number + 1}: ${WHOLE_MS / 1000} s after B's program was up again ${state()}`);
      await pause(SAMPLE_MS);
    }
    rounds.push({ quitAt, backAt, upAt, viewerAt, moving, whole });
  }
  const samples = await watch.stop();
  await shot('holder-back');

  // What each row said, judged round by round on the watch's samples.
  for (const [number, round] of rounds.entries()) {
    const { quitAt, backAt, upAt, viewerAt, moving, whole } = round;
    const endAt = rounds[number + 1]?.quitAt ?? Infinity;
    for (const [at, clip] of clips.entries()) {
      const away = rowSaid(samples, clip.cid, quitAt, backAt, quitAt);
      const after = rowSaid(samples, clip.cid, backAt, endAt, quitAt);
      const seconds = (found) => (found.has(clip.cid) ? `${(found.get(clip.cid) / 1000).toFixed(1)} s` : 'never');
      // Its bytes on disk every 5 s from his program being up, for the report.
      const heldAt = (ms) => samples.find((sample) => sample.held && sample.at >= upAt + ms)?.held[at];
      const steps = [0, 5000, 10000, 15000, 20000, 30000].map((ms) => heldAt(ms)).filter((bytes) => bytes !== undefined);
      console.log(`round ${number + 1}, ${clip.name} while B was away: ${away.text}; after he came back: ${after.text}; its bytes moving ${seconds(moving)}, whole ${clip.wholeAs && whole.has(clip.cid) ? `(${clip.wholeAs}) ` : ''}${seconds(whole)} after his program was up; on disk every 5 s from then: ${steps.map(megabytes).join(', ')}`);
      // The video opened while nobody has it is taken up again by the quick lane, which notices too.
      const noticing = (seen) => seen.at < NOTICED_MS || (clip === viewed && viewerAt !== null && quitAt + seen.at >= viewerAt && quitAt + seen.at < viewerAt + NOTICED_MS);
      const bare = away.lines.filter((seen) => !noticing(seen) && PROGRESS.test(seen.line));
      if (bare.length > 0) faults.push(`round ${number + 1}: with B away, ${clip.name}'s row showed its bare figures, as if downloading, from ${(bare[0].at / 1000).toFixed(1)} s after his quit (${bare.length} samples): ${away.text}`);
      const figureless = [...away.lines, ...after.lines].filter((seen) => seen.line !== 'no row' && !FIGURES.test(seen.line));
      if (figureless.length > 0) faults.push(`round ${number + 1}: ${clip.name}'s row lost the video's figures: ${away.text} | after he came back ${after.text}`);
      // Bytes of the video that came between SEARCH_WINDOW_MS and SHOWN_LAG_MS before a sample.
      const ofClip = samples.filter((sample) => sample.held && sample.at >= upAt && sample.at < endAt);
      for (const words of [SEARCHING, NOBODY]) {
        const waiting = ofClip.filter((sample) => {
          if (!sample.rows.find((row) => row.cid === clip.cid)?.line.endsWith(words)) return false;
          const window = ofClip.filter((other) => other.at >= sample.at - SEARCH_WINDOW_MS && other.at <= sample.at - SHOWN_LAG_MS);
          return window.length > 1 && window.at(-1).held[at] > window[0].held[at];
        });
        if (waiting.length === 0) continue;
        const from = ((waiting[0].at - upAt) / 1000).toFixed(1);
        const to = ((waiting.at(-1).at - upAt) / 1000).toFixed(1);
        faults.push(`round ${number + 1}: with B's program up, ${clip.name}'s row said "${words}" while its bytes came, ${from}–${to} s after he was up (${waiting.length} samples): ${after.text}`);
      }
      // Once it came on again (its progress on its row), it never says again that nobody has it.
      const cameOn = after.lines.find((seen) => quitAt + seen.at >= upAt && PROGRESS.test(seen.line));
      const nobodyAgain = cameOn ? after.lines.filter((seen) => seen.at > cameOn.at && seen.line.endsWith(NOBODY)) : [];
      if (nobodyAgain.length > 0) faults.push(`round ${number + 1}: with B back, ${clip.name}'s row came on and then said nobody had it: ${after.text}`);
    }
  }
  if (watch.faults.length > 0) faults.push(`"Descargas y caché" went wrong: ${watch.faults.filter((_, at) => at % 5 === 0 || at === watch.faults.length - 1).join('; ')}`);
  if (faults.length > 0) fail(faults.join('\n'));
});
