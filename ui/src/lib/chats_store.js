// The page's one chat store: the private chats, the chat requests received, the people blocked
// and the private-chat settings, the notice of the last thing done, and the dialogs (asking a
// group member, the chat links, a chat's safety number, picking someone from a group). It speaks
// to the program through `invoke`, to the clipboard through `clipboard` and keeps time through
// `clock`, so that its rules run without a page; every change is handed to `onChange` as a
// fresh view.
//
// Each list has one loader call in flight (a reload asked meanwhile runs once it returns); a
// failed load keeps what the list showed. The lists' readings and the asks to look in the inbox
// are the page's own calls, made through `regular` (regular_road.js), the rest through `invoke`. Answers for a dialog that was closed, or that now
// shows something else, are dropped.
import {
  FAILED_REQUEST,
  acceptedNotice,
  blockedNotice,
  normaliseBlocked,
  normaliseSettings,
  sortBlocked,
  unblockedNotice,
  verifiedNotice,
  chatsBadge,
  createSoonTimer,
  normaliseChat,
  normaliseList,
  normaliseRequest,
  normaliseRequestResult,
  sentNotice,
  sortChats,
  sortRequests,
  stillLooking,
  unavailableText,
} from './chats_logic.js';
import { createGroupPicker } from './chat_group_picker.js';
import { createLinkDialogs } from './chat_link_dialogs.js';
import { LINK_TEXTS, safetyGroups } from './chat_links_logic.js';
import { systemClock } from './refresher.js';
import { createSingleFlight } from './single_flight.js';

export const NOTICE_MS = 2600;
export const POLL_GAP_MS = 5000;
// A member's contact record reaches the nodes with their contacts pass, up to a minute or two
// after they joined (or started); until then the nodes answer as for someone who takes no chats
// from groups. The ask is tried again every few seconds for that long before the dialog says so.
export const ASK_LOOKING_MS = 120000;
export const ASK_RETRY_MS = 5000;
// The program reads the inbox on its own every 45 s. For this long after a request went out (its
// accept comes back into the inbox) and after the user's link was shown (someone may ask through
// it), the page asks it to look every 5 s, so that either shows within seconds.
export const EAGER_POLL_MS = 600000;
export const ASK_NOTE = 'La solicitud viaja sellada: los demás miembros del grupo no pueden abrirla.';
const FAILED_ACCEPT = 'No se pudo aceptar la solicitud. Inténtalo de nuevo.';
const FAILED_BLOCK = 'No se pudo bloquear. Inténtalo de nuevo.';
const FAILED_UNBLOCK = 'No se pudo desbloquear. Inténtalo de nuevo.';
const FAILED_SETTING = 'No se pudo guardar el ajuste. Inténtalo de nuevo.';

