#!/usr/bin/env node
// Downloads whose holder goes away and comes back, one of them just watched in the viewer, between
// two real programs in browser mode: Ana (A) on this side of the LAN, Beto (B) in a network
// namespace of his own on the other side, the link held by tc's token bucket, each with a headless
// Chromium. Made here by ffmpeg: three videos of about 38, 28 and 28 MB.
//  1. With the link held to 4 Mbit/s, B sends the three videos while A has the group open: her
//     program fetches them by itself, with their HLS pieces; of a video whose start her page asked
//     for ahead of playback it fetches that start first and then the pieces. A opens the first in
//     the viewer; once some MB of it are here she closes it and goes to "Descargas y caché", and B's
//     program quits.
//  2. B stays away for 120 s, long enough for every retry of what waits for him to back off, and
//     starts again, his link at 16 Mbit/s. His program's first seconds count: it rebuilds the HLS
//     pieces it keeps no file of only once they are asked for, so it says it lacks each at first.
//  3. Each video comes on by itself within 15 s of his program being up, its row back to its
//     progress, its bytes (its file's and its pieces') moving within 30 s, the three sharing his
//     link; each comes whole (its file, or, for a video whose start was fetched ahead, every one of
//     its pieces) within two minutes, its row gone. From the quit to the end every row of them keeps
//     its video's figures ("Vídeo · 11 % · 4,0 MB / 35,5 MB", then what it waits for), and once a
//     video came on again its row never says again that nobody has it; no row stands for a video's
//     HLS piece.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { FIGURES, NOBODY, PROGRESS, holdLink, makeVideo, pause, piecesHeld, rowSaid, sectionNow, shown, videoBytes, videosOf, watchSection } from './download_steps.mjs';
import { ask, closeViewer, farPlace, openTile, sendThroughAdjuntar } from './media_steps.mjs';
import { openSection } from './roles_steps.mjs';
import { createGroup, joinWith, onboardBoth, runPrograms, startAgain, startNode, stopKeepingData, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Cine';
const NAMESPACE = `cvt-${process.pid}-b`;
const RATE = '16mbit';
const SLOW_RATE = '4mbit';
// The videos: their names and lengths in seconds (as many MB); the first is opened in the viewer.
const CLIPS = [['estreno.mp4', 38], ['segundo.mp4', 28], ['tercero.mp4', 28]];
const DELIVERY_MS = 60000;
// What the video opened holds on disk before B goes.
const BEFORE_AWAY_BYTES = 4 << 20;
const AWAY_MS = 120000;
// Within these of B's program being up again each video runs again, its bytes move, and it is whole.
const RESUMED_MS = 15000;
const MOVING_MS = 30000;
const WHOLE_MS = 2 * DELIVERY_MS;
const MOVED_BYTES = 1 << 20;
const SAMPLE_MS = 500;

const held = (dataDir, clip) => {
  const { file, pieces } = videoBytes(dataDir, clip.message);
  return file + pieces;
};

runPrograms('viewer-download-back', ['ffmpeg', 'ip', 'tc'], async (programs) => {
  const { puppeteer, chromium, artifacts, nodes, problems, atEnd } = programs;
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-viewer-download-back-'));
  atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  const files = CLIPS.map(([name, seconds], at) => makeVideo(fixtures, name, seconds, at + 20));
  const far = farPlace(programs, NAMESPACE, RATE);
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems, far);
  await onboardBoth(a, b);
  await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
  const shot = (name) => a.page.screenshot({ path: join(artifacts, `viewer-download-back-${name}.png`) });

  // 1. The three videos, the first watched in the viewer a while.
  holdLink(NAMESPACE, SLOW_RATE);
  await sendThroughAdjuntar(b.page, files, () => {});
  const clips = await videosOf(a.page, GROUP_NAME, files);
  const [viewed] = clips;
  await openTile(a.page, viewed.cid, viewed.name);
  await waitFor(a.page, `[data-viewer-video="${viewed.cid}"]`, `the viewer did not open on ${viewed.name}`);
  const openedAt = Date.now();
  // Watched until its bytes moved in the viewer's lane, and some MB of it are here.
  const watchedTill = Math.max(BEFORE_AWAY_BYTES, videoBytes(a.dataDir, viewed.message).file + MOVED_BYTES);
  while (videoBytes(a.dataDir, viewed.message).file < watchedTill) {
    if (Date.now() - openedAt > DELIVERY_MS) fail(`${DELIVERY_MS / 1000} s after A opened ${viewed.name} her disk holds ${shown(videoBytes(a.dataDir, viewed.message))} of it`);
    await pause(SAMPLE_MS);
  }
  await closeViewer(a.page);
  await a.page.click('button[title=Ajustes]');
  await waitFor(a.page, '[data-screen=ajustes]', 'Ajustes never opened');
  await openSection(a.page, 'descargas');
  await waitFor(a.page, `[data-list=downloads] [data-download="${viewed.cid}"]`, `"Descargas y caché" lists no row of ${viewed.name}`);
  const watch = watchSection(a.page, a.dataDir, new Set(clips.flatMap((clip) => clip.pieces)));
  const beforeAway = clips.map((clip) => held(a.dataDir, clip));
  console.log(`${Date.now() - openedAt} ms after A opened ${viewed.name} her disk holds ${clips.map((clip) => `${clip.name} ${shown(videoBytes(a.dataDir, clip.message))}`).join(', ')}; B's program quits`);

  // 2. B away and back.
  await stopKeepingData(nodes, [b]);
  const quitAt = Date.now();
  await pause(AWAY_MS);
  holdLink(NAMESPACE, RATE);
  const backAt = Date.now();
  await startAgain(b, puppeteer, chromium, nodes);
  const upAt = Date.now();

  // 3. Each comes on by itself within seconds, its bytes move, and it comes whole, its row gone.
  const resumed = new Map();
  const moving = new Map();
  const whole = new Map();
  // Whole: its file, or, once nothing of it is fetched any more (its row gone), every one of its
  // pieces, for a video whose start only was fetched ahead.
  const wholeHow = (clip, onDisk, line) => {
    if (onDisk[clip.cid]?.in_disk === true) return 'its file';
    return line === 'no row' && piecesHeld(a.dataDir, clip.pieces) === clip.pieces.length ? `its ${clip.pieces.length} pieces` : null;
  };
  for (;;) {
    const rows = (await sectionNow(a.page)).rows;
    const lineOf = (clip) => rows.find((row) => row.cid === clip.cid)?.line ?? 'no row';
    const onDisk = (await ask(a.page, 'get_media_sources', { cids: clips.map((clip) => clip.cid) })) ?? {};
    for (const [at, clip] of clips.entries()) {
      const since = Date.now() - upAt;
      if (!resumed.has(clip.cid) && PROGRESS.test(lineOf(clip))) resumed.set(clip.cid, since);
      if (!moving.has(clip.cid) && held(a.dataDir, clip) > beforeAway[at] + MOVED_BYTES) moving.set(clip.cid, since);
      const how = whole.has(clip.cid) ? null : wholeHow(clip, onDisk, lineOf(clip));
      if (how) whole.set(clip.cid, since);
      if (how) clip.wholeAs = how;
    }
    const took = (found, clip, what) => (found.has(clip.cid) ? `${what} after ${(found.get(clip.cid) / 1000).toFixed(1)} s` : `not ${what}`);
    const state = () =>
      clips
        .map((clip) => `${clip.name} (${[took(resumed, clip, 'on'), took(moving, clip, 'moving'), took(whole, clip, 'whole')].join(', ')}) holds ${shown(videoBytes(a.dataDir, clip.message))} (${piecesHeld(a.dataDir, clip.pieces)}/${clip.pieces.length} pieces) and reads "${lineOf(clip)}"`)
        .join('; ');
    // One that came whole before its row was seen with its progress came on all the same.
    const late = (found, within) => clips.some((clip) => !found.has(clip.cid) && !whole.has(clip.cid)) && Date.now() - upAt > within;
    if (late(resumed, RESUMED_MS)) fail(`${RESUMED_MS / 1000} s after B's program was up again ${state()}`);
    if (late(moving, MOVING_MS)) fail(`${MOVING_MS / 1000} s after B's program was up again ${state()}`);
    if (whole.size === clips.length && clips.every((clip) => lineOf(clip) === 'no row')) break;
    if (Date.now() - upAt > WHOLE_MS) fail(`${WHOLE_MS / 1000} s after B's program was up again ${state()}`);
    await pause(SAMPLE_MS);
  }
  const samples = await watch.stop();
  await shot('holder-back');
  const at = (found, clip) => (found.has(clip.cid) ? `${(found.get(clip.cid) / 1000).toFixed(1)} s` : 'never');
  for (const clip of clips) {
    const away = rowSaid(samples, clip.cid, quitAt, backAt, quitAt);
    const after = rowSaid(samples, clip.cid, backAt, Infinity, quitAt);
    console.log(`${clip.name} while B was away: ${away.text}; after he came back: ${after.text}; on again ${at(resumed, clip)}, its bytes moving ${at(moving, clip)}, whole (${clip.wholeAs}) ${at(whole, clip)} after his program was up`);
    const figureless = [...away.lines, ...after.lines].filter((seen) => seen.line !== 'no row' && !FIGURES.test(seen.line));
    if (figureless.length > 0) fail(`${clip.name}'s row lost the video's figures: ${away.text} | after he came back ${after.text}`);
    const comeOn = upAt + (resumed.get(clip.cid) ?? whole.get(clip.cid));
    const nobodyAgain = after.lines.filter((seen) => quitAt + seen.at >= comeOn && seen.line.endsWith(NOBODY));
    if (nobodyAgain.length > 0) fail(`with B back, ${clip.name}'s row came on and then said nobody had it: ${after.text}`);
  }
  if (watch.faults.length > 0) fail(`"Descargas y caché" went wrong: ${watch.faults.filter((_, at) => at % 5 === 0 || at === watch.faults.length - 1).join('; ')}`);
});
