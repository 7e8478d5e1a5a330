// What the chat-link dialogs decide without touching the page: the program's link, preview, QR
// and safety-number answers made whole, a chat link found in pasted text, which link made
// earlier is given again, how the list of links handed out tells each apart and whether it
// still works, the five groups of a safety number, and the dialogs' sentences.
import { isolated } from './isolated_name.js';

const text = (value) => (typeof value === 'string' ? value : '');
const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const word = (value, words, fallback) => (words.includes(value) ? value : fallback);
const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

export const CHAT_LINK_PREFIX = 'corvetail://chat/';
const LINK_KINDS = ['single', 'permanent'];
const PREVIEW_REASONS = ['', 'expired', 'bad_signature', 'bad_format', 'self'];
// A cached link is shown again only while it stays usable at least this long.
const LINK_REUSE_MARGIN_S = 60;

const names = (list) => (Array.isArray(list) ? list.filter((name) => typeof name === 'string' && name !== '') : []);

/** One of the user's own links; its `url` empty when the answer held none. */
export function normaliseOwnLink(raw) {
  const record = isRecord(raw) ? raw : {};
  return {
    url: text(record.url),
    kind: word(record.kind, LINK_KINDS, 'single'),
    created_at: number(record.created_at),
    expires_at: number(record.expires_at),
    used: record.used === true,
    used_by: names(record.used_by),
    asked_by: names(record.asked_by),
    given: record.given === true,
  };
}

/** What a link says about its owner; an invalid link without a reason is "bad_format". */
export function normaliseLinkPreview(raw) {
  const record = isRecord(raw) ? raw : {};
  const valid = record.valid === true;
  const reason = word(record.reason, PREVIEW_REASONS, '');
  return {
    valid,
    reason: valid ? reason : reason || 'bad_format',
    peer_id: text(record.peer_id),
    name: text(record.name),
    kind: word(record.kind, LINK_KINDS, ''),
    expires_at: number(record.expires_at),
    existing_chat_id: text(record.existing_chat_id),
  };
}

/** A QR code to draw, or null when the answer holds none (no modules or no path). */
export function normaliseQr(raw) {
  const record = isRecord(raw) ? raw : {};
  const size = number(record.size);
  const path = text(record.path);
  return size > 0 && path !== '' ? { size, path } : null;
}

/**
 * The five groups of five digits of a safety number, from a list of texts or one text: five runs
 * of digits are padded with zeros to five each, 25 digits in one piece are cut into five; anything
 * else gives no groups.
 */
export function safetyGroups(groups) {
  const joined = Array.isArray(groups) ? groups.filter((group) => typeof group === 'string').join(' ') : text(groups);
  const runs = joined.match(/\d+/g) ?? [];
  if (runs.length === 1 && runs[0].length === 25) return runs[0].match(/\d{5}/g);
  if (runs.length === 5 && runs.every((run) => run.length <= 5)) return runs.map((run) => run.padStart(5, '0'));
  return [];
}

const LINK_END = /[\s"'<>]/u;
const TRAILING_PUNCTUATION = /[.,;:!?)\]}»”’]+$/u;

/** The first chat link in a text (any letter case), without the punctuation that closes a sentence; '' when none. */
export function findChatLink(pasted) {
  const source = text(pasted);
  const at = source.toLowerCase().indexOf(CHAT_LINK_PREFIX);
  if (at < 0) return '';
  let end = at + CHAT_LINK_PREFIX.length;
  while (end < source.length && !LINK_END.test(source[end])) end += 1;
  const link = source.slice(at, end).replace(TRAILING_PUNCTUATION, '');
  return link.length > CHAT_LINK_PREFIX.length ? link : '';
}

const lastsAMinuteMore = (link, nowS) => link.expires_at === 0 || link.expires_at > nowS + LINK_REUSE_MARGIN_S;

