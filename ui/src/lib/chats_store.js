// The page's one chat store: the private chats and the chat requests received, the notice of the
// last thing done, and the dialog that asks a group member for a chat. It speaks to the program
// through `invoke` and keeps time through `clock`, so that its rules run without a page; every
// change is handed to `onChange` as a fresh view.
//
// Each list has one loader call in flight (a reload asked meanwhile runs once it returns); a
// failed load keeps what the list showed. Answers for an ask dialog that was closed, or that now
// asks someone else, are dropped.
import {
  FAILED_REQUEST,
  acceptedNotice,
  blockedNotice,
  chatsBadge,
  createSoonTimer,
  normaliseChat,
  normaliseList,
  normaliseRequest,
  normaliseRequestResult,
  sentNotice,
  sortChats,
  sortRequests,
  unavailableText,
} from './chats_logic.js';
import { systemClock } from './refresher.js';
import { createSingleFlight } from './single_flight.js';

export const NOTICE_MS = 2600;
export const POLL_GAP_MS = 5000;
export const ASK_NOTE = 'La solicitud viaja sellada: los demás miembros del grupo no pueden abrirla.';
const FAILED_ACCEPT = 'No se pudo aceptar la solicitud. Inténtalo de nuevo.';
const FAILED_BLOCK = 'No se pudo bloquear. Inténtalo de nuevo.';

export function createChatsStore({ invoke, clock = systemClock, onChange = () => {}, warn = console.warn }) {
  let chats = [];
  let requests = [];
  let chatsLoaded = false;
  let requestsLoaded = false;
  let chatsUnread = false; // the chats could not be read and none are shown
  let notice = '';
  let noticeTimer = null;
  let ask = null; // {opening, groupId, groupName, peerId, name, busy, error}
  let openings = 0;
  let lastPoll = -Infinity;

  const view = () => ({
    chats,
    requests,
    ready: chatsLoaded && requestsLoaded,
    chatsUnread,
    badge: chatsBadge(chats, requests),
    notice,
    ask,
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
        const list = normaliseList(await invoke(command), normalise);
        if (list === null) throw new Error(`${command} no devolvió una lista`);
        keep(list);
      } catch (error) {
        warn(`[CHATS] ${command}:`, error);
        failed();
      }
      changed();
    });
  }

  const loadChats = loader(
    'pchat_list_chats',
    normaliseChat,
    (list) => {
      chats = sortChats(list.filter((chat) => chat.state !== 'blocked'));
      chatsLoaded = true;
      chatsUnread = false;
    },
    () => (chatsUnread = chats.length === 0),
  );
  const loadRequests = loader('pchat_list_requests', normaliseRequest, (list) => {
    requests = sortRequests(list);
    requestsLoaded = true;
  });
  const chatsSoon = createSoonTimer(() => loadChats(), { clock });

  // The program is asked to look in its inbox at most every 5 s; a failed ask lets the next one through.
  function pollNow() {
    const now = clock.now();
    if (now - lastPoll < POLL_GAP_MS) return;
    lastPoll = now;
    invoke('pchat_poll_now').catch((error) => {
      lastPoll = -Infinity;
      warn('[CHATS] pchat_poll_now:', error);
    });
  }

  function onEvent(name, payload) {
    if (name === 'new-message') return chatsSoon.request();
    if (name === 'pchat-request') return loadRequests();
    if (name !== 'pchat-changed') return undefined;
    if (payload === 'chats') return chatsSoon.request();
    if (payload === 'requests') return loadRequests();
    if (payload === 'blocked') {
      chatsSoon.request();
      return loadRequests();
    }
    // The program's own settings are not shown on this screen.
    if (payload === 'settings') return undefined;
    return Promise.all([loadChats(), loadRequests()]);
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

  async function block(command, args, drop, name) {
    try {
      await invoke(command, args);
      drop();
      showNotice(blockedNotice(name));
      return true;
    } catch (error) {
      warn(`[CHATS] ${command}:`, error);
      showNotice(FAILED_BLOCK);
      return false;
    } finally {
      changed();
    }
  }

  const blockRequest = (request) => block('pchat_block_request', { id: request.id }, () => dropRequest(request.id), request.name);
  const blockChat = (chat) =>
    block('pchat_block_chat', { chatId: chat.id }, () => (chats = chats.filter((held) => held.id !== chat.id)), chat.name);

  /**
   * Someone to talk to, seen in a group: nothing without a peer id; their chat when there is
   * one (the answer is its id, to be opened); otherwise the ask dialog opens (the answer is null).
   */
  function startChatWith({ peerId, name = '', groupId, groupName = '' }) {
    if (!peerId) return null;
    const existing = chats.find((chat) => chat.peer_id === peerId);
    if (existing) return existing.id;
    openings += 1;
    ask = { opening: openings, groupId, groupName, peerId, name, busy: false, error: '' };
    changed();
    return null;
  }

  function closeAsk() {
    ask = null;
    changed();
  }

  /** Sends the ask dialog's request; the answer is the chat to open, or null. */
  async function sendAsk() {
    const asked = ask;
    if (!asked || asked.busy) return null;
    ask = { ...asked, busy: true, error: '' };
    changed();
    let result;
    try {
      result = normaliseRequestResult(await invoke('pchat_request_from_group', { groupId: asked.groupId, peerId: asked.peerId }));
    } catch (error) {
      warn('[CHATS] pchat_request_from_group:', error);
      result = null;
    }
    if (ask?.opening !== asked.opening) return null;
    if (result === null || result.status === 'unavailable') {
      ask = { ...ask, busy: false, error: result ? unavailableText(result.reason, asked.name) : FAILED_REQUEST };
      changed();
      return null;
    }
    if (result.status === 'sent' || !chats.some((chat) => chat.id === result.chat_id)) await loadChats();
    ask = null;
    if (result.status === 'sent') showNotice(sentNotice(asked.name));
    changed();
    return result.chat_id || null;
  }

  /** The chat was opened: its unread count goes at once, and the list is asked again soon. */
  function openedChat(id) {
    chats = chats.map((chat) => (chat.id === id && chat.unread_count > 0 ? { ...chat, unread_count: 0 } : chat));
    chatsSoon.request();
    changed();
  }

  return {
    view,
    load: () => Promise.all([loadChats(), loadRequests()]),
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
    openedChat,
    stop() {
      chatsSoon.stop();
      if (noticeTimer !== null) clock.clearTimeout(noticeTimer);
    },
  };
}
