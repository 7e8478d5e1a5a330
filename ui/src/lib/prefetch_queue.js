// The prefetch queue: what lists of media ask the program to fetch ahead, without flooding it.
// Two lanes share one set of release rules:
// - the main lane sends the media calls of visible items, at most 3 in flight, in bursts;
// - the ahead lane sends thumbnail calls for tiles about to scroll in, nearest first, at most 4.
// A sent call holds its slot until the program says the object is settled (ready, start-ready,
// parked, or an answer that ends the request) or its hold time passes.

const MAIN_CAP = 3;
const AHEAD_CAP = 4;
const MAIN_HOLD_MS = 25000;
const AHEAD_HOLD_MS = 15000;
const BURST_QUIET_MS = 60;
const BURST_MAX_WAIT_MS = 600;

/** Answers after which the program is not working on the object any more. */
const SETTLED_ANSWERS = new Set(['disabled', 'on_disk', 'parked', 'deferred', 'skipped', 'announced']);

export const answerReleases = (answer) => SETTLED_ANSWERS.has(answer);

const defaultTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  now: () => Date.now(),
};

/**
 * `call(command, args)` sends one command and resolves with its answer.
 * `needsThumb(entry)` says whether an ahead entry still lacks its thumbnail when its turn comes.
 * `onThumbParked(itemId, thumbCid)` is told when a thumbnail call answers "parked".
 */
