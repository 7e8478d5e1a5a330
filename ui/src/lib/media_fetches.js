// Fetches asked for one media at a time: a thumbnail that failed to load, a tile without any
// thumbnail, and the user's own gesture. Each retries a few times, spaced out, and never runs
// twice at once for the same id.

const THUMB_ATTEMPTS = 3;
const THUMB_STEP_MS = 1500;
const TILE_ATTEMPTS = 3;
const TILE_STEP_MS = 2000;

/**
 * `fetchAhead()` says whether the network policy lets the page fetch before a gesture;
 * `registry` is the page's media registry.
 */
export function createMediaFetches({ call, registry, fetchAhead, timers = { setTimeout: (fn, ms) => setTimeout(fn, ms) } }) {
  const running = new Set();
  const thumbTries = new Map();
  const tileTries = new Map();
  const waitingForGesture = new Map(); // media id -> {message, groupId}

  async function onDemand(message, groupId, origin) {
    const cid = message.media_cid;
    if (running.has(cid)) return;
    running.add(cid);
    if (origin === 'user') registry.unpark(cid);
    try {
      await call('fetch_media_on_demand', { cid, groupId, author: message.sender_peer_id ?? '', origin });
    } catch (error) {
      console.warn('[FETCH-MEDIA]', cid, error);
    } finally {
      running.delete(cid);
    }
  }

  return {
    onDemand,
    /** The tile's thumbnail failed to load. */
    thumbFailed(message) {
      const cid = message.thumb_cid;
      if (registry.isLocal(message)) {
        registry.markThumbDerived(message.media_cid);
        return;
      }
      if (!cid) return;
      const attempt = (thumbTries.get(cid) ?? 0) + 1;
      if (attempt > THUMB_ATTEMPTS) return;
      thumbTries.set(cid, attempt);
      timers.setTimeout(() => {
        call('prefetch_media', { cid, author: message.sender_peer_id ?? '' })
          .then((answer) => answer === 'parked' && registry.markThumbUnavailable(message.media_cid))
          .catch((error) => console.warn('[FETCH-MEDIA] miniatura', cid, error));
      }, THUMB_STEP_MS * attempt);
    },
    /** A tile without any thumbnail failed to load: fetch the whole object, or wait for a gesture. */
    tileFailed(message, groupId) {
      const cid = message.media_cid;
      if (!fetchAhead()) {
        waitingForGesture.set(cid, { message, groupId });
        return;
      }
      const attempt = (tileTries.get(cid) ?? 0) + 1;
      if (attempt > TILE_ATTEMPTS) return;
      tileTries.set(cid, attempt);
      timers.setTimeout(() => onDemand(message, groupId, 'thumb'), TILE_STEP_MS * attempt);
    },
    /** The connection became unmetered: what waited for a gesture is fetched now. */
    policyOpened() {
      const waiting = [...waitingForGesture.values()];
      waitingForGesture.clear();
      waiting.forEach(({ message, groupId }) => onDemand(message, groupId, 'thumb'));
    },
    /** "media-ready": the id needs no more fetching. */
    forget(cid) {
      running.delete(cid);
      thumbTries.delete(cid);
      tileTries.delete(cid);
      waitingForGesture.delete(cid);
    },
  };
}

/** Whether the page may fetch media before a gesture: not on a phone, or on an unmetered link. */
export const mayFetchAhead = ({ mobile, unmetered }) => !mobile || unmetered;
