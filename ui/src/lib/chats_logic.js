// What the Chats screen decides without touching the page: each answer of the program made whole
// (a missing or ill-typed field takes its default, a word outside its list the list's default),
// the order of chats and requests, the avatar colour of a name, the texts of a chat request's
// outcome, and the timer that gathers many "reload the chats" wishes into few reloads.
import { isolated } from './isolated_name.js';
import { counted } from './spanish_numbers.js';
import { systemClock } from './refresher.js';

const text = (value) => (typeof value === 'string' ? value : '');
const number = (value, fallback = 0) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const flag = (value) => value === true;
const word = (value, words, fallback) => (words.includes(value) ? value : fallback);
const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

const CHAT_STATES = ['waiting', 'active', 'blocked'];
const ORIGINS = ['group', 'link', ''];
const PREVIEW_KINDS = ['none', 'text', 'photo'];
const RESULT_STATUSES = ['sent', 'existing', 'unavailable'];
const RESULT_REASONS = ['', 'no_contact', 'not_accepting', 'no_inbox_nodes', 'blocked', 'self'];
const THUMB_LIMIT = 400000;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** A chat of the list (or the answer of an accept), made whole; null for what is no chat at all. */
export function normaliseChat(raw) {
  if (!isRecord(raw) || text(raw.id) === '') return null;
  return {
    id: raw.id,
    name: text(raw.name),
    description: text(raw.description),
    message_count: number(raw.message_count),
    total_size: number(raw.total_size),
    is_current: flag(raw.is_current),
    is_creator: flag(raw.is_creator),
    member_count: number(raw.member_count, 2),
    photo_count: number(raw.photo_count),
    video_count: number(raw.video_count),
    media_unseen: number(raw.media_unseen),
    creator_name: text(raw.creator_name),
    created_at: number(raw.created_at),
    tags: Array.isArray(raw.tags) ? raw.tags.filter((tag) => typeof tag === 'string') : [],
    last_msg_at: number(raw.last_msg_at),
    last_msg_sender: text(raw.last_msg_sender),
    last_msg_text: text(raw.last_msg_text),
    last_msg_media: text(raw.last_msg_media),
    last_msg_own: flag(raw.last_msg_own),
    unread_count: number(raw.unread_count),
    peer_id: text(raw.peer_id),
    state: word(raw.state, CHAT_STATES, 'active'),
    verified: flag(raw.verified),
    via: word(raw.via, ORIGINS, ''),
    via_group_name: text(raw.via_group_name),
  };
}

/** A received chat request, made whole; its thumbnail only when it is base64 of a sane length. */
export function normaliseRequest(raw) {
  if (!isRecord(raw) || text(raw.id) === '') return null;
  const thumb = text(raw.preview_thumb_b64);
  return {
    id: raw.id,
    peer_id: text(raw.peer_id),
    name: text(raw.name),
    via: word(raw.via, ORIGINS, ''),
    via_group_name: text(raw.via_group_name),
    created_at: number(raw.created_at),
    received_at: number(raw.received_at),
    preview_kind: word(raw.preview_kind, PREVIEW_KINDS, 'none'),
    preview_text: text(raw.preview_text),
    preview_thumb_b64: thumb.length <= THUMB_LIMIT && BASE64.test(thumb) ? thumb : '',
  };
}

/** The outcome of asking someone for a chat. */
export function normaliseRequestResult(raw) {
  const record = isRecord(raw) ? raw : {};
  return {
    status: word(record.status, RESULT_STATUSES, 'unavailable'),
    chat_id: text(record.chat_id),
    reason: word(record.reason, RESULT_REASONS, ''),
  };
}

/** The private-chat settings, made whole. */
export function normaliseSettings(raw) {
  const record = isRecord(raw) ? raw : {};
  return {
    allow_from_groups: record.allow_from_groups !== false,
    inbox_epoch: number(record.inbox_epoch),
    nodes_with_inbox: number(record.nodes_with_inbox),
  };
}