export function createPrefetchQueue({ call, needsThumb = () => true, onThumbParked = () => {}, timers = defaultTimers }) {
  const main = []; // queued media calls: {itemId, command, cid, author, video, promoted}
  const ahead = new Map(); // itemId -> {itemId, cid, author, distance}
  const mainFlight = new Map(); // cid -> hold timer
  const aheadFlight = new Map(); // cid -> hold timer
  const sentThumbs = new Set();
  let heldBack = false;
  let burstTimer = null;
  let firstQueuedAt = null;

  function settle(flight, cid) {
    if (!flight.has(cid)) return false;
    timers.clearTimeout(flight.get(cid));
    flight.delete(cid);
    return true;
  }

  function occupy(flight, cid, holdMs) {
    flight.set(
      cid,
      timers.setTimeout(() => settle(flight, cid) && pump(), holdMs),
    );
  }

  function send(flight, entry, holdMs, onAnswer = () => {}) {
    occupy(flight, entry.cid, holdMs);
    call(entry.command, { cid: entry.cid, author: entry.author })
      .then((answer) => {
        onAnswer(answer);
        if (answerReleases(answer) && settle(flight, entry.cid)) pump();
      })
      .catch((error) => {
        console.warn('[PREFETCH]', entry.command, error);
        if (settle(flight, entry.cid)) pump();
      });
  }

  function pumpMain() {
    while (!heldBack && main.length > 0 && mainFlight.size < MAIN_CAP) {
      const entry = main.shift();
      if (mainFlight.has(entry.cid)) continue;
      send(mainFlight, entry, MAIN_HOLD_MS);
    }
  }

  function pumpAhead() {
    const byDistance = [...ahead.values()].sort((a, b) => a.distance - b.distance);
    for (const entry of byDistance) {
      if (aheadFlight.size >= AHEAD_CAP) return;
      ahead.delete(entry.itemId);
      if (aheadFlight.has(entry.cid) || sentThumbs.has(entry.cid) || !needsThumb(entry)) continue;
      // Asked for here, the thumbnail is not asked for again when its item comes into view.
      sentThumbs.add(entry.cid);
      send(aheadFlight, { ...entry, command: 'prefetch_media' }, AHEAD_HOLD_MS, (answer) => answer === 'parked' && thumbParked(entry.itemId, entry.cid));
    }
  }

  function pump() {
    pumpMain();
    pumpAhead();
  }

  // New main-lane work goes out 60 ms after the last addition, but never later than 600 ms
  // after the first one still waiting.
  function scheduleBurst() {
    const now = timers.now();
    firstQueuedAt ??= now;
    const at = Math.min(now + BURST_QUIET_MS, firstQueuedAt + BURST_MAX_WAIT_MS);
    if (burstTimer !== null) timers.clearTimeout(burstTimer);
    burstTimer = timers.setTimeout(() => {
      burstTimer = null;
      firstQueuedAt = null;
      pumpMain();
    }, Math.max(0, at - now));
  }

  function promote(itemId) {
    const index = main.findIndex((entry) => entry.itemId === itemId && !entry.video);
    if (index < 0) return;
    const [entry] = main.splice(index, 1);
    entry.promoted = true;
    const firstPlain = main.findIndex((other) => !other.promoted);
    main.splice(firstPlain < 0 ? main.length : firstPlain, 0, entry);
  }

  function thumbParked(itemId, cid) {
    onThumbParked(itemId, cid);
    promote(itemId);
  }

  function sendThumb(itemId, cid, author) {
    if (sentThumbs.has(cid)) return;
    sentThumbs.add(cid);
    call('prefetch_media', { cid, author })
      .then((answer) => answer === 'parked' && thumbParked(itemId, cid))
      .catch((error) => console.warn('[PREFETCH] miniatura', error));
  }

  return {
    /** An item came into view: `plan` is {thumb, media} as `prefetchPlan` gives it. */
    add(itemId, plan) {
      if (plan.thumb) sendThumb(itemId, plan.thumb.cid, plan.thumb.author);
      if (plan.media && !main.some((entry) => entry.itemId === itemId)) {
        main.push({ itemId, ...plan.media, promoted: false });
        scheduleBurst();
      }
    },
    /** The item left the visible area: its queued calls are dropped. */
    remove(itemId) {
      for (let index = main.length - 1; index >= 0; index -= 1) {
        if (main[index].itemId === itemId) main.splice(index, 1);
      }
      ahead.delete(itemId);
    },
    /** A tile near the visible area that still lacks its thumbnail; 0 means inside it. */
    addAhead(itemId, { cid, author }, distance) {
      ahead.set(itemId, { itemId, cid, author, distance });
      pumpAhead();
    },
    removeAhead(itemId) {
      ahead.delete(itemId);
    },
    /** The program settled the object (ready, start-ready or parked): its slot is free. */
    release(cid) {
      const freed = settle(mainFlight, cid) | settle(aheadFlight, cid);
      if (freed) pump();
    },
    /** While the viewer shows a video the main lane sends nothing new. */
    holdBack(hold) {
      heldBack = hold;
      if (!hold) pumpMain();
    },
    /** The last media list closed: both lanes are emptied. */
    clear() {
      main.length = 0;
      ahead.clear();
    },
    inFlight: () => ({ main: mainFlight.size, ahead: aheadFlight.size }),
    queued: () => main.map((entry) => entry.cid),
  };
}

/**
 * What an item needs when it comes into view: its thumbnail object when it has one of its own and
 * no inline thumbnail; and, when the network policy allows fetching ahead, an image's whole object
 * or the start of a streamable video.
 */
export function prefetchPlan(message, { fetchAhead, albumCover = false }) {
  const none = { thumb: null, media: null };
  if (!message?.media_cid) return none;
  const author = message.sender_peer_id ?? '';
  const thumb = message.thumb_cid && !message.thumb_data_b64 ? { cid: message.thumb_cid, author } : null;
  if (albumCover || !fetchAhead) return { thumb, media: null };
  const type = message.media_type ?? '';
  let media = null;
  if (type.startsWith('image/')) media = { command: 'prefetch_media', cid: message.media_cid, author, video: false };
  else if (type.startsWith('video/') && message.hls_manifest)
    media = { command: 'prefetch_video_start', cid: message.media_cid, author, video: true };
  return { thumb, media };
}