/**
 * Whether `link` may be handed to the next person at `nowS`: unused and lasting more than a
 * minute more; a single-use link also only while nobody asked through it and the user has not
 * given it yet (copied or shared it): it is for one person, so the next one gets another. A
 * single-use link shown and not given stays the one to give, in every opening and on every
 * device of the account (they list the same links), rather than a new one each time the dialog
 * opens: those would pile up as links nobody was given.
 */
export const linkFit = (link, nowS) =>
  !link.used && lastsAMinuteMore(link, nowS) && !(link.kind === 'single' && (link.asked_by.length > 0 || link.given));

/** Whether a link held by the page, with its QR code, may be shown again at `nowS`. */
export const linkReusable = (held, nowS) => Boolean(held?.link && held.qr) && linkFit(held.link, nowS);

/** The link of `mine` (newest first) to give again as the one of `kind`: the newest fit one, or null. */
export const standingLink = (mine, kind, nowS) => mine.find((link) => link.kind === kind && linkFit(link, nowS)) ?? null;

/** Whether someone can still ask through a link handed out (revoked ones are not listed). */
export const linkWorks = (link, nowS) => !(link.kind === 'single' && link.used) && (link.expires_at === 0 || link.expires_at > nowS);

const LINK_TAIL_LENGTH = 8;

/** The end of a link, which tells two links apart at a glance ("…" and its last 8 characters). */
export const linkTail = (url) => `…${text(url).slice(-LINK_TAIL_LENGTH)}`;

/** What became of a link handed out, as its row in the list says it. */
export function linkFate(link, nowS) {
  const users = link.used_by.map(isolated).join(', ');
  if (link.kind === 'single' && link.used) return users ? `usado por ${users}` : 'ya usado';
  if (!linkWorks(link, nowS)) return 'caducado';
  if (link.kind === 'single' && link.asked_by.length > 0) return `pedido por ${link.asked_by.map(isolated).join(', ')}`;
  if (users) return `vale · usado por ${users}`;
  if (link.kind === 'single') return link.given ? 'dado · aún sin usar' : 'sin usar';
  return 'vale';
}

export const LINK_TEXTS = {
  notPrepared: 'No se pudo preparar tu enlace. Inténtalo de nuevo.',
  copied: 'Enlace copiado',
  notCopied: 'No se pudo copiar el enlace.',
  fresh: 'Enlace nuevo creado',
  renewed: 'Enlace renovado: el anterior ya no vale',
  notRenewed: 'No se pudo renovar el enlace. Inténtalo de nuevo.',
  revoked: 'Enlace revocado: ya nadie puede pedirte chat con él',
  notRevoked: 'No se pudo revocar el enlace. Inténtalo de nuevo.',
  shareTitle: 'Chatea conmigo en Corvetail',
  notALink: 'Eso no es un enlace de chat de Corvetail.',
  noneCopied: 'No hay ningún enlace de chat copiado.',
  notAChatCode: 'Ese código no es de un chat de Corvetail.',
  noCodeInImage: 'No se encuentra ningún código QR en esa imagen.',
  imageUnreadable: 'No se pudo abrir esa imagen.',
  notChecked: 'No se pudo comprobar el enlace. Inténtalo de nuevo.',
  noSafetyNumber: 'No se pudo calcular el código de seguridad.',
  notVerified: 'No se pudo guardar la verificación. Inténtalo de nuevo.',
};

/** Why a link cannot be used, in the review dialog. */
export function previewProblem(reason) {
  if (reason === 'expired') return 'Este enlace ha caducado. Pídele uno nuevo.';
  if (reason === 'self') return 'Ese es tu propio enlace de chat.';
  return 'Este enlace no es válido.';
}

/** Why the inbox was not renewed: the program's own sentence, or the general one when it gave none. */
export const renewalProblem = (failure) => (typeof failure === 'string' && failure.trim() !== '' ? failure.trim() : LINK_TEXTS.notRenewed);
