// Which media tiles of a list are in view, for the prefetch queue. Two observers watch the list's
// scroll area: a near one (half a screen above and below) whose tiles, after staying 250 ms, are
// queued for fetching, and a far one (three screens) whose tiles still lacking a thumbnail are
// queued ahead, nearest first.
import { media } from './media_service.svelte.js';

const SETTLE_MS = 250;

function distanceToView(entry) {
  const view = entry.rootBounds;
  const box = entry.boundingClientRect;
  if (!view) return 0;
  if (box.bottom < view.top) return view.top - box.bottom;
  if (box.top > view.bottom) return box.top - view.bottom;
  return 0;
}

/** Watches the tiles of one scroll area. */
function createTileWatcher(root) {
  const messages = new WeakMap();
  const timers = new Map();
  const added = new Set();

  const near = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        const message = messages.get(entry.target);
        if (!message) continue;
        const id = message.media_cid;
        if (entry.isIntersecting) {
          if (timers.has(id) || added.has(id) || media.isPlayable(message)) continue;
          timers.set(
            id,
            setTimeout(() => {
              timers.delete(id);
              added.add(id);
              media.queue.add(id, media.plan(message));
            }, SETTLE_MS),
          );
        } else {
          clearTimeout(timers.get(id));
          timers.delete(id);
          added.delete(id);
          media.queue.remove(id);
        }
      }
    },
    { root, rootMargin: '50% 0px 50% 0px', threshold: 0.01 },
  );

  const far = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        const message = messages.get(entry.target);
        if (!message) continue;
        if (entry.isIntersecting && media.needsThumb(message)) {
          media.queue.addAhead(message.media_cid, { cid: message.thumb_cid, author: message.sender_peer_id ?? '' }, distanceToView(entry));
        } else media.queue.removeAhead(message.media_cid);
      }
    },
    { root, rootMargin: '300% 0px 300% 0px' },
  );

  return {
    watch(node, message) {
      messages.set(node, message);
      near.observe(node);
      far.observe(node);
    },
    update(node, message) {
      messages.set(node, message);
    },
    unwatch(node, message) {
      near.unobserve(node);
      far.unobserve(node);
      const id = message.media_cid;
      clearTimeout(timers.get(id));
      timers.delete(id);
      added.delete(id);
      media.queue.remove(id);
    },
  };
}

const watchers = new WeakMap();

/**
 * A Svelte action for a media tile: `use:watchTile={message}`. The tile's scroll area is the
 * nearest ancestor marked `data-media-root`.
 */
export function watchTile(node, message) {
  const root = node.closest('[data-media-root]');
  if (!root || !message?.media_cid) return {};
  if (!watchers.has(root)) watchers.set(root, createTileWatcher(root));
  const watcher = watchers.get(root);
  let held = message;
  watcher.watch(node, held);
  return {
    update(next) {
      held = next;
      watcher.update(node, next);
    },
    destroy() {
      watcher.unwatch(node, held);
    },
  };
}