/** A person of the block list, made whole; null without a peer id (nothing could unblock it). */
export function normaliseBlocked(raw) {
  if (!isRecord(raw) || text(raw.peer_id) === '') return null;
  return { peer_id: raw.peer_id, name: text(raw.name), blocked_at: number(raw.blocked_at) };
}

/** A person seen in a group, made whole; null without a peer id. */
export function normaliseGroupPerson(raw) {
  if (!isRecord(raw) || text(raw.peer_id) === '') return null;
  return { peer_id: raw.peer_id, name: text(raw.name), has_chat: flag(raw.has_chat), blocked: flag(raw.blocked) };
}

/** Whether a group member can be asked for a chat now. */
export const normaliseContactStatus = (raw) => word(raw, ['available', 'not_accepting', 'unknown'], 'unknown');

/** A list answer made whole, entries that are no record dropped; null when the answer is no list. */
export function normaliseList(raw, normalise) {
  return Array.isArray(raw) ? raw.map(normalise).filter(Boolean) : null;
}

const spanishNames = new Intl.Collator('es', { sensitivity: 'base' });
const byId = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

function newestFirst(when) {
  return (a, b) => when(b) - when(a) || spanishNames.compare(a.name, b.name) || byId(a, b);
}

/** Chats by last activity (the newest message, else the creation), newest first, then name, then id. */
export const sortChats = (chats) => [...chats].sort(newestFirst((chat) => (chat.last_msg_at > 0 ? chat.last_msg_at : chat.created_at)));

/** Requests by arrival (else creation), newest first, then name, then id. */
export const sortRequests = (requests) => [...requests].sort(newestFirst((request) => request.received_at || request.created_at));

/** The block list by name, then the newest block first. */
export const sortBlocked = (people) =>
  [...people].sort((a, b) => spanishNames.compare(a.name, b.name) || b.blocked_at - a.blocked_at || (a.peer_id < b.peer_id ? -1 : a.peer_id > b.peer_id ? 1 : 0));

/** The words of a search made comparable: accents removed and lower case. */
export const searchable = (name) => name.normalize('NFD').replace(/\p{Diacritic}/gu, '').toLocaleLowerCase('es');

/** What the Chats tab's badge counts: the requests and the chats with unread messages. */
export const chatsBadge = (chats, requests) => requests.length + chats.filter((chat) => chat.unread_count > 0).length;

const AVATAR_PALETTE = ['#e17055', '#0984e3', '#00b894', '#6c5ce7', '#fd79a8', '#e84393', '#00cec9', '#636e72', '#d35400', '#2d3436'];

/** The colour of a name's avatar: a 32-bit string hash over its UTF-16 code units. */
export function avatarColour(name) {
  let hash = 0;
  for (let at = 0; at < name.length; at += 1) hash = (name.charCodeAt(at) + hash * 31) | 0;
  return AVATAR_PALETTE[Math.abs(hash) % AVATAR_PALETTE.length];
}

/** The letter inside a name's avatar. */
export const avatarLetter = (name) => ([...name.trim()][0] ?? '?').toLocaleUpperCase('es');

/** The line under a chat's name: who wrote last and what. */
export function lastMessageLine(chat) {
  if (chat.state === 'waiting' && chat.last_msg_at === 0) return 'Esperando a que acepte tu solicitud';
  const what = chat.last_msg_text || (chat.last_msg_media.startsWith('video/') ? 'Vídeo' : chat.last_msg_media ? 'Foto' : '');
  if (what === '') return '';
  return chat.last_msg_own ? `Tú: ${what}` : what;
}

/** Where a request came from: "Desde el grupo {name}", "Por tu enlace de chat" or nothing. */
export function requestOrigin(request) {
  if (request.via === 'group') return request.via_group_name ? `Desde el grupo ${isolated(request.via_group_name)}` : 'Desde un grupo en común';
  if (request.via === 'link') return 'Por tu enlace de chat';
  return '';
}

