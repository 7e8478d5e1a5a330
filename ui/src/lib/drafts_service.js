// The page's one set of composer drafts (composer_drafts.js), shared by every conversation it
// opens: what waits to be handed over outlives the screen that took it, and is kept sealed in the
// page's storage as it is typed, so that a page left before the program took it loses nothing.
import { inProgramWindow, invoke } from './bridge.js';
import { createDrafts } from './composer_drafts.js';
import { pageSeal } from './page_seal_service.js';

function pageStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const drafts = createDrafts({ storage: pageStorage(), seal: inProgramWindow ? null : pageSeal, call: invoke });
