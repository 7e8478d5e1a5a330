#!/usr/bin/env node
// A storage clean-up made in one tab of the page, seen from another tab of the same page, between
// two real programs in browser mode: B (Beto) sends two clips made here by ffmpeg (a 32 s one of
// about 8 MB in eight HLS segments, so that a seek to 28 s needs bytes and pieces past the first,
// and a 12 s one) and keeps them; A (Ana) has both whole on disk and her page open in two tabs of
// one Chromium.
//  1. In A's second tab the viewer plays the first clip from its copy on disk.
//  2. In A's first tab Ajustes deletes Familia's media; both clips leave A's disk.
//  3. In the second tab, the clip playing on is sought to 28 s: it plays on from there, fetched
//     again from B; the other clip of the group, reached with the viewer's arrow, starts too.
//     Neither hangs waiting ("Cargando…").
// The program's log says what A's media server answered the second tab meanwhile.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and both programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, waitForSplashToLeave, watchPage } from './harness.mjs';
import { ask, closeViewer, openTile, playsPast, run, sendThroughAdjuntar, wholeHere } from './media_steps.mjs';
import { cidOf, hold, noticeOf, toStorage } from './storage_steps.mjs';
import { createGroup, joinWith, logOf, onboardBoth, runPrograms, startNode, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Familia';
const SEEK_TO_S = 28;
const PLAYS_WITHIN_MS = 30000;

// The first clip is of about 8 MB: more than the browser reads ahead of a position near its
// start, so that the seek needs bytes it never had (still under 10 MiB, so it travels whole).
function makeClips(folder) {
  const clip = (name, seconds, pattern, rate) => {
    const file = join(folder, name);
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `${pattern}=size=320x240:rate=25`, '-t', String(seconds),
      '-vf', 'noise=alls=10:allf=t', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', rate, '-maxrate', rate, '-bufsize', '1M',
      '-g', '50', '-pix_fmt', 'yuv420p', file]);
    return file;
  };
  return [clip('paseo.mp4', 32, 'testsrc2', '2000k'), clip('faro.mp4', 12, 'smptebars', '700k')];
}

// The viewer's video of `cid` sought to `at` once its player knows the duration.
async function seek(page, cid, at) {
  const selector = `[data-viewer-video="${cid}"]`;
  await page
    .waitForFunction((selector) => document.querySelector(selector)?.duration > 0, { timeout: PLAYS_WITHIN_MS }, selector)
    .catch(() => fail('after the clean-up the clip in the viewer has no duration'));
  await page.$eval(selector, (video, at) => (video.currentTime = at), at);
}

runPrograms('cleanup-second-tab', ['ffmpeg'], async ({ puppeteer, chromium, artifacts, nodes, problems, atEnd }) => {
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-cleanup-second-tab-'));
  atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  const clips = makeClips(fixtures);
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems);
  await onboardBoth(a, b);
  await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
  await sendThroughAdjuntar(b.page, clips, () => {});
  const [first, other] = await Promise.all(clips.map((clip) => cidOf(a.page, GROUP_NAME, basename(clip))));
  // Each clip opened once in A's first tab comes whole to her disk.
  for (const cid of [first, other]) {
    await waitFor(a.page, `[data-media-tile="${cid}"]`, `${cid.slice(0, 8)} never reached A's screen`);
    await openTile(a.page, cid, `the tile of ${cid.slice(0, 8)}`);
    await wholeHere(a.page, cid);
    await closeViewer(a.page);
  }

  // 1. A's second tab: the first clip plays in the viewer from A's own copy.
  const second = await a.browser.newPage();
  watchPage(second, problems);
  await second.goto(a.page.url());
  await waitForSplashToLeave(second);
  await second.click(`[data-screen=explorar] button${byText(GROUP_NAME)}`);
  await waitFor(second, `[data-media-tile="${first}"]`, "the first clip has no tile in A's second tab");
  await openTile(second, first, 'the first clip in the second tab');
  await waitFor(second, `[data-viewer-video="${first}"][data-mode=file]`, 'the second tab does not play the first clip from its file');
  await playsPast(second, first, 2, PLAYS_WITHIN_MS, 'the first clip before the clean-up');

  // 2. A's first tab deletes Familia's media.
  await a.page.bringToFront();
  await toStorage(a.page);
  const before = logOf(a.dataDir).length;
  const row = await a.page.$eval(`[data-section=almacenamiento] [data-storage-group]`, (element) => element.dataset.storageGroup);
  await hold(a.page, `[data-storage-group="${row}"] button.hold`);
  const told = await noticeOf(a.page, 'the clean-up of Familia');
  // The clip on show is fetched again at once; the other one stays away until it is opened.
  const sources = await ask(a.page, 'get_media_sources', { cids: [other] });
  if (sources?.[other]?.in_disk !== false) fail(`after the clean-up ("${told}") A's program says ${JSON.stringify(sources)}`);

  // 3. The second tab: the seek plays on, the other clip starts.
  await second.bringToFront();
  await seek(second, first, SEEK_TO_S);
  const sought = await playsPast(second, first, SEEK_TO_S + 0.5, PLAYS_WITHIN_MS, `the seek to ${SEEK_TO_S} s after the clean-up`);
  const nextButton = (await second.$('[data-viewer] button.nav.next:not([disabled])')) ? 'next' : 'prev';
  await second.click(`[data-viewer] button.nav.${nextButton}`);
  await waitFor(second, `[data-viewer-video="${other}"]`, "the viewer's arrow did not reach the other clip");
  const startedOther = await playsPast(second, other, 1, PLAYS_WITHIN_MS, 'the other clip after the clean-up');
  await second.screenshot({ path: join(artifacts, 'cleanup-second-tab-viewer.png') });
  await closeViewer(second);

  // What A's program did from the clean-up on, once its log has caught up.
  const after = await (async () => {
    const until = Date.now() + STEP_TIMEOUT_MS;
    for (;;) {
      const since = logOf(a.dataDir).slice(before);
      const at = since.indexOf('[CMD] delete_group_media: removed');
      const lines = since.slice(at).split('\n');
      if (at >= 0 && [first, other].every((cid) => lines.some((line) => line.includes(cid.slice(0, 16))))) return lines;
      if (Date.now() > until) fail(`A's log does not tell the clean-up and both clips after it: ${since.slice(-2000)}`);
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  })();
  const lines = (text) => after.filter((line) => line.includes(text));
  const refused = [first, other].flatMap((cid) => lines(`[MEDIA-SERVER] 404 ${cid}`));
  const fetched = [first, other].filter((cid) => lines(`fetch_media_on_demand called cid=${cid.slice(0, 16)}`).length > 0);
  console.log(`after "${told}" in the first tab, the second tab's seek to ${SEEK_TO_S} s played on in ${sought} ms and the other clip started in ${startedOther} ms`);
  console.log(`A's program meanwhile: ${fetched.length} of the 2 clips asked for again, ${refused.length} of its answers "404"`);
  if (fetched.length !== 2) fail('the second tab did not ask the program for both clips again');
});
