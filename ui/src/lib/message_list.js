// The open group's message list as plain data: merging pages and events into one ascending list,
// folding it into display items, the sync-state rule, and the words of the like button and the
// report dialog.
import { counted } from './spanish_numbers.js';

const ALBUM_PROPOSAL = 'application/x-corvetail-album-proposal';
const GRID_LIMIT = 12;

// Timestamps have whole seconds, so a second has an order of its own, the program's too
// (core/store/display_order.hpp): ids that carry their writer's order (time-ordered UUIDs,
// milliseconds then a counter; compared lower-cased) by that order, when the id's time falls
// within the message's own second (a writer claims no more with it than with its timestamp);
// after them the other messages in the order they came in (the program's pages come in the order
// it lists them, live ones as they arrive). The sort is stable, so only time and the writer's
// order move a message.
const WRITER_ORDERED = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const NO_WRITER_ORDER = '~';

function writerOrder(id, second) {
  if (typeof id !== 'string' || !WRITER_ORDERED.test(id)) return NO_WRITER_ORDER;
  const unixMs = Number.parseInt(id.slice(0, 8) + id.slice(9, 13), 16);
  return Math.floor(unixMs / 1000) === second ? id.toLowerCase() : NO_WRITER_ORDER;
}

function inShownOrder(messages) {
  const keyed = messages.map((message) => {
    const second = message.timestamp ?? 0;
    return { message, second, writer: writerOrder(message.id, second) };
  });
  keyed.sort((a, b) => a.second - b.second || (a.writer < b.writer ? -1 : a.writer > b.writer ? 1 : 0));
  return keyed.map(({ message }) => message);
}

/**
 * The list with every message of `page` whose id is new added, in the order above. Within a
 * second, new messages without a writer's order go after those listed without one, or before
 * them for a page of `older` messages. The ids of `withdrawn` never come in: a page read before a withdrawal
 * reached the store can still hold the message.
 */
export function mergeMessages(list, page, { older = false, withdrawn = null } = {}) {
  const known = new Set(list.map((message) => message.id));
  const fresh = (page ?? []).filter(
    (message) => message && !known.has(message.id) && !withdrawn?.has(message.id) && known.add(message.id),
  );
  if (fresh.length === 0) return { list, added: 0 };
  return { list: inShownOrder(older ? [...fresh, ...list] : [...list, ...fresh]), added: fresh.length };
}

/**
 * What the program holds of the span `list` shows, from its oldest message on, read as pages:
 * `newest(limit)` is the newest page, `before(message, limit)` the page before a message, each
 * oldest first as the program lists them. A catch-up can save rows below the newest page of a list
 * (a member's page fills a hole after newer texts came live), and the newest page alone would
 * never bring them: so the read goes down until it reaches the list's oldest message, or an
 * earlier second (that message withdrawn since: its own second comes whole, as the place of the
 * rest of it is not known), or the oldest the program holds. Rows older than the list's oldest
 * are left out unless the newest page holds them, as it does for a list shorter than a page (a
 * member's page brought the first text of a group just opened after the next ones came live):
 * the others show when the person scrolls back to them, as any older page does, and never move
 * the list under the reader. An empty list reads the newest page.
 */
export async function readShownSpan(list, { newest, before, page = 50 }) {
  const oldest = list[0];
  if (!oldest) return (await newest(page)) ?? [];
  let limit = list.length + page;
  let got = (await newest(limit)) ?? [];
  let read = got;
  const kept = (keep) => read.filter((message, at) => at >= read.length - page || keep(message, at));
  for (;;) {
    const reached = read.findIndex((message) => message.id === oldest.id);
    if (reached >= 0) return kept((message, at) => at >= reached);
    // A short page is the oldest the program holds; a page that brings nothing new ends the read too.
    if (got.length < limit || read[0].timestamp < oldest.timestamp) {
      return kept((message) => (message.timestamp ?? 0) >= oldest.timestamp);
    }
    const covered = new Set(read.map((message) => message.id));
    limit = list.filter((message) => !covered.has(message.id)).length + page;
    got = ((await before(read[0], limit)) ?? []).filter((message) => !covered.has(message.id));
    read = [...got, ...read];
  }
}

const isMediaOnly = (message) => Boolean(message.media_cid) && !(message.text ?? '').trim();

// An item stays the same object while its messages do, so that a list grown by a batch of live
// messages repaints only the new items, not every one.
const singles = new WeakMap();
const grids = new WeakMap();

function singleItem(message) {
  let item = singles.get(message);
  if (!item) singles.set(message, (item = { kind: 'message', message }));
  return item;
}

function gridItem(messages) {
  const held = grids.get(messages[0]);
  if (held && held.messages.length === messages.length && held.messages.every((message, at) => message === messages[at])) return held;
  const item = { kind: 'grid', messages };
  grids.set(messages[0], item);
  return item;
}

/**
 * Display items: {kind: 'message', message} or {kind: 'grid', messages}. Consecutive media-only
 * messages of one sender and one timestamp share a grid of up to 12; album proposals are hidden.
 */
export function displayItems(messages) {
  const runs = [];
  const seen = new Set();
  for (const message of messages) {
    if (seen.has(message.id) || message.media_type === ALBUM_PROPOSAL) continue;
    seen.add(message.id);
    const last = runs.at(-1);
    if (isMediaOnly(message)) {
      const head = last?.grid ? last.messages[0] : null;
      if (head && head.sender_peer_id === message.sender_peer_id && head.timestamp === message.timestamp && last.messages.length < GRID_LIMIT) {
        last.messages.push(message);
      } else {
        runs.push({ grid: true, messages: [message] });
      }
    } else {
      runs.push({ grid: false, messages: [message] });
    }
  }
  return runs.map((run) => (run.grid && run.messages.length > 1 ? gridItem(run.messages) : singleItem(run.messages[0])));
}

