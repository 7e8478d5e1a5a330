// The media viewer's rules as plain functions, so the component only draws: what an item is,
// how its video plays, what of a download is present, where a seek lands in the file, which
// neighbours are fetched ahead, where a video resumes, and the notices of the media actions.
import { counted, plural } from './spanish_numbers.js';

/** A viewer item from a message, a vault entry ({cid, filename, mime_type}) or {cid, type, name}. */
export function viewerItem(raw) {
  const item = { ...(raw ?? {}) };
  item.media_cid = raw?.media_cid ?? raw?.cid ?? '';
  item.media_type = raw?.media_type ?? raw?.mime_type ?? raw?.type ?? '';
  item.media_filename = raw?.media_filename ?? raw?.filename ?? raw?.name ?? '';
  return item;
}

export const isVideo = (item) => String(item?.media_type ?? '').startsWith('video/');
export const isImage = (item) => String(item?.media_type ?? '').startsWith('image/');

/** The index of `chosen` in `list`: the same object, else the same media id; 0 when absent. */
export function indexOfItem(list, chosen) {
  const same = list.indexOf(chosen);
  if (same >= 0) return same;
  const byId = list.findIndex((item) => item?.media_cid && item.media_cid === chosen?.media_cid);
  return byId >= 0 ? byId : 0;
}

/** HLS for a video with a manifest that is not on disk and has not failed by HLS; else the file. */
export const usesHls = (item, { onDisk = false, hlsFailed = false } = {}) =>
  Boolean(item?.hls_manifest) && !onDisk && !hlsFailed;

const LOAD_POLICY = {
  default: {
    maxTimeToFirstByteMs: 120000,
    maxLoadTimeMs: 180000,
    timeoutRetry: { maxNumRetry: 30, retryDelayMs: 2000, maxRetryDelayMs: 10000 },
    errorRetry: { maxNumRetry: 30, retryDelayMs: 2000, maxRetryDelayMs: 10000 },
  },
};

/** hls.js settings: long buffers and patient loads, since pieces may still be downloading. */
export function hlsConfig(resumeAt = 0) {
  return {
    maxBufferLength: 60,
    maxMaxBufferLength: 120,
    maxBufferSize: 120000000,
    startLevel: -1,
    ...(resumeAt > 0 ? { startPosition: resumeAt } : {}),
    fragLoadPolicy: LOAD_POLICY,
    keyLoadPolicy: LOAD_POLICY,
    certLoadPolicy: LOAD_POLICY,
    playlistLoadPolicy: LOAD_POLICY,
    manifestLoadPolicy: LOAD_POLICY,
  };
}

// ---- Download progress and seeking ---------------------------------------------------------------

/** Chunk `i` is present when bit (7 − i mod 8) of byte ⌊i / 8⌋ of the hex map is set. */
export function chunkPresent(bitmapHex, i) {
  const byte = parseInt(String(bitmapHex ?? '').slice(2 * Math.floor(i / 8), 2 * Math.floor(i / 8) + 2), 16);
  return Number.isInteger(byte) && (byte & (0x80 >> i % 8)) !== 0;
}

/**
 * The present parts of the timeline as [start, end) fractions of the file, merged: from the
 * download's chunk map; with no record, the whole timeline when the file is local, else nothing.
 */
export function presentRanges(record, { local = false } = {}) {
  if (!record) return local ? [[0, 1]] : [];
  const total = Number(record.total_size) || 0;
  const chunk = Number(record.chunkSize) || 0;
  if (total <= 0 || chunk <= 0 || !record.bitmapHex) return [];
  const count = Math.ceil(total / chunk);
  const ranges = [];
  for (let i = 0; i < count; i += 1) {
    if (!chunkPresent(record.bitmapHex, i)) continue;
    const start = (i * chunk) / total;
    const end = Math.min(1, ((i + 1) * chunk) / total);
    const last = ranges[ranges.length - 1];
    if (last && last[1] >= start) last[1] = end;
    else ranges.push([start, end]);
  }
  return ranges;
}

const covered = (ranges, from, to) => ranges.some(([start, end]) => start <= from && to <= end);

/** "Cargando…" when the position and what follows (min 3 s, 2 % of the video) are present. */
export function waitingLabel(ranges, position, duration) {
  if (!(duration > 0)) return 'Cargando…';
  const ahead = Math.min(3, duration * 0.02);
  const from = position / duration;
  const to = Math.min(1, (position + ahead) / duration);
  return covered(ranges, from, to) ? 'Cargando…' : 'Descargando de la red…';
}