export const FAILED_REQUEST = 'No se pudo enviar la solicitud. Inténtalo de nuevo.';

/**
 * Whether an ask from a group found no contact record of the member on the nodes: not yet
 * published (they just joined or started) looks the same as switched off, so it is asked again.
 */
export const stillLooking = (result) => result?.status === 'unavailable' && (result.reason === 'not_accepting' || result.reason === 'no_contact');

/**
 * What the ask dialog says while it looks for the member's contact record. The dialog itself
 * asks again, so the looking ends with it: the sentence promises no more than that.
 */
export const lookingText = (name) =>
  `Buscando el contacto de ${name ? isolated(name) : 'esa persona'} en el grupo… Lo intentamos de nuevo mientras esta ventana siga abierta.`;

/**
 * What the link's review says while the program waits to ask the nodes again: they answered that
 * the owner's inbox is too busy now (someone floods it) or that they are full.
 */
export const busyInboxText = (name, waitSeconds) =>
  `El buzón de ${name ? isolated(name) : 'esa persona'} está saturado ahora mismo: lo volvemos a intentar en ${counted(waitSeconds, 'segundo', 'segundos')}.`;

/** What the ask dialog says when nothing was sent; `byLink` for a request through a chat link. */
export function unavailableText(reason, name, { byLink = false } = {}) {
  switch (reason) {
    case 'not_accepting':
      return `${name ? isolated(name) : 'Esa persona'} no acepta chats desde grupos. Pídele su enlace de chat.`;
    case 'no_contact':
      // By link, the nodes answered but held no inbox the link leads to: the owner renewed it, or
      // has not published it yet.
      return byLink
        ? `Ahora mismo no podemos pedirle chat a ${name ? isolated(name) : 'esa persona'} con este enlace. Pídele uno nuevo.`
        : `Ahora mismo no podemos pedirle chat a ${name ? isolated(name) : 'esa persona'} desde este grupo. Prueba con su enlace de chat.`;
    case 'no_inbox_nodes':
      return 'Ahora mismo no hay nodos disponibles para entregar la solicitud. Inténtalo en unos minutos.';
    case 'blocked':
      return name ? `${isolated(name)} está bloqueado: desbloquéalo para pedirle chat.` : 'Esa persona está bloqueada: desbloquéala para pedirle chat.';
    case 'self':
      return byLink ? 'Ese es tu propio enlace de chat.' : 'No puedes pedirte chat a ti mismo.';
    default:
      return FAILED_REQUEST;
  }
}

/** The notice after a request went out. */
export const sentNotice = (name) => (name ? `Solicitud enviada a ${isolated(name)}` : 'Solicitud enviada');

/** The notice after accepting a request. */
export const acceptedNotice = (name) => (name ? `Chat con ${isolated(name)} abierto` : 'Chat abierto');

/** The notice after blocking someone. */
export const blockedNotice = (name) => (name ? `${isolated(name)} bloqueado` : 'Persona bloqueada');

/** The notice after unblocking someone. */
export const unblockedNotice = (name) => (name ? `${isolated(name)} desbloqueado` : 'Persona desbloqueada');

/** The notice after marking a chat verified or taking the mark away. */
export const verifiedNotice = (verified, name) => (!verified ? 'Verificación quitada' : name ? `${isolated(name)} verificado ✓` : 'Verificado ✓');

/**
 * "Reload soon": an action run once `quietMs` have passed since the last request, but never
 * more than `maxMs` after the first request of the burst.
 */
export function createSoonTimer(action, { quietMs = 400, maxMs = 2000, clock = systemClock } = {}) {
  let timer = null;
  let firstAt = 0;
  const fire = () => {
    timer = null;
    action();
  };
  return {
    request() {
      const now = clock.now();
      if (timer === null) firstAt = now;
      else clock.clearTimeout(timer);
      timer = clock.setTimeout(fire, Math.min(now + quietMs, firstAt + maxMs) - now);
    },
    stop() {
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
    },
  };
}
