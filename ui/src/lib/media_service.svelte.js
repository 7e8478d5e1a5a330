// The page's one media service: the registry of what is known per media id, the prefetch queue,
// the one-at-a-time fetches and the network policy, shared by every list of media. Screens read
// addresses and states through it; reading `version` first makes a template follow the changes.
import { invoke } from './bridge.js';
import { regularCall } from './regular_road.js';
import { mediaAddresses, thumbnailAddress } from './media_addresses.js';
import { createMediaRegistry, isPlayable } from './media_registry.js';
import { createPrefetchQueue, prefetchPlan } from './prefetch_queue.js';
import { createMediaFetches, mayFetchAhead } from './media_fetches.js';
import { isPhoneHost, isPhoneLayout } from './platform.js';

const LETHE_RETRY_MS = 20000;

let version = $state(0);
let base = $state('');
const policy = $state({ mobile: isPhoneLayout(), unmetered: !isPhoneHost() });
let openLists = 0;

const registry = createMediaRegistry({ onChange: () => (version += 1) });

const needsThumb = (message) =>
  Boolean(message?.thumb_cid) && !message.thumb_data_b64 && !message.media_on_disk && !registry.isReady(message.media_cid);

const queue = createPrefetchQueue({
  call: invoke,
  needsThumb: (entry) => !registry.isReady(entry.itemId) && !registry.isReady(entry.cid),
  onThumbParked: (itemId) => registry.markThumbUnavailable(itemId),
});

const fetches = createMediaFetches({ call: invoke, registry, fetchAhead: () => mayFetchAhead(policy) });

// What the program knows of the Lethe copies of `cids`, asked by the page itself (regular_road.js).
// The ids it is still looking into are asked again LETHE_RETRY_MS later, all of them in one call,
// however many answers named them: an id that stays unknown costs one call every LETHE_RETRY_MS.
const letheAgain = new Set();
let letheAgainTimer = null;

function checkLethe(cids) {
  if (cids.length === 0) return Promise.resolve();
  return regularCall('check_lethe_availability', { cids })
    .then((answer) => {
      for (const id of registry.mergeLethe(answer)) letheAgain.add(id);
      if (letheAgain.size > 0 && letheAgainTimer === null) letheAgainTimer = setTimeout(checkLetheAgain, LETHE_RETRY_MS);
    })
    .catch((error) => console.warn('check_lethe_availability error:', error));
}

function checkLetheAgain() {
  letheAgainTimer = null;
  const cids = [...letheAgain];
  letheAgain.clear();
  return checkLethe(cids);
}

// The figures of downloads left half done (by a restart, or stopped): a tile shows them until the
// download's own progress comes.
function refreshPartials() {
  invoke('get_downloads_overview')
    .then((overview) => registry.setPartials(overview?.partials))
    .catch((error) => console.warn('[DOWNLOADS] get_downloads_overview:', error));
}

function refreshSources(cids) {
  if (cids.length === 0) return;
  const asOf = registry.cleanups();
  invoke('get_media_sources', { cids })
    .then((answer) => registry.mergeSources(answer, { asOf }))
    .catch((error) => console.warn('[MEDIA-SRC] refresh failed:', error));
}

export const media = {
  registry,
  queue,
  fetches,
  checkLethe,
  refreshSources,
  get version() {
    return version;
  },
  get base() {
    return base;
  },
  set base(value) {
    base = typeof value === 'string' ? value : '';
  },
  fetchAhead: () => mayFetchAhead(policy),
  needsThumb,
  plan: (message, { albumCover = false } = {}) => prefetchPlan(message, { fetchAhead: mayFetchAhead(policy), albumCover }),
  isPlayable: (message) => isPlayable(message, registry),
  /** Whether the whole object of `item` is here; reading it makes a template follow the changes. */
  isLocal(item) {
    void version;
    return registry.isLocal(item);
  },
  /** Phone layout only: the host said whether the connection is metered. */
  setUnmetered(unmetered) {
    const opened = !mayFetchAhead(policy) && unmetered;
    policy.unmetered = unmetered === true;
    if (opened) fetches.policyOpened();
  },
  addresses: (id) => mediaAddresses(base, registry.bust(id)),
  thumb(message, { large = false } = {}) {
    void version;
    return thumbnailAddress(message, {
      base,
      bust: registry.bust(message.media_cid),
      thumbBust: registry.bust(message.thumb_cid),
      large,
      onDisk: registry.isReady(message.media_cid),
      derivedLocally: registry.thumbDerived(message.media_cid),
    });
  },
  /** What a vault tile's picture depends on (see fileThumbnail): the counters and arrival of the file and its thumbnail object. */
  pictureOf(file) {
    void version;
    return { bust: registry.bust(file.cid), thumbBust: registry.bust(file.thumb_cid), onDisk: registry.isReady(file.cid) };
  },
  /**
   * A vault tile's picture would not load: its thumbnail object is asked for, else (with none)
   * the file itself, as for any tile; once either arrives the picture's address changes.
   */
  vaultPictureFailed(file) {
    const item = {
      media_cid: file.cid,
      thumb_cid: file.thumb_cid,
      thumb_data_b64: file.thumb_data_b64,
      media_on_disk: file.media_on_disk,
      sender_peer_id: file.sender_peer_id,
    };
    if (item.thumb_cid || item.thumb_data_b64) fetches.thumbFailed(item);
    else fetches.tileFailed(item, file.group_id ?? '');
  },
  /** Lists of media count themselves in and out; the queue empties when the last one closes. */
  listOpened() {
    openLists += 1;
    refreshPartials();
  },
  listClosed() {
    openLists = Math.max(0, openLists - 1);
    if (openLists === 0) queue.clear();
  },
};