export function createChatsStore({ invoke, regular = invoke, clock = systemClock, onChange = () => {}, warn = console.warn, clipboard }) {
  let chats = [];
  let requests = [];
  let blocked = [];
  let settings = normaliseSettings(null);
  let chatsLoaded = false;
  let requestsLoaded = false;
  let blockedLoaded = false;
  let settingsLoaded = false;
  let chatsUnread = false; // the chats could not be read and none are shown
  let notice = '';
  let noticeTimer = null;
  let ask = null; // {opening, groupId, groupName, peerId, name, busy, looking, blocked, error}
  let askPause = null; // {timer, resume} while the ask waits to be tried again
  let info = null; // {opening, chatId, name, groups, verified, busy, error}
  let openings = 0;
  let lastPoll = -Infinity;
  let polling = false;
  let eagerUntil = -Infinity;
  let eagerTimer = null;

  const view = () => ({
    chats,
    requests,
    blocked,
    settings,
    ready: chatsLoaded && requestsLoaded && blockedLoaded && settingsLoaded,
    chatsLoaded,
    settingsLoaded,
    chatsUnread,
    badge: chatsBadge(chats, requests),
    notice,
    ask,
    info,
    ...links.state(),
    picker: picker.state(),
  });
  const changed = () => onChange(view());

  function showNotice(text) {
    if (noticeTimer !== null) clock.clearTimeout(noticeTimer);
    notice = text;
    noticeTimer = clock.setTimeout(() => {
      noticeTimer = null;
      notice = '';
      changed();
    }, NOTICE_MS);
  }

  function loader(command, normalise, keep, failed = () => {}) {
    return createSingleFlight(async () => {
      try {
        const list = normaliseList(await regular(command), normalise);
        if (list === null) throw new Error(`${command} no devolvió una lista`);
        keep(list);
      } catch (error) {
        warn(`[CHATS] ${command}:`, error);
        failed();
      }
      changed();
    });
  }

  // The chat on screen has nothing unread: a list read before the program marked it read says otherwise.
  let shownChatId = null;
  const readOnScreen = (list) => list.map((chat) => (chat.id === shownChatId && chat.unread_count > 0 ? { ...chat, unread_count: 0 } : chat));

  // The chat last asked for while listed, with its person: when it leaves the list it is
  // followed to the one listed with the same person (a waiting chat that gave way to theirs).
  let followed = { id: null, peerId: null };
  /** The listed chat with the person of `peerId`, if any. */
  const chatOfPerson = (peerId) => chats.find((chat) => chat.peer_id === peerId);

  const loadChats = loader(
    'pchat_list_chats',
    normaliseChat,
    (list) => {
      chats = readOnScreen(sortChats(list.filter((chat) => chat.state !== 'blocked')));
      chatsLoaded = true;
      chatsUnread = false;
    },
    () => (chatsUnread = chats.length === 0),
  );
  const loadRequests = loader('pchat_list_requests', normaliseRequest, (list) => {
    requests = sortRequests(list);
    requestsLoaded = true;
  });
  const loadBlocked = loader('pchat_list_blocked', normaliseBlocked, (list) => {
    blocked = sortBlocked(list);
    blockedLoaded = true;
  });
  const loadSettings = createSingleFlight(async () => {
    try {
      settings = normaliseSettings(await regular('pchat_get_settings'));
      settingsLoaded = true;
    } catch (error) {
      warn('[CHATS] pchat_get_settings:', error);
    }
    changed();
  });
  const loadAll = () => Promise.all([loadSettings(), loadChats(), loadRequests(), loadBlocked()]);
  const chatsSoon = createSoonTimer(() => loadChats(), { clock });

  // The program is asked to look in its inbox at most every 5 s, and not while it has not answered
  // the last ask; a failed ask lets the next one through.
  function pollNow() {
    const now = clock.now();
    if (polling || now - lastPoll < POLL_GAP_MS) return;
    lastPoll = now;
    polling = true;
    regular('pchat_poll_now')
      .catch((error) => {
        lastPoll = -Infinity;
        warn('[CHATS] pchat_poll_now:', error);
      })
      .finally(() => (polling = false));
  }

  function eagerTick() {
    eagerTimer = null;
    if (clock.now() >= eagerUntil) return;
    pollNow();
    eagerTimer = clock.setTimeout(eagerTick, POLL_GAP_MS);
  }

  /** An answer is expected in the inbox: it is looked at every 5 s for the next ten minutes. */
  function pollEagerly() {
    eagerUntil = clock.now() + EAGER_POLL_MS;
    if (eagerTimer === null) eagerTick();
  }

  function onEvent(name, payload) {
    if (name === 'new-message') return chatsSoon.request();
    if (name === 'pchat-request') return loadRequests();
    if (name === 'pchat-ask-retry') return links.askRetrying(payload);
    if (name !== 'pchat-changed') return undefined;
    if (payload === 'chats') return chatsSoon.request();
    if (payload === 'requests') return loadRequests();
    if (payload === 'blocked') {
      chatsSoon.request();
      return Promise.all([loadBlocked(), loadRequests()]);
    }
    if (payload === 'settings') return loadSettings();
    return loadAll();
  }

  const dropRequest = (id) => (requests = requests.filter((request) => request.id !== id));

  async function accept(request) {
    try {
      const chat = normaliseChat(await invoke('pchat_accept_request', { id: request.id }));
      dropRequest(request.id);
      if (chat) chats = [chat, ...chats.filter((held) => held.id !== chat.id)];
      showNotice(acceptedNotice(chat?.name || request.name));
      return chat;
    } catch (error) {
      warn('[CHATS] pchat_accept_request:', error);
      showNotice(FAILED_ACCEPT);
      return null;
    } finally {
      changed();
    }
  }

  async function block(command, args, drop, person) {
    try {
      await invoke(command, args);
      drop();
      if (person.peer_id) blocked = sortBlocked([...blocked.filter((held) => held.peer_id !== person.peer_id), { peer_id: person.peer_id, name: person.name, blocked_at: Math.floor(clock.now() / 1000) }]);
      showNotice(blockedNotice(person.name));
      return true;
    } catch (error) {
      warn(`[CHATS] ${command}:`, error);
      showNotice(FAILED_BLOCK);
      return false;
    } finally {
      changed();
    }
  }

  const blockRequest = (request) => block('pchat_block_request', { id: request.id }, () => dropRequest(request.id), request);
  const blockChat = (chat) => block('pchat_block_chat', { chatId: chat.id }, () => (chats = chats.filter((held) => held.id !== chat.id)), chat);

  async function unblock(person) {
    try {
      await invoke('pchat_unblock', { peerId: person.peer_id });
      blocked = blocked.filter((held) => held.peer_id !== person.peer_id);
      showNotice(unblockedNotice(person.name));
      return true;
    } catch (error) {
      warn('[CHATS] pchat_unblock:', error);
      showNotice(FAILED_UNBLOCK);
      return false;
    } finally {
      changed();
    }
  }

  /** The switch moves at once and goes back when the program could not keep it. */
  async function setAllowFromGroups(allow) {
    const before = settings;
    settings = { ...settings, allow_from_groups: allow };
    changed();
    try {
      await invoke('pchat_set_allow_from_groups', { allow });
    } catch (error) {
      warn('[CHATS] pchat_set_allow_from_groups:', error);
      settings = { ...settings, allow_from_groups: before.allow_from_groups };
      showNotice(FAILED_SETTING);
      changed();
    }
  }

  /**
   * Someone to talk to, seen in a group: nothing without a peer id; their chat when there is
   * one (the answer is its id, to be opened); otherwise the ask dialog opens (the answer is null).
   */
  function startChatWith({ peerId, name = '', groupId, groupName = '' }) {
    if (!peerId) return null;
    const existing = chatOfPerson(peerId);
    if (existing) return existing.id;
    openings += 1;
    endAskPause();
    const isBlocked = blocked.some((person) => person.peer_id === peerId);
    ask = { opening: openings, groupId, groupName, peerId, name, busy: false, looking: false, blocked: isBlocked, error: isBlocked ? unavailableText('blocked', name) : '' };
    changed();
    return null;
  }

  function endAskPause() {
    if (askPause === null) return;
    clock.clearTimeout(askPause.timer);
    const { resume } = askPause;
    askPause = null;
    resume();
  }

  function closeAsk() {
    ask = null;
    endAskPause();
    changed();
  }

  const pauseAsk = () =>
    new Promise((resume) => {
      const pause = { resume };
      pause.timer = clock.setTimeout(() => {
        if (askPause === pause) askPause = null;
        resume();
      }, ASK_RETRY_MS);
      askPause = pause;
    });

  async function askOnce(asked) {
    try {
      return normaliseRequestResult(await invoke('pchat_request_from_group', { groupId: asked.groupId, peerId: asked.peerId }));
    } catch (error) {
      warn('[CHATS] pchat_request_from_group:', error);
      return null;
    }
  }

  /**
   * A request's outcome, asked from a group or by link: `refuse` shows why nothing was sent;
   * otherwise the dialogs close and the answer is the chat to open, listed by then, or null.
   */
  async function settleRequest(result, name, { byLink = false, refuse }) {
    if (result === null || result.status === 'unavailable') {
      refuse(result ? unavailableText(result.reason, name, { byLink }) : FAILED_REQUEST);
      return null;
    }
    if (result.status === 'sent' || !chats.some((chat) => chat.id === result.chat_id)) await loadChats();
    ask = null;
    links.closeAll();
    picker.close();
    if (result.status === 'sent') {
      showNotice(sentNotice(name));
      pollEagerly();
    }
    changed();
    return result.chat_id || null;
  }

  /**
   * Sends the ask dialog's request; the answer is the chat to open, or null. While the nodes
   * hold no contact record of the member, the dialog says it is looking and asks again, and says
   * that they take no chats from groups only once they have had time to publish it.
   */
  async function sendAsk() {
    const asked = ask;
    if (!asked || asked.busy || asked.blocked) return null;
    ask = { ...asked, busy: true, looking: false, error: '' };
    changed();
    const firstAt = clock.now();
    let result = await askOnce(asked);
    while (ask?.opening === asked.opening && stillLooking(result) && clock.now() - firstAt < ASK_LOOKING_MS) {
      ask = { ...ask, looking: true };
      changed();
      await pauseAsk();
      if (ask?.opening !== asked.opening) return null;
      result = await askOnce(asked);
    }
    if (ask?.opening !== asked.opening) return null;
    return settleRequest(result, asked.name, {
      refuse: (error) => {
        ask = { ...ask, busy: false, looking: false, error };
        changed();
      },
    });
  }

  const replaceChat = (id, fields) => (chats = chats.map((chat) => (chat.id === id ? { ...chat, ...fields } : chat)));

  /** The chat's information: its safety number, to compare with the other person's, and the verified mark. */
  async function openInfo(chat) {
    openings += 1;
    const opening = openings;
    info = { opening, chatId: chat.id, name: chat.name, groups: [], verified: chat.verified, busy: true, error: '' };
    changed();
    let answer = null;
    try {
      answer = await invoke('pchat_safety_number', { chatId: chat.id });
    } catch (error) {
      warn('[CHATS] pchat_safety_number:', error);
    }
    if (info?.opening !== opening) return;
    const groups = safetyGroups(answer?.groups);
    const verified = typeof answer?.verified === 'boolean' ? answer.verified : info.verified;
    if (verified !== info.verified) replaceChat(chat.id, { verified });
    info = { ...info, groups, verified, busy: false, error: groups.length === 0 ? LINK_TEXTS.noSafetyNumber : '' };
    changed();
  }

  function closeInfo() {
    info = null;
    changed();
  }

  async function setVerified(verified) {
    const asked = info;
    if (!asked || asked.busy) return;
    info = { ...asked, busy: true, error: '' };
    changed();
    try {
      await invoke('pchat_set_verified', { chatId: asked.chatId, verified });
      replaceChat(asked.chatId, { verified });
      if (info?.opening === asked.opening) info = { ...info, verified, busy: false };
      showNotice(verifiedNotice(verified, asked.name));
    } catch (error) {
      warn('[CHATS] pchat_set_verified:', error);
      if (info?.opening === asked.opening) info = { ...info, busy: false, error: LINK_TEXTS.notVerified };
    }
    changed();
  }

  const links = createLinkDialogs({ invoke, clock, warn, changed, showNotice, clipboard, reloadSettings: () => loadSettings(), settleRequest, linkShown: pollEagerly });
  const picker = createGroupPicker({ invoke, warn, changed, chatIds: () => chats.map((chat) => chat.id) });

  /** A person picked in "Nuevo chat": their chat when there is one, otherwise the ask dialog. */
  function pickPerson(group, person) {
    picker.close();
    return startChatWith({ peerId: person.peer_id, name: person.name, groupId: group.id, groupName: group.name });
  }

  /** The chat on screen, or null when none is: its unread count goes at once, and the list is asked again soon. */
  function showingChat(id) {
    shownChatId = id;
    if (id === null) return;
    chats = readOnScreen(chats);
    chatsSoon.request();
    changed();
  }

  /**
   * The chat listed in the place of `id`: itself while listed, else the listed chat with the
   * same person as when it was last asked for while listed, else null (blocked, or gone with
   * no chat of theirs left).
   */
  function chatInPlaceOf(id) {
    const listed = chats.find((chat) => chat.id === id);
    if (listed) {
      followed = { id, peerId: listed.peer_id };
      return id;
    }
    const person = followed.id === id ? followed.peerId : null;
    return (person && chatOfPerson(person)?.id) || null;
  }

  return {
    view,
    load: loadAll,
    chatInPlaceOf,
    onEvent,
    /** The page came back (shown, focused, in the foreground): the inbox now, the chats soon. */
    wake() {
      pollNow();
      chatsSoon.request();
    },
    accept,
    blockRequest,
    blockChat,
    startChatWith,
    closeAsk,
    sendAsk,
    showingChat,
    unblock,
    setAllowFromGroups,
    openInfo,
    closeInfo,
    setVerified,
    links,
    picker,
    pickPerson,
    stop() {
      chatsSoon.stop();
      links.stop();
      if (noticeTimer !== null) clock.clearTimeout(noticeTimer);
      if (eagerTimer !== null) clock.clearTimeout(eagerTimer);
      endAskPause();
    },
  };
}