/** The held sync state after a new record arrives for `openGroupId`. */
export function nextSyncState(held, record, openGroupId) {
  if (!record || record.group_id !== openGroupId) return held;
  if (held && held.group_id === openGroupId && (record.rev ?? 0) < (held.rev ?? 0)) return held;
  return record;
}

export const fillRunning = (sync) => sync?.filling === true && sync?.state !== 'unreachable';

/**
 * What the list shows when it is not showing messages: "none" once the program's sync state
 * (`sync`) says the members it met answered and nobody wrote, "syncing" until then.
 */
export function listState({ count, loading, pendingChat, sync = null }) {
  if (count > 0) return 'messages';
  if (loading) return 'loading';
  if (pendingChat) return 'empty';
  const answeredEmpty = sync?.state === 'empty' || (sync?.state === 'synced' && Number(sync.messages) === 0);
  return answeredEmpty && !fillRunning(sync) ? 'none' : 'syncing';
}

/** What the list of a conversation nobody wrote in says. */
export const emptyListText = ({ chat = false } = {}) => `Todavía no hay mensajes en este ${chat ? 'chat' : 'grupo'}.`;

const LINK = /https?:\/\/\S+/;
const PHONE = /(?:\+?\d{1,3}[ .-])?\d{2,4}[ .-]\d{3,4}[ .-]\d{3,4}/;
const PARTS = new RegExp(`(${LINK.source})|(${PHONE.source})`, 'g');

/** The text cut into {kind: 'text' | 'link' | 'phone', value} parts. */
export function splitText(text) {
  const parts = [];
  let at = 0;
  for (const match of String(text ?? '').matchAll(PARTS)) {
    if (match.index > at) parts.push({ kind: 'text', value: text.slice(at, match.index) });
    parts.push({ kind: match[1] ? 'link' : 'phone', value: match[0] });
    at = match.index + match[0].length;
  }
  if (at < String(text ?? '').length) parts.push({ kind: 'text', value: text.slice(at) });
  return parts;
}

/** Only http and https addresses are ever handed to the system to open. */
export function openableLink(value) {
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

// The like button's words: how many people liked the message, once someone has (the weighted
// sum beside it is each program's own reckoning of reputations, not a count).
export function likeLabel(mark) {
  const count = mark?.like_count ?? 0;
  return count > 0 ? `♥ ${count}` : '♥';
}

export function reportTitle(message) {
  const type = message?.media_type ?? '';
  const text = message?.text ?? '';
  if (type.startsWith('video')) return 'Reportar video';
  if (type.startsWith('image')) return 'Reportar foto';
  if (LINK.test(text) || text.includes('www.')) return 'Reportar enlace';
  if (PHONE.test(text)) return 'Reportar número de teléfono';
  return 'Reportar mensaje';
}

export const SEVERITIES = [
  {
    label: 'Leve',
    holdMs: 500,
    confirm: false,
    reasons: [
      ['off-topic', 'Contenido no relacionado con el grupo'],
      ['spam', 'Spam / Publicidad Irrelevante'],
      ['harassment', 'Acoso / Amenazas'],
      ['other', 'Otros'],
    ],
  },
  {
    label: 'Moderado',
    holdMs: 1500,
    confirm: true,
    reasons: [
      ['scam', 'Estafa'],
      ['illegal', 'Actividades ilegales'],
      ['doxxing', 'Compartir información personal de otras personas reales'],
    ],
  },
  {
    label: 'Altamente Grave',
    holdMs: 3000,
    confirm: true,
    reasons: [
      ['csam', 'Material de abuso infantil (CSAM)'],
      ['terrorism', 'Terrorismo / Violencia extrema'],
    ],
  },
];

const MIME_BY_EXTENSION = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  mp4: 'video/mp4',
  m4v: 'video/x-m4v',
  webm: 'video/webm',
  mov: 'video/quicktime',
  avi: 'video/x-msvideo',
  mkv: 'video/x-matroska',
  flv: 'video/x-flv',
  wmv: 'video/x-ms-wmv',
  '3gp': 'video/3gpp',
  ogv: 'video/ogg',
};

export const MEDIA_EXTENSIONS = Object.keys(MIME_BY_EXTENSION);

const extensionOf = (path) => (/\.([^./\\]+)$/.exec(String(path)) ?? [])[1]?.toLowerCase() ?? '';

export const mimeTypeFor = (path) => MIME_BY_EXTENSION[extensionOf(path)] ?? 'application/octet-stream';

export const isSendableMedia = (path) => Object.hasOwn(MIME_BY_EXTENSION, extensionOf(path));

/** The files a send failed on, each with the program's reason; null when none failed. */
export function sendFailureSummary(failures) {
  if (failures.length === 0) return null;
  return `Error enviando ${failures.length} archivo(s): ${failures.map(({ name, error }) => `${name} (${error})`).join(', ')}`;
}

/** Why picked or dropped files were left out of a send; null when none was. */
export function refusedFilesText(names) {
  if (names.length === 0) return null;
  const rule = `solo se pueden enviar fotos y vídeos (${MEDIA_EXTENSIONS.join(', ')})`;
  if (names.length === 1) return `«${names[0]}» no se envió: ${rule}.`;
  return `${counted(names.length, 'archivo', 'archivos')} no se enviaron (${names.map((name) => `«${name}»`).join(', ')}): ${rule}.`;
}
