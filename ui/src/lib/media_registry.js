// What the page knows about each media id for the whole page life: download progress (or, for a
// download not running now, what its partial file on disk holds), whether it is ready,
// start-ready or parked, whether a clean-up or the user stopped its download (and which), its sources, Lethe
// copies, attestations and health, and the cache-bust counter that makes the browser reload an
// address once the object has changed. Plain maps, so the screens re-read them when `onChange`
// fires.
//
// Whether an object is here: a list's "on disk" flag holds until the first storage clean-up the
// page hears of (made in this page or any other); from then on only the program's word since the
// latest clean-up counts (the object arrived, or its sources said it is on disk), as any flag
// loaded before may name a file that is gone.

const BUST_AT_BYTES = 2 * 1024 * 1024;

export function createMediaRegistry({ onChange = () => {} } = {}) {
  const progress = new Map();
  const partials = new Map();
  const ready = new Set();
  const startReady = new Set();
  const parked = new Set();
  // Id -> why the program keeps it away: "stopped", "cleanup", "" (a mark that does not say), or
  // null while only the page guessed it, before the program's word.
  const stopped = new Map();
  const thumbUnavailable = new Set();
  const derivedThumbs = new Set();
  const bust = new Map();
  const passedBustMark = new Set();
  const sourceOf = new Map();
  const sources = new Map();
  const lethe = new Map();
  const attestations = new Map();
  const health = new Map();
  const onDiskSinceCleanup = new Set();
  let cleanups = 0;
  let snapshot = { active: [], express_queued: 0, background_queued: 0 };

  const bumpBust = (id) => bust.set(id, (bust.get(id) ?? 0) + 1);

  return {
    bust: (id) => bust.get(id) ?? 0,
    progress: (id) => progress.get(id) ?? null,
    /** A download's figures: its live progress, else those of its partial file; null with neither. */
    downloadFigures: (id) => progress.get(id) ?? partials.get(id) ?? null,
    isReady: (id) => ready.has(id),
    /** Whether the whole object of `item` (a message, a vault file or a viewer item) is here. */
    isLocal(item) {
      const id = item?.media_cid;
      if (!id) return false;
      if (ready.has(id)) return true;
      return cleanups === 0 ? item.media_on_disk === true : onDiskSinceCleanup.has(id);
    },
    /** How many storage clean-ups the page has heard of: a sources answer asked before the latest is stale. */
    cleanups: () => cleanups,
    isStartReady: (id) => startReady.has(id),
    isParked: (id) => parked.has(id),
    /** A clean-up or the user stopped its download; asking for it again lifts this. */
    isStopped: (id) => stopped.has(id),
    /** Why: "stopped" (the user), "cleanup", "" when the program does not say, null not known yet. */
    stopCause: (id) => stopped.get(id) ?? null,
    thumbUnavailable: (id) => thumbUnavailable.has(id),
    thumbDerived: (id) => derivedThumbs.has(id),
    sources: (id) => sources.get(id) ?? null,
    source: (id) => sourceOf.get(id) ?? null,
    lethe: (id) => (lethe.has(id) ? lethe.get(id) : null),
    attestations: (id) => attestations.get(id) ?? 0,
    health: (id) => health.get(id) ?? null,
    snapshot: () => snapshot,

    /**
     * "media-progress" (the node's keys: `lethe_bytes`, `p2p_bytes`, `bitmap_hex`, `chunk_size`):
     * returns true when the download just passed 2 MiB for the first time.
     */
    onProgress(record) {
      const id = record?.cid;
      if (typeof id !== 'string') return false;
      const held = progress.get(id);
      stopped.delete(id);
      progress.set(id, {
        bytes_received: record.bytes_received ?? 0,
        total_size: record.total_size ?? 0,
        source: record.source ?? 'p2p',
        letheBytes: record.lethe_bytes ?? 0,
        p2pBytes: record.p2p_bytes ?? 0,
        bitmapHex: record.bitmap_hex ?? held?.bitmapHex,
        chunkSize: record.chunk_size ?? held?.chunkSize,
      });
      const passed = (record.bytes_received ?? 0) > BUST_AT_BYTES && !passedBustMark.has(id);
      if (passed) {
        passedBustMark.add(id);
        bumpBust(id);
      }
      onChange();
      return passed;
    },
    /** "media-ready": the whole object is local. The video on show keeps its address. */
    onReady(id, { shownInViewer = false } = {}) {
      progress.delete(id);
      stopped.delete(id);
      partials.delete(id);
      ready.add(id);
      parked.delete(id);
      if (!shownInViewer) bumpBust(id);
      onChange();
    },
    /** A video opened in the viewer: one more view of its address. */
    countView(id) {
      bumpBust(id);
      onChange();
    },
    onStartReady(id) {
      startReady.add(id);
      onChange();
    },
    /** "media-availability": `full` "parked" parks the id and its thumbnail; anything else unparks. */
    onAvailability(record) {
      if (typeof record?.cid !== 'string') return false;
      const nowParked = record.full === 'parked';
      if (nowParked) {
        parked.add(record.cid);
        thumbUnavailable.add(record.cid);
      } else parked.delete(record.cid);
      onChange();
      return nowParked;
    },
    unpark(id) {
      parked.delete(id);
      onChange();
    },
    markThumbUnavailable(id) {
      thumbUnavailable.add(id);
      onChange();
    },
    markThumbDerived(id) {
      derivedThumbs.add(id);
      onChange();
    },
    onSource(record) {
      if (typeof record?.cid === 'string') sourceOf.set(record.cid, record.source);
      onChange();
    },
    /**
     * A `get_media_sources` answer, asked when `asOf` clean-ups had been heard of; dropped when
     * another came since. Its word on a stopped download holds over the page's: the program keeps
     * what the user stopped or a clean-up removed across restarts and reloads, and fetches none
     * of it until the user opens it.
     */
    mergeSources(answer, { asOf = cleanups } = {}) {
      if (asOf !== cleanups) return;
      for (const [id, record] of Object.entries(answer ?? {})) {
        sources.set(id, record);
        if (record?.in_disk === true) onDiskSinceCleanup.add(id);
        else onDiskSinceCleanup.delete(id);
        if (record?.stopped === true) stopped.set(id, typeof record.stop_cause === 'string' ? record.stop_cause : '');
        else stopped.delete(id);
      }
      onChange();
    },
    /** Merges a Lethe answer and returns the ids it could not tell about (negative counts). */
    mergeLethe(answer) {
      const unknown = [];
      for (const [id, count] of Object.entries(answer ?? {})) {
        lethe.set(id, count);
        if (count < 0) unknown.push(id);
      }
      onChange();
      return unknown;
    },
    mergeAttestations(counts) {
      for (const [id, count] of Object.entries(counts ?? {})) attestations.set(id, count);
      onChange();
    },
    setHealth(answer) {
      health.clear();
      for (const [id, record] of Object.entries(answer ?? {})) health.set(id, record);
      onChange();
    },
    /** The partial files of `get_downloads_overview`, all of them: one missing from the list is gone. */
    setPartials(list) {
      partials.clear();
      for (const partial of Array.isArray(list) ? list : []) {
        if (typeof partial?.cid !== 'string') continue;
        partials.set(partial.cid, { bytes_received: partial.bytes_received ?? 0, total_size: partial.total_size ?? 0 });
      }
      onChange();
    },
    /**
     * A storage clean-up removed files, or downloads were thrown away: nothing the page knew of
     * local copies holds any more (whole, start-ready, partial, the sources' word on disk, the
     * lists' flags), and each download with progress that is not among `running` (the ids the
     * node still downloads) was stopped by it.
     */
    afterCleanup(running = []) {
      cleanups += 1;
      onDiskSinceCleanup.clear();
      const still = new Set(running);
      for (const id of [...progress.keys()]) {
        if (still.has(id)) continue;
        progress.delete(id);
        if (!stopped.has(id)) stopped.set(id, null);
      }
      for (const id of [...ready, ...startReady]) bumpBust(id);
      ready.clear();
      startReady.clear();
      partials.clear();
      sources.clear();
      onChange();
    },
    /** The user asks for the object again. */
    unstop(id) {
      if (stopped.delete(id)) onChange();
    },
    setSnapshot(record) {
      snapshot = record ?? snapshot;
      onChange();
    },
  };
}

