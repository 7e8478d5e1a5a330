// The words of the groups their creators deleted, as the status line holds them. They come two
// ways: live ("group-deleted"), and from the program, which keeps each until the person presses
// "Entendido" on some page ("list_group_gone_notices"), for the pages that were not open or
// still loading when it happened. Both ways carry {group_id, name, unsent}; a group is shown
// once whichever way it came, and one dismissed here or on another page ("group-gone-dismissed")
// does not come back with a list asked before the dismissal was done.
import { groupGoneText } from './group_panels.js';

/** The latest few at most on the line; dismissing one shows the one before. */
export const GONE_SHOWN = 3;

const isNotice = (payload) => typeof payload?.group_id === 'string' && payload.group_id !== '';

export function createGoneNotices() {
  let items = []; // oldest first
  const dismissed = new Set();

  return {
    /** A group deleted just now: the latest, in place of an earlier word of the same group. */
    take(payload) {
      if (!isNotice(payload) || dismissed.has(payload.group_id)) return;
      items = [...items.filter((item) => item.group_id !== payload.group_id), payload];
    },
    /**
     * What the program keeps, oldest first: it holds every word not dismissed yet, so its order
     * stands; any word of this page it does not list came after it answered.
     */
    takeKept(list) {
      if (!Array.isArray(list)) return;
      const kept = list.filter((payload) => isNotice(payload) && !dismissed.has(payload.group_id));
      const listed = new Set(kept.map((payload) => payload.group_id));
      items = [...kept, ...items.filter((item) => !listed.has(item.group_id))];
    },
    /** Dismissed, here or on another page. */
    drop(groupId) {
      dismissed.add(groupId);
      items = items.filter((item) => item.group_id !== groupId);
    },
    /** The line's items: [{group_id, text}], the latest last. */
    shown() {
      return items.slice(-GONE_SHOWN).map((item) => ({ group_id: item.group_id, text: groupGoneText(item.name, item.unsent) }));
    },
  };
}
