// The page's chat store bound to the program: its view kept as reactive state, the events that
// change it, and the moments the program is asked to look in its inbox at once (the page shown
// again, the window focused, a phone app back in the foreground).
import { invoke, listen } from './bridge.js';
import { createChatsStore } from './chats_store.js';
import { regularCall } from './regular_road.js';
import { copyTextOrSelect, pasteText } from './clipboard.js';

const clipboard = {
  write: copyTextOrSelect,
  read: pasteText,
  share: typeof navigator !== 'undefined' && navigator.share ? (shared) => navigator.share(shared) : undefined,
};

let shown = $state(null);
const store = createChatsStore({ invoke, regular: regularCall, clipboard, onChange: (view) => (shown = view) });
shown = store.view();

export const chats = {
  get view() {
    return shown;
  },
  accept: store.accept,
  blockRequest: store.blockRequest,
  blockChat: store.blockChat,
  startChatWith: store.startChatWith,
  closeAsk: store.closeAsk,
  sendAsk: store.sendAsk,
  showingChat: store.showingChat,
  chatInPlaceOf: store.chatInPlaceOf,
  unblock: store.unblock,
  setAllowFromGroups: store.setAllowFromGroups,
  openInfo: store.openInfo,
  closeInfo: store.closeInfo,
  setVerified: store.setVerified,
  links: store.links,
  canShare: clipboard.share !== undefined,
  picker: store.picker,
  pickPerson: store.pickPerson,

  /** Loads the lists and follows the program's events; the answer stops it all. */
  start() {
    const stops = [];
    const keep = (stop) => stops.push(stop);
    for (const name of ['pchat-changed', 'pchat-request', 'pchat-ask-retry', 'new-message']) listen(name, (payload) => store.onEvent(name, payload)).then(keep);
    listen('mobile-app-state', (state) => state?.foreground === true && store.wake()).then(keep);
    const onVisible = () => document.visibilityState === 'visible' && store.wake();
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('focus', store.wake);
    store.load();
    return () => {
      stops.forEach((stop) => stop());
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('focus', store.wake);
      store.stop();
    };
  },
};