/**
 * Whether an item can play without fetching more: on disk, start-ready or ready, or a streamable
 * video whose initialisation segment and first three segments are ready.
 */
export function isPlayable(message, registry) {
  const id = message?.media_cid;
  if (!id) return false;
  if (registry.isLocal(message) || registry.isStartReady(id)) return true;
  if (!message.hls_init_cid) return false;
  const first = (message.hls_segment_cids ?? []).slice(0, 3);
  return registry.isReady(message.hls_init_cid) && first.length > 0 && first.every((cid) => registry.isReady(cid));
}

/** The distinct media and thumbnail ids of a list; with `withHls` also its HLS pieces. */
export function mediaIdsOf(messages, { withHls = false } = {}) {
  const ids = new Set();
  for (const message of messages ?? []) {
    if (message?.media_cid) ids.add(message.media_cid);
    if (message?.thumb_cid) ids.add(message.thumb_cid);
    if (withHls) {
      if (message?.hls_init_cid) ids.add(message.hls_init_cid);
      for (const cid of message?.hls_segment_cids ?? []) ids.add(cid);
    }
  }
  return [...ids];
}

/** "thumbs-batch": fills the inline thumbnail of the messages whose thumbnail id matches. */
export function fillThumbs(messages, thumbs) {
  const byCid = new Map((thumbs ?? []).filter((thumb) => thumb?.cid && thumb?.b64).map((thumb) => [thumb.cid, thumb.b64]));
  let changed = false;
  const filled = messages.map((message) => {
    const b64 = message.thumb_cid && !message.thumb_data_b64 ? byCid.get(message.thumb_cid) : undefined;
    if (!b64) return message;
    changed = true;
    return { ...message, thumb_data_b64: b64 };
  });
  return changed ? filled : messages;
}
