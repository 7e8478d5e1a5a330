// The one media viewer of the page: what it shows and the list it moves through. Any screen opens
// it with a list of items (messages, vault entries, or plain {cid, type, name}) and the chosen
// one; the viewer itself (MediaViewer.svelte, mounted once by the root view) does the rest.
//
//   openViewer(items, item, { groupId, vault: true, onRemoved, onNearEnd, onReply });
import { indexOfItem, isVideo, viewerItem } from './viewer_logic.js';

const current = $state({
  open: false,
  items: [],
  index: 0,
  groupId: '',
  vault: false,
  // Bumped to tell the viewer the list was opened anew (the same list may be opened twice).
  opening: 0,
});

let hooks = {};

/**
 * Opens the viewer on `chosen` of `items`. Options: `groupId` (the group the list belongs to;
 * its whole media list replaces `items` once loaded), `vault` (the list is the vault's),
 * `onRemoved(item)` (an item was deleted or retracted), `onNearEnd()` (the vault's next page
 * is wanted), `onReply(item)` (the user replies to the item's message).
 */
export function openViewer(items, chosen, { groupId = '', vault = false, onRemoved, onNearEnd, onReply } = {}) {
  const list = (items ?? []).map(viewerItem).filter((item) => item.media_cid);
  if (list.length === 0) return;
  current.items = list;
  current.index = indexOfItem(list, viewerItem(chosen));
  current.groupId = groupId;
  current.vault = vault;
  current.open = true;
  current.opening += 1;
  hooks = { onRemoved, onNearEnd, onReply };
}

export function closeViewer() {
  current.open = false;
  current.items = [];
  current.index = 0;
  hooks = {};
}

export const viewer = {
  state: current,
  /** Set by the viewer: the whole file of `cid` has arrived. */
  onMediaReady: null,
  get hooks() {
    return hooks;
  },
  get item() {
    return current.open ? current.items[current.index] ?? null : null;
  },
  /** The media id of the video on show, or null. */
  get shownVideo() {
    const item = this.item;
    return item && isVideo(item) ? item.media_cid : null;
  },
  /** The whole group list arrived: it replaces the list, keeping the shown item. */
  replaceList(items) {
    const list = (items ?? []).map(viewerItem).filter((item) => item.media_cid);
    if (list.length === 0 || !current.open) return;
    const shown = current.items[current.index];
    current.items = list;
    current.index = indexOfItem(list, shown);
  },
  /** Moves by one; false at either end. */
  move(step) {
    const next = current.index + step;
    if (next < 0 || next >= current.items.length) return false;
    current.index = next;
    return true;
  },
  /** Drops an item that left (deleted or retracted); the viewer closes when none is left. */
  remove(cid) {
    const kept = current.items.filter((item) => item.media_cid !== cid);
    if (kept.length === 0) return closeViewer();
    current.index = Math.min(current.index, kept.length - 1);
    current.items = kept;
  },
  /** The vault's next page arrived. */
  append(items) {
    current.items = [...current.items, ...(items ?? []).map(viewerItem).filter((item) => item.media_cid)];
  },
};
