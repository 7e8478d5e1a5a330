// "group-opened-at": when each group was last opened on this device, for the order of Explorar.
import { recordOpening } from './explore_logic.js';

const KEY = 'group-opened-at';

export function readOpenedAt() {
  try {
    const held = JSON.parse(localStorage.getItem(KEY) ?? '{}');
    return held && typeof held === 'object' && !Array.isArray(held) ? held : {};
  } catch {
    return {};
  }
}

export function storeOpening(groupId) {
  const next = recordOpening(readOpenedAt(), groupId, Date.now());
  try {
    localStorage.setItem(KEY, JSON.stringify(next));
  } catch {
    // No storage: the order lasts for this page only.
  }
  return next;
}
