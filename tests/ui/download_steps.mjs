// What the interface tests of downloads between two programs share: videos made by ffmpeg at a
// known rate, what the disk holds of a video (its own file and its HLS pieces), the link to the far
// side held to a rate, what "Descargas y caché" shows, and a watch that follows the section and the
// disk while the downloads go on.
import { readFileSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fail } from './harness.mjs';
import { filesUnder } from './files_under.mjs';
import { ask, run } from './media_steps.mjs';
import { cidOf } from './storage_steps.mjs';

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const megabytes = (bytes) => `${(bytes / 1e6).toFixed(2)} MB`;

// A row with the video's figures ("Vídeo · 11 % · 4,0 MB / 35,5 MB", then what it waits for), and
// one that says its progress alone.
export const FIGURES = /^Vídeo · \d+ % · [^·]+ \/ [^·]+( · [^·]+)?$/;
export const PROGRESS = /^Vídeo · \d+ % · [^·]+ \/ [^·]+$/;
export const SEARCHING = 'buscando quién la tiene';
export const NOBODY = 'en pausa: nadie la tiene ahora';
// The line of partial downloads says what the disk holds at most this late.
const FOLLOWS_MS = 4000;
const SAMPLE_MS = 500;

// A video of `seconds` s in `folder`. Noise keeps the encoder at the rate asked: 8 Mbit/s (1 MB a
// second of video); its seed makes each video another object.
export function makeVideo(folder, name, seconds, seed) {
  const video = join(folder, name);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-t', String(seconds), '-vf', `noise=alls=20:allf=t:all_seed=${seed}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '8000k', '-maxrate', '8000k', '-bufsize', '4M', '-g', '50', '-pix_fmt', 'yuv420p', video]);
  return video;
}

// The videos `files` as the group `groupName` on `page`'s program holds them, each with its
// message and its HLS pieces (which each must name).
export async function videosOf(page, groupName, files) {
  const groupId = (await ask(page, 'list_groups'))?.find((group) => group.name === groupName)?.id;
  const videos = [];
  for (const file of files) {
    const cid = await cidOf(page, groupName, basename(file));
    const message = (await ask(page, 'get_messages', { groupId, limit: 100 }))?.find((stored) => stored.media_cid === cid);
    if (!message?.hls_segment_cids?.length) fail(`the message of ${basename(file)} names no HLS pieces: ${JSON.stringify(message)}`);
    videos.push({ name: basename(file), cid, message, pieces: [message.hls_init_cid, ...message.hls_segment_cids].filter(Boolean) });
  }
  return videos;
}

// What the disk holds of the video `message` names, in the media folder of `dataDir`: its own file
// (partial or whole, by the space its blocks take) and its HLS pieces.
export function videoBytes(dataDir, message) {
  const media = join(dataDir, 'media');
  const pieces = new Set([message.hls_init_cid, ...(message.hls_segment_cids ?? [])].filter(Boolean));
  const held = { file: 0, pieces: 0 };
  for (const name of filesUnder(media)) {
    const file = basename(name);
    const own = file === message.media_cid || file === `${message.media_cid}.part` || file === message.media_filename;
    if (!own && !pieces.has(file)) continue;
    let blocks = 0;
    try {
      blocks = statSync(join(media, name)).blocks * 512;
    } catch (error) {
      if (error.code !== 'ENOENT') throw error; // gone between the listing and the look
    }
    if (own) held.file += blocks;
    else held.pieces += blocks;
  }
  return held;
}

// How many of the HLS pieces `cids` the media folder of `dataDir` holds whole.
export function piecesHeld(dataDir, cids) {
  const wanted = new Set(cids);
  return new Set(filesUnder(join(dataDir, 'media')).map((name) => basename(name)).filter((file) => wanted.has(file))).size;
}

export const shown = ({ file, pieces }) => `${megabytes(file)} + ${megabytes(pieces)} of HLS pieces`;

// The link to the far side (makeFarSide's, in `namespace`) held to `rate` each way from now on.
export function holdLink(namespace, rate) {
  const bucket = ['root', 'tbf', 'rate', rate, 'burst', '32kb', 'latency', '200ms'];
  run('tc', ['qdisc', 'change', 'dev', 'lan0', ...bucket]);
  run('ip', ['netns', 'exec', namespace, 'tc', 'qdisc', 'change', 'dev', 'lan1', ...bucket]);
}

// Whether a partial file's side record says it holds only a video's start, fetched ahead of
// playback (no half-downloaded file to the person).
function headOnly(media, part) {
  try {
    return JSON.parse(readFileSync(join(media, `${part.slice(0, -'.part'.length)}.partmeta`), 'utf8'))?.head_only === true;
  } catch {
    return false; // none, or being written
  }
}

// The partial files in the media folder of `dataDir`, as many as there are and what their blocks
// take.
function partialsOnDisk(dataDir) {
  const media = join(dataDir, 'media');
  const parts = filesUnder(media).filter((name) => name.endsWith('.part') && !name.includes('/') && !headOnly(media, name));
  let bytes = 0;
  for (const name of parts) {
    try {
      bytes += statSync(join(media, name)).blocks * 512;
    } catch (error) {
      if (error.code !== 'ENOENT') throw error; // finished between the listing and the look
    }
  }
  return { count: parts.length, bytes };
}

