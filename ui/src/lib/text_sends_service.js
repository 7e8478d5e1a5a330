// The page's one record of sent texts the program has not answered yet (text_sends.js), shared by
// every conversation it opens: a text still waits, and shows so, when its conversation is opened
// again while the program sleeps. In a browser the texts are kept sealed for the next load
// (kept_texts.js), offered again as soon as the page holds its program's secret and with each
// heartbeat of the program; in the program's window, which goes with the program, in memory only. A refused text whose conversation no
// screen shows goes back to its draft.
import { inProgramWindow, invoke, listen, onStartEnded } from './bridge.js';
import { drafts } from './drafts_service.js';
import { createKeptTexts } from './kept_texts.js';
import { pageSeal } from './page_seal_service.js';
import { LEFT_BEHIND_TEXT, createTextSends } from './text_sends.js';

function pageStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const storage = inProgramWindow ? null : pageStorage();

/** Whether a waiting text outlives this tab (kept, sealed, for the next load of its address). */
export const keptForNextLoad = () => storage !== null && pageSeal.holds();

export const textSends = createTextSends({
  call: invoke,
  kept: storage ? createKeptTexts({ storage, seal: pageSeal }) : null,
  putBack: (groupId, texts) => drafts.putBack(groupId, texts),
  random: (n) => crypto.getRandomValues(new Uint8Array(n)),
});

if (storage) {
  // The secret may have come before this part of the page was loaded.
  if (pageSeal.holds()) textSends.offerKept();
  pageSeal.onSecret(() => textSends.offerKept());
  // A text another tab left (closed while the program slept) goes with a heartbeat of the
  // program here, once it answers again.
  listen('program-alive', () => textSends.offerKept());
  // A page its program does not follow will not see these go once the program is closed.
  onStartEnded(() => textSends.giveBackAll(LEFT_BEHIND_TEXT));
}