/** The byte a seek to `position` of `duration` lands on; null when no size is known. */
export function seekByteOffset(position, duration, record, item) {
  const total = Number(record?.total_size) || Number(item?.media_size) || 0;
  if (!record || total <= 0 || !(duration > 0)) return null;
  return Math.floor((position / duration) * total);
}

// ---- Neighbours ----------------------------------------------------------------------------------

/** The neighbours prefetched when the shown item is local, in this order. */
export const NEIGHBOUR_OFFSETS = [1, -1, 2, -2];
/** The image neighbours preloaded in an off-screen image, in this order. */
export const PRELOAD_OFFSETS = [-1, 1, -2, 2];

/** The calls that prefetch a neighbour, by the list rule without its thumbnail. */
export function neighbourCalls(item, { fetchAhead, phone }) {
  if (!item?.media_cid || !fetchAhead) return [];
  const call = (command) => [{ command, cid: item.media_cid, author: item.sender_peer_id ?? '' }];
  if (isImage(item)) return call('prefetch_media');
  if (isVideo(item)) {
    if (item.hls_manifest) return call('prefetch_video_start');
    return phone ? [] : call('prefetch_media');
  }
  return [];
}

// ---- Resume positions ------------------------------------------------------------------------------

export const RESUME_KEY = 'video-resume';
const RESUME_MAX = 1000;

/** A position is kept when at least 3 s in and more than 3 s before the end. */
export const worthKeeping = (position, duration) =>
  position >= 3 && (!(duration > 0) || position < duration - 3);

/** The saved positions over a storage (localStorage in the page): {id: {t, d, at}}. */
export function createResumeStore(storage) {
  const read = () => {
    try {
      const parsed = JSON.parse(storage.getItem(RESUME_KEY) ?? '{}');
      return parsed && typeof parsed === 'object' ? parsed : {};
    } catch {
      return {};
    }
  };
  const write = (entries) => {
    try {
      storage.setItem(RESUME_KEY, JSON.stringify(entries));
    } catch {
      // Full or missing storage: the position is simply not kept.
    }
  };
  return {
    get: (id) => read()[id] ?? null,
    /** Keeps the position, or forgets it when not worth keeping; at most 1000, oldest out. */
    save(id, position, duration, now) {
      const entries = read();
      if (!worthKeeping(position, duration)) {
        delete entries[id];
        return write(entries);
      }
      entries[id] = { t: position, d: duration, at: now };
      const ids = Object.keys(entries);
      if (ids.length > RESUME_MAX) {
        ids.sort((a, b) => entries[a].at - entries[b].at);
        ids.slice(0, ids.length - RESUME_MAX).forEach((old) => delete entries[old]);
      }
      write(entries);
    },
    forget(id) {
      const entries = read();
      delete entries[id];
      write(entries);
    },
  };
}

/** The first position worth keeping of those given (live, saved, inline preview), else 0. */
export function startPosition(candidates, duration) {
  const found = candidates.find((t) => typeof t === 'number' && worthKeeping(t, duration)) ?? 0;
  return duration > 0 && found > duration - 1 ? 0 : found;
}

/** At most every 5 s while playing. */
export const RESUME_SAVE_EVERY_MS = 5000;

// ---- Resume frames -------------------------------------------------------------------------------

export const FRAME_DELAY_MS = 600;
export const FRAMES_KEPT = 300;
export const FRAME_SKIP_WITHIN_S = 1.5;
export const FRAME_STALE_BEYOND_S = 2.5;

/** A new still is taken unless one was taken within 1.5 s of that position. */
export const frameWanted = (stored, position) => !stored || Math.abs(stored.t - position) > FRAME_SKIP_WITHIN_S;

/** A stored still is kept only beside a saved position within 2.5 s of it. */
export const frameStillValid = (frame, saved) => Boolean(saved) && Math.abs(frame.t - saved.t) <= FRAME_STALE_BEYOND_S;

// ---- Stalls ----------------------------------------------------------------------------------------

export const STALL_CHECK_MS = 5000;
const STALL_REVIVE_S = 30;

/**
 * The stall watch, asked every 5 s: it answers "revive" once the video has not had enough data
 * for 30 s and its loader has been idle for 30 s. `video` is {ended, readyState}; `idleSince` the
 * last loader activity (ms).
 */
