// What the interface tests with media share: running the media tools (ffmpeg, sqlite3), the
// frame checksums of a video, asking a page's program a command, A's send through Adjuntar and
// B's decoded thumbnails, opening a tile in the viewer and closing it, deleting an own photo or
// video for everyone, and waiting until an object is whole on a node.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail, pageCall } from './harness.mjs';

export function run(command, args) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  } catch (error) {
    return fail(`${command} ${args.join(' ')} failed: ${error.stderr ?? error.message}`);
  }
}

// The checksum of each decoded video frame, in order (timestamps left out: HLS renumbers them).
// B's side of the LAN: the far end of the test network's veth pair moved into a namespace of
// B's own, and both ends held to `rate` (tc's token bucket) unless it is null. Removed by
// removeFarSide.
export function makeFarSide(namespace, rate) {
  run('ip', ['netns', 'add', namespace]);
  run('ip', ['link', 'set', 'lan1', 'netns', namespace]);
  const inside = (...args) => run('ip', ['-n', namespace, ...args]);
  inside('addr', 'add', '10.77.0.2/24', 'dev', 'lan1');
  inside('link', 'set', 'lo', 'up');
  inside('link', 'set', 'lan1', 'up');
  if (rate === null) return;
  const bucket = ['root', 'tbf', 'rate', rate, 'burst', '32kb', 'latency', '200ms'];
  run('tc', ['qdisc', 'add', 'dev', 'lan0', ...bucket]);
  run('ip', ['netns', 'exec', namespace, 'tc', 'qdisc', 'add', 'dev', 'lan1', ...bucket]);
}

// B's side of the LAN back at the link's own speed: the token buckets makeFarSide put on both
// ends removed.
export function liftFarSide(namespace) {
  run('tc', ['qdisc', 'del', 'dev', 'lan0', 'root']);
  run('ip', ['netns', 'exec', namespace, 'tc', 'qdisc', 'del', 'dev', 'lan1', 'root']);
}

// Where a program of `run` runs on the far side (makeFarSide, undone at the run's end): its
// program and its browser in `namespace`, so that the test reaches it through its page; the place
// startNode takes. Needs root.
export function farPlace(run, namespace, rate) {
  if (process.getuid?.() !== 0) fail('it needs root to make the network namespace (run it through tests/isolated_network.sh as root)');
  makeFarSide(namespace, rate);
  run.atEnd.push(() => removeFarSide(namespace));
  const folder = mkdtempSync(join(tmpdir(), `corvetail-${namespace}-`));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const browserThere = join(folder, 'chromium-far');
  writeFileSync(browserThere, `#!/bin/sh\nexec ip netns exec ${namespace} ${run.chromium} "$@"\n`, { mode: 0o755 });
  return { within: ['ip', 'netns', 'exec', namespace], browser: browserThere };
}

export function removeFarSide(namespace) {
  try {
    execFileSync('ip', ['netns', 'del', namespace], { stdio: 'ignore' });
  } catch {
    // never made
  }
}

export const videoFrameSums = (input) =>
  run('ffmpeg', ['-v', 'error', '-i', input, '-map', '0:v', '-f', 'framemd5', '-'])
    .split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => line.split(',').at(-1).trim());

// What the page's program answers to a command called from inside the page, with its own token;
// null when it refuses.
export async function ask(page, command, args = {}) {
  const { status, text } = await pageCall(page, command, args);
  return status === 200 ? JSON.parse(text || 'null') : null;
}

// The media tiles on B's screen whose picture the browser decoded, once there are `count` of
// them, by `deadline` (a Date.now() value). A video that has arrived whole shows its thumbnail as the
// poster of its player instead of as an image: that poster is decoded here.
export function decodedTiles(page, deadline, count = 2) {
  return page
    .waitForFunction(
      async (count) => {
        const decoded = (address) =>
          new Promise((resolve) => {
            const picture = new Image();
            picture.onload = () => resolve(picture.naturalWidth > 0);
            picture.onerror = () => resolve(false);
            picture.src = address;
          });
        const shows = async (tile) => {
          const img = tile.querySelector('img');
          if (img) return img.complete && img.naturalWidth > 0;
          const poster = tile.querySelector('video')?.poster;
          return Boolean(poster) && (await decoded(poster));
        };
        const tiles = [...document.querySelectorAll('[data-media-tile]')];
        const flags = await Promise.all(tiles.map(shows));
        const shown = tiles.filter((_, at) => flags[at]);
        return shown.length >= count ? shown.map((tile) => tile.dataset.mediaTile) : null;
      },
      // Every check may load a poster again: at each animation frame that would be far too often.
      { timeout: Math.max(1, deadline - Date.now()), polling: 100 },
      count,
    )
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`the conversation did not show ${count} media with decoded thumbnails in time`));
}

