// The page's one set of composer drafts (composer_drafts.js), shared by every conversation it
// opens: what waits to be handed over outlives the screen that took it, and is kept in the page's
// storage when the page is left before the program took it.
import { invoke } from './bridge.js';
import { createDrafts } from './composer_drafts.js';

function pageStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const drafts = createDrafts({ storage: pageStorage(), call: invoke });
window.addEventListener('pagehide', () => drafts.persist());