export function createStallWatch() {
  let stalledSince = null;
  return {
    check(video, idleSince, now) {
      if (video.ended || video.readyState > 2) {
        stalledSince = null;
        return null;
      }
      stalledSince ??= now;
      if (now - stalledSince >= STALL_REVIVE_S * 1000 && now - idleSince >= STALL_REVIVE_S * 1000) {
        const seconds = Math.round((now - stalledSince) / 1000);
        stalledSince = now;
        return { revive: true, seconds };
      }
      return null;
    },
    stalled: () => stalledSince !== null,
  };
}

// ---- Gestures --------------------------------------------------------------------------------------

export const GESTURES = {
  MAX_ZOOM: 5,
  DOUBLE_TAP_ZOOM: 2.5,
  TAP_SLOP: 10,
  DOUBLE_TAP_MS: 280,
  DOUBLE_TAP_DIST: 40,
  SWIPE_FRACTION: 0.25,
  FLICK_VELOCITY: 0.4,
  FLICK_MIN: 25,
  DISMISS_FRACTION: 0.15,
  DISMISS_FLICK_MIN: 40,
  DISMISS_VELOCITY: 0.6,
  SLIDE_GAP: 16,
  ANIM_MS: 220,
};

/** Zoom past the limits is damped to a fifth of the excess. */
export function dampedZoom(zoom) {
  if (zoom > GESTURES.MAX_ZOOM) return GESTURES.MAX_ZOOM + (zoom - GESTURES.MAX_ZOOM) / 5;
  if (zoom < 1) return 1 - (1 - zoom) / 5;
  return zoom;
}

/** Two taps within 280 ms and 40 px. */
export const isDoubleTap = (previous, tap) =>
  Boolean(previous) &&
  tap.at - previous.at <= GESTURES.DOUBLE_TAP_MS &&
  Math.hypot(tap.x - previous.x, tap.y - previous.y) <= GESTURES.DOUBLE_TAP_DIST;

/**
 * What a finished drag of an unzoomed item means: "next" or "prev" past a quarter of the width
 * or flicked, "close" down past 15 % of the height or flicked, else nothing.
 */
export function dragOutcome({ dx, dy, ms, width, height }) {
  const speedX = Math.abs(dx) / Math.max(ms, 1);
  const speedY = Math.abs(dy) / Math.max(ms, 1);
  if (Math.abs(dx) >= Math.abs(dy)) {
    const far = Math.abs(dx) > width * GESTURES.SWIPE_FRACTION;
    const flicked = speedX > GESTURES.FLICK_VELOCITY && Math.abs(dx) > GESTURES.FLICK_MIN;
    if (far || flicked) return dx < 0 ? 'next' : 'prev';
    return null;
  }
  const far = dy > height * GESTURES.DISMISS_FRACTION;
  const flicked = dy > GESTURES.DISMISS_FLICK_MIN && speedY > GESTURES.DISMISS_VELOCITY;
  return far || flicked ? 'close' : null;
}

// ---- Notices of the media actions -------------------------------------------------------------------

/** After sharing `items` items to `groups` groups, `ok` of which went out. */
export function shareNotice(ok, items, groups) {
  if (ok < items) return `Enviados ${ok} de ${items} — algún archivo falló`;
  return `${plural(items, 'Enviado', 'Enviados')} a ${counted(groups, 'grupo', 'grupos')}`;
}

export function vaultNotice(ok, items, failure = '') {
  if (items === 1) return ok === 1 ? 'Guardado en Almacenamiento' : `Error al guardar: ${failure}`;
  return ok === items ? 'Guardados en Almacenamiento' : `Guardados ${ok} de ${items}`;
}

export function diskNotice(ok, items) {
  if (ok === items) return items === 1 ? 'Guardado en disco' : 'Guardados en disco';
  return `Guardados ${ok} de ${items}`;
}

export function retractNotice(count) {
  return `Retirado de la red (${counted(count, 'mensaje', 'mensajes')}) — la red dejará de servirlo`;
}

export function retractBatchNotice(ok, items) {
  if (ok === items) return `${plural(items, 'Retirada', 'Retiradas')} ${items} de la red`;
  return `Retiradas ${ok} de ${items} — sólo lo que subiste se puede retirar`;
}

/** Letters folded to lower case without accents, for the group picker's search. */
export const foldText = (text) =>
  String(text ?? '')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase();

/** The groups whose name holds the search, ignoring case and accents. */
export const pickGroups = (groups, search) => groups.filter((group) => foldText(group?.name).includes(foldText(search)));
