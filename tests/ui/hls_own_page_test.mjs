#!/usr/bin/env node
// HLS on the node's own page: a real program in browser mode sends a 12 s H.264/AAC video (made
// here by ffmpeg) through Adjuntar, so the video, its playlist and its pieces are the program's
// own. hls.js, run in that program's page under its content policy, then plays the playlist
// from the program's media server past 8 s without a player error, at the picture size ffprobe
// gives for the original.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { STEP_TIMEOUT_MS, artifactsFolder, chromiumPath, fail, loadPuppeteer, pageCall, walkOnboarding } from './harness.mjs';
import { createGroup, failOnProblems, startNode, stopNodes, waitFor } from './two_nodes.mjs';

const PLAY_PAST_S = 8;
const PLAY_TIMEOUT_MS = 60000;

function run(command, args) {
  try {
    return execFileSync(command, args, { encoding: 'utf8' });
  } catch (error) {
    return fail(`${command} ${args.join(' ')} failed: ${error.stderr ?? error.message}`);
  }
}

function makeVideo(folder) {
  const video = join(folder, 'paseo.mp4');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
    '-t', '12', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '50', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video]);
  return video;
}

const probedSize = (file) =>
  run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=s=x:p=0', file]).trim();

function hlsScript() {
  const require = createRequire(fileURLToPath(new URL('../../ui/package.json', import.meta.url)));
  try {
    return readFileSync(require.resolve('hls.js/dist/hls.min.js'), 'utf8');
  } catch (error) {
    return fail(`hls.js is missing from ui/node_modules (${error.message}): run scripts/install-deps`);
  }
}

// The CID of the video once A's send has finished and its tile is in A's list.
async function sendVideo(page, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: STEP_TIMEOUT_MS }), page.click('[data-action=attach]')]);
  await chooser.accept([file]);
  return page
    .waitForFunction(() => {
      if (document.querySelector('[data-sending]')) return null;
      const tile = [...document.querySelectorAll('[data-media-tile]')].find((candidate) => candidate.querySelector('video'));
      return tile?.dataset.mediaTile ?? null;
    }, { timeout: 60000 })
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`the send did not finish: ${await page.$eval('[role=alertdialog]', (d) => d.innerText).catch(() => 'no alert')}`));
}

// Plays the playlist with hls.js in the page itself, through the media server base the page asks
// its program for, as the interface does.
async function playOnOwnPage(page, cid, script) {
  await page.evaluate(script);
  const asked = await pageCall(page, 'get_media_server_base');
  if (asked.status !== 200) fail(`the page's program gave no media server base (${asked.status}): ${asked.text}`);
  await page.evaluate(async (cid, base) => {
    const video = document.createElement('video');
    video.id = 'hls-check';
    video.muted = true;
    video.playsInline = true;
    document.body.append(video);
    const player = new window.Hls();
    player.on(window.Hls.Events.ERROR, (_, data) => {
      if (data.fatal) window.__hlsFatal = `${data.type} ${data.details}`;
    });
    player.on(window.Hls.Events.MANIFEST_PARSED, () => video.play().catch((error) => (window.__hlsFatal = `play: ${error.message}`)));
    player.loadSource(`${base}/hls/${cid}/playlist.m3u8`);
    player.attachMedia(video);
  }, cid, JSON.parse(asked.text));
  await page
    .waitForFunction((past) => window.__hlsFatal || document.getElementById('hls-check').currentTime > past, { timeout: PLAY_TIMEOUT_MS }, PLAY_PAST_S)
    .catch(() => fail(`playback did not pass ${PLAY_PAST_S} s within ${PLAY_TIMEOUT_MS / 1000} s`));
  return page.evaluate(() => {
    const video = document.getElementById('hls-check');
    return { fatal: window.__hlsFatal ?? null, size: `${video.videoWidth}x${video.videoHeight}`, time: video.currentTime };
  });
}

async function main() {
  if (!process.env.CORVETAIL_BIN) fail('CORVETAIL_BIN must name the program: this test runs a real node');
  const chromium = chromiumPath();
  const puppeteer = loadPuppeteer();
  const script = hlsScript();
  const artifacts = artifactsFolder();
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-hls-page-'));

  const problems = [];
  const nodes = [];
  try {
    const video = makeVideo(fixtures);
    const expectedSize = probedSize(video);
    const a = await startNode('A', puppeteer, chromium, nodes, problems);
    await walkOnboarding(a.page, 'Ana');
    await waitFor(a.page, '[data-screen=explorar]', 'A never reached Explorar');
    await createGroup(a.page, 'Paseos');
    const cid = await sendVideo(a.page, video);

    const played = await playOnOwnPage(a.page, cid, script);
    await a.page.screenshot({ path: join(artifacts, 'hls-own-page.png') });
    if (played.fatal) fail(`hls.js error on the node's page: ${played.fatal}`);
    if (played.size !== expectedSize) fail(`picture ${played.size}, ffprobe gives ${expectedSize}`);
    await failOnProblems(nodes, problems);
    console.log(`PASS: played to ${played.time.toFixed(1)} s at ${played.size} (screenshot in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts);
    rmSync(fixtures, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