// "3 descargas a medias · 14,0 MB en disco" as {count, bytes}; null for any other text.
function partialsFigure(text) {
  const found = /^(\d+) descargas? a medias · ([\d,]+) (B|KB|MB|GB) en disco$/.exec(text);
  if (!found) return null;
  const unit = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 }[found[3]];
  return { count: Number(found[1]), bytes: Number(found[2].replace(',', '.')) * unit };
}

// What "Descargas y caché" shows now: each row's content id and line, and the partial downloads' line.
export const sectionNow = (page) =>
  page.evaluate(() => {
    const text = (element) => element?.textContent.replace(/\s+/g, ' ').trim() ?? '';
    return {
      rows: [...document.querySelectorAll('[data-list=downloads] [data-download]')].map((row) => ({ cid: row.dataset.download, line: text(row.querySelector('span')) })),
      partials: text(document.querySelector('[data-section=descargas] [data-figure=partials]')),
    };
  });

// How often the watch looks at the partial files on disk, apart from its samples of the section:
// a sample waits for the page, which a loaded machine answers late, while a partial file may be on
// disk for well under a second between its last chunk and its move into place, and the program
// may read it then.
const DISK_EVERY_MS = 100;
// A partial file grows a chunk at a time: one may land between the watch's last look and the
// program's reading.
const CHUNK_BYTES = 2 * 1024 ** 2;

// Follows the section every SAMPLE_MS and the disk every DISK_EVERY_MS: each sample is {at, rows,
// partials, disk, held}, `disk` read as the section was and `held` what `held()` answered then
// (what the test follows of the disk besides). `faults` gathers what a sample shows wrong: a row of
// a video's HLS piece (`pieces`), a line of partial downloads that is not what the disk held at
// some moment of the FOLLOWS_MS before the section was read (the rounding of its figure and a chunk
// of each file aside).
// Stopped by `stop()`, which answers the samples.
export function watchSection(page, dataDir, pieces, held = () => null) {
  const samples = [];
  const faults = [];
  // What the disk held, {at, count, bytes}, over the last FOLLOWS_MS and a little more.
  const disks = [];
  const lookAtDisk = () => {
    const now = Date.now();
    disks.push({ at: now, ...partialsOnDisk(dataDir) });
    while (disks.length > 1 && disks[0].at < now - 2 * FOLLOWS_MS) disks.shift();
  };
  lookAtDisk();
  const since = disks[0].at;
  const looking = setInterval(lookAtDisk, DISK_EVERY_MS);
  let running = true;
  let broken = null;
  const done = (async () => {
    while (running) {
      const at = Date.now();
      const { rows, partials } = await sectionNow(page);
      const shownAt = Date.now();
      lookAtDisk();
      const { count, bytes } = disks.at(-1);
      samples.push({ at, rows, partials, disk: { count, bytes }, held: held() });
      const seconds = `${((at - samples[0].at) / 1000).toFixed(1)} s`;
      const ofPieces = rows.filter((row) => pieces.has(row.cid));
      if (ofPieces.length > 0) faults.push(`${seconds}: ${ofPieces.length} rows of HLS pieces (${ofPieces.slice(0, 3).map((row) => `"${row.line}"`).join(', ')}…) among ${rows.length}`);
      // Judged once there is FOLLOWS_MS of the disk to judge it by; none shown reads as none.
      const recent = disks.filter((seen) => seen.at >= shownAt - FOLLOWS_MS);
      const lowest = Math.min(...recent.map((seen) => seen.bytes));
      const highest = Math.max(...recent.map((seen) => seen.bytes));
      const counts = recent.map((seen) => seen.count);
      const figure = partials === '' ? { count: 0, bytes: 0 } : partialsFigure(partials);
      const rounding = 0.06 * 1024 ** 2;
      const follows = figure && figure.count >= Math.min(...counts) && figure.count <= Math.max(...counts) &&
        figure.bytes >= lowest - rounding && figure.bytes <= highest + figure.count * CHUNK_BYTES + rounding;
      if (shownAt - since >= FOLLOWS_MS && !follows) faults.push(`${seconds}: "${partials}" with ${count} partial files taking ${megabytes(bytes)} (${megabytes(lowest)}–${megabytes(highest)} in the ${FOLLOWS_MS / 1000} s before)`);
      await pause(SAMPLE_MS);
    }
  })().catch((error) => {
    broken = error; // the page went with a failure elsewhere, or the reading itself failed
  });
  return {
    samples,
    faults,
    stop: async () => {
      running = false;
      await done;
      clearInterval(looking);
      if (broken) fail(`following "Descargas y caché" failed: ${broken.message}`);
      return samples;
    },
  };
}

// What the row of `cid` said in the samples taken from `from` to `to`, `origin` the instant their
// times count from: each sample's {at, line} ("no row" when it had none), and the changes in order,
// each once, with when.
export function rowSaid(samples, cid, from, to, origin) {
  const lines = samples
    .filter((sample) => sample.at >= from && sample.at < to)
    .map((sample) => ({ at: sample.at - origin, line: sample.rows.find((row) => row.cid === cid)?.line ?? 'no row' }));
  return { lines, text: lines.filter((seen, at) => at === 0 || seen.line !== lines[at - 1].line).map((seen) => `${(seen.at / 1000).toFixed(1)} s "${seen.line}"`).join(' → ') };
}