// Hands the files to the chooser, and calls `sent` at that moment; the media tiles of the
// sender's list once the send has finished and it shows `tiles` of them.
export async function sendThroughAdjuntar(page, files, sent, tiles = files.length) {
  const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: STEP_TIMEOUT_MS }), page.click('[data-action=attach]')]);
  await chooser.accept(files);
  sent();
  // The composer shows the batch while it is sent; both answers land in A's own list.
  return page
    .waitForFunction((count) => {
      const shown = [...document.querySelectorAll('[data-media-tile]')].map((tile) => tile.dataset.mediaTile);
      return !document.querySelector('[data-sending]') && shown.length >= count ? shown : null;
    }, { timeout: 60000 }, tiles)
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`A's send did not finish: ${await page.$eval('[role=alertdialog]', (d) => d.innerText).catch(() => 'no alert')}`));
}

// A press on the tile, or, for a video already whole here and shown inline, its button to open
// the viewer; `what` names the media in a failure.
// The tile is drawn again as its media arrives: a press whose button was replaced on the way
// (detached, or not laid out yet as the press aimed) presses the new one.
export async function openTile(page, cid, what) {
  const opener = `[data-media-tile="${cid}"] :is(button.press, [data-open-viewer])`;
  const until = Date.now() + STEP_TIMEOUT_MS;
  for (;;) {
    await page.waitForSelector(opener, { timeout: Math.max(until - Date.now(), 1) }).catch(() => fail(`${what} has no tile to open`));
    const pressed = await page.click(opener).then(
      () => true,
      (error) => {
        if (!/detached|not clickable/i.test(error.message) || Date.now() > until) throw error;
        return false;
      },
    );
    if (pressed) return;
  }
}

// The viewer's video of `cid` plays past `seconds` within `within` ms (a paused one is started
// muted, as a person pressing play would: a browser may want a gesture for sound); the ms it took.
// A failure, named `what`, says where the video stood and what the viewer read.
export async function playsPast(page, cid, seconds, within, what) {
  const selector = `[data-viewer-video="${cid}"]`;
  const started = Date.now();
  await page
    .waitForFunction(
      (selector, seconds) => {
        const video = document.querySelector(selector);
        if (video?.paused && video.readyState >= 2) {
          video.muted = true;
          video.play().catch(() => {});
        }
        return video && !video.paused && video.currentTime > seconds;
      },
      { timeout: within, polling: 250 },
      selector,
      seconds,
    )
    .catch(async () => {
      const shown = await page
        .$eval('[data-viewer]', (viewer) => {
          const video = viewer.querySelector('video');
          const state = video ? `at ${video.currentTime} s, mode ${video.dataset.mode}, error ${video.error?.code ?? 'none'}` : 'no video';
          return `${state}; the viewer reads "${viewer.querySelector('[data-waiting]')?.textContent ?? ''}"`;
        })
        .catch(() => 'no viewer');
      fail(`${what}: not past ${seconds} s within ${within / 1000} s (${shown})`);
    });
  return Date.now() - started;
}

// The viewer opened from the tile of `cid` on its video, playing past `seconds` within `within`
// ms; the video's selector.
export async function viewerPlaysPast(page, cid, seconds, within) {
  await openTile(page, cid, 'the video');
  const selector = `[data-viewer-video="${cid}"]`;
  await page.waitForSelector(selector, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the viewer did not open on the video'));
  await playsPast(page, cid, seconds, within, 'the video');
  return selector;
}

// Waits until the page's program says the object is whole on its disk, `within` ms at most.
export async function wholeHere(page, cid, within = 60000) {
  const deadline = Date.now() + within;
  for (;;) {
    // A reload of the page cuts an asking short: it is asked again.
    const asked = await pageCall(page, 'get_media_sources', { cids: [cid] }).catch(() => null);
    if (asked?.status === 200 && JSON.parse(asked.text)[cid]?.in_disk === true) return;
    if (Date.now() > deadline) fail(`${cid.slice(0, 8)} never came whole`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

export async function closeViewer(page) {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('[data-viewer]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the viewer did not close'));
}

// The own photo or video deleted for everyone through `button` ("Borrar" under its bubble, the
// viewer's "Eliminar"): the page asks in its own dialog, and the person answers yes.
export async function deleteForEveryone(page, button) {
  const confirm = '[data-dialog=delete-media] [data-action=confirm]';
  await page.click(button);
  await page.waitForSelector(confirm, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${button} asked nothing before deleting`));
  await page.click(confirm);
}
