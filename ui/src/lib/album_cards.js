// Album cards, live albums and proposals as plain data: what a card shows, which proposals
// count, how a live pointer's answer changes the open gallery, and the sentences the gallery
// shows. The screens call these and keep the state; nothing here talks to the program.
import { counted } from './spanish_numbers.js';

export const ALBUM_CARD = 'application/x-corvetail-album';
export const ALBUM_PROPOSAL = 'application/x-corvetail-album-proposal';
/** An answer younger than this is used again instead of asking the relays. */
export const POINTER_FRESH_MS = 60_000;
/** After an unreachable pointer: asked again this often, this many more times. */
export const POINTER_RETRY_MS = 5_000;
export const POINTER_RETRIES = 6;
/** While a live album's gallery stays open, its author's pointer is asked again this often. */
export const POINTER_FOLLOW_MS = 15_000;

const SHOWN = ['image/', 'video/', 'audio/'];

function parsed(text) {
  try {
    const value = JSON.parse(text ?? '');
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

/**
 * The card of an album message: its name, the media files it shows (documents are not shown)
 * and, for a live album, {pubkey, d, ver}. Null for a message that is not a card.
 */
export function cardOf(message) {
  if (message?.media_type !== ALBUM_CARD) return null;
  const content = parsed(message.text);
  if (!content || !Array.isArray(content.files)) return null;
  const files = content.files
    .filter((file) => file && typeof file.cid === 'string' && file.cid)
    .map((file) => ({
      cid: file.cid,
      mime_type: file.mime ?? file.mime_type ?? '',
      filename: file.filename ?? '',
      size: file.size ?? 0,
      thumb_b64: file.thumb_b64 ?? '',
    }))
    .filter((file) => SHOWN.some((prefix) => file.mime_type.startsWith(prefix)));
  const manifest = content.manifest;
  const live = manifest && typeof manifest.pubkey === 'string' && typeof manifest.d === 'string'
    ? { pubkey: manifest.pubkey, d: manifest.d, ver: manifest.ver ?? 0 }
    : null;
  return { name: content.name ?? message.media_filename ?? 'Álbum', files, live };
}

/**
 * A file of a card or a proposal as a media item of its message: the message's sender, time and
 * group, none of the facts of the message's own media (whether it is here, its thumbnail).
 */
export const fileItem = (message, file) => ({
  group_id: message.group_id,
  sender_name: message.sender_name,
  sender_peer_id: message.sender_peer_id,
  timestamp: message.timestamp,
  time_str: message.time_str,
  is_own: message.is_own,
  id: `${message.id}:${file.cid}`,
  media_cid: file.cid,
  media_type: file.mime_type,
  media_filename: file.filename,
  media_size: file.size,
  thumb_data_b64: file.thumb_b64 ?? '',
  text: '',
});

/**
 * The items with the thumbnail and stream facts `get_media_thumb_info` answered for them (each
 * answer names its content id); an inline thumbnail an item already carries is kept.
 */
export function withThumbInfo(items, infos) {
  const byCid = new Map((Array.isArray(infos) ? infos : []).map((info) => [info?.cid, info]));
  return items.map((item) => {
    const info = byCid.get(item.media_cid);
    if (!info) return item;
    return { ...item, ...info, thumb_data_b64: item.thumb_data_b64 || info.thumb_data_b64 || '' };
  });
}

/**
 * Whether the item has a thumbnail to show: inline, as its own object, or made from the media
 * here. A proposed file no message of ours carries has none: its object, even fetched, is sealed
 * by a key only the proposer holds until the proposal is accepted.
 */
export const hasThumbnail = (item) => Boolean(item.thumb_data_b64 || item.thumb_cid || item.media_on_disk);

/** A proposal's files split into those shown as pictures and those named only. */
export function proposalTiles(proposal, infos) {
  const filled = withThumbInfo(proposal.items, infos);
  return { shown: filled.filter(hasThumbnail), unseen: filled.filter((item) => !hasThumbnail(item)) };
}

/** The key of a live album in the pointer cache. */
export const liveKey = (live) => `${live.pubkey}:${live.d}`;

/**
 * A proposal message read: {id, pubkey, d, files (each cid once), items (the files as media
 * items of the message), proposer, proposerPeer}, or
 * null unless it names both parts of the album's address and at least one file.
 */
export function proposalOf(message) {
  if (message?.media_type !== ALBUM_PROPOSAL) return null;
  const content = parsed(message.text);
  const manifest = content?.manifest;
  if (!manifest || typeof manifest.pubkey !== 'string' || !manifest.pubkey) return null;
  if (typeof manifest.d !== 'string' || !manifest.d) return null;
  const seen = new Set();
  const files = [];
  for (const file of Array.isArray(content.files) ? content.files : []) {
    if (!file || typeof file.cid !== 'string' || !file.cid || seen.has(file.cid)) continue;
    seen.add(file.cid);
    files.push({ cid: file.cid, filename: file.filename ?? '', mime_type: file.mime ?? '', size: file.size ?? 0 });
  }
  if (files.length === 0) return null;
  return {
    id: message.id,
    pubkey: manifest.pubkey,
    d: manifest.d,
    files,
    items: files.map((file) => fileItem(message, file)),
    proposer: message.sender_name || 'Alguien',
    proposerPeer: message.sender_peer_id ?? '',
  };
}

/** The proposals of one live album among the loaded messages, oldest first. */
export function proposalsFor(messages, live) {
  return messages.map(proposalOf).filter((p) => p && p.pubkey === live.pubkey && p.d === live.d);
}

/** "accepted" when every file is in the album, else "discarded" when discarded, else "pending". */
export function proposalState(proposal, albumCids, discarded) {
  if (proposal.files.every((file) => albumCids.has(file.cid))) return 'accepted';
  return discarded.has(proposal.id) ? 'discarded' : 'pending';
}

/** The owner's badge: proposals not yet discarded. */
export const proposalBadge = (proposals, discarded) => proposals.filter((p) => !discarded.has(p.id)).length;

/** The badge as the owner's card shows it; empty when nothing waits. */
export const badgeText = (count) => (count > 0 ? counted(count, 'propuesta', 'propuestas') : '');

/** How long the proposals stay marked when their gallery was opened from one. */
export const PROPOSAL_FLASH_MS = 1400;

/**
 * The mark drawn on the proposals of a gallery opened from one: `start` marks them now and
 * unmarks them PROPOSAL_FLASH_MS later (a start meanwhile counts the time again), `stop`
 * unmarks them at once (the gallery closing). `mark` receives true or false.
 */
export function proposalFlash(mark, timers = globalThis) {
  let timer = null;
  const stop = () => {
    timers.clearTimeout(timer);
    timer = null;
    mark(false);
  };
  return {
    start() {
      timers.clearTimeout(timer);
      mark(true);
      timer = timers.setTimeout(stop, PROPOSAL_FLASH_MS);
    },
    stop,
  };
}

/** The cached answer when it is young enough (never for a retry). */
export function cachedPointer(cache, key, now, retry) {
  const entry = cache.get(key);
  if (retry || !entry || now - entry.at >= POINTER_FRESH_MS) return undefined;
  return entry.answer;
}

/**
 * What an answer of `fetch_live_album` does to the gallery's live state {pubkey, d, ver, ts,
 * status, shown}: {live, manifest (the newer one to show, or null), retry (ask again)}.
 * `shown` is the version whose files the gallery shows (the card's until a newer manifest
 * came, `ver` when missing): a newer version learnt without its manifest is asked again, and
 * the answer that brings the manifest must still count as newer than what is shown.
 */
export function applyPointer(live, answer) {
  if (!answer?.pointer) return { live: { ...live, status: 'stale' }, manifest: null, retry: true };
  const { pointer } = answer;
  if (pointer.closed) return { live: { ...live, status: 'closed' }, manifest: null, retry: false };
  const shown = live.shown ?? live.ver;
  if (!(pointer.ver > shown)) return { live, manifest: null, retry: false };
  const next = { ...live, ver: pointer.ver, ts: pointer.ts };
  if (answer.manifest) return { live: { ...next, shown: pointer.ver, status: 'fresh' }, manifest: answer.manifest, retry: false };
  return { live: { ...next, shown, status: 'embedded' }, manifest: null, retry: true };
}

/**
 * When an open live gallery asks its pointer next, after an answer that `applyPointer` read as
 * `moved`: {delay, retriesLeft}, or null once the author closed the album. An answer to ask
 * again (none came, or a newer version without its manifest yet) is asked every
 * POINTER_RETRY_MS while `retriesLeft` lasts; any other answer refills them. Otherwise the
 * gallery keeps following its author every POINTER_FOLLOW_MS, so an open card moves to the
 * author's next version without being opened again.
 */
export function nextPointerAsk(moved, retriesLeft) {
  if (moved.live.status === 'closed') return null;
  if (!moved.retry) return { delay: POINTER_FOLLOW_MS, retriesLeft: POINTER_RETRIES };
  if (retriesLeft > 0) return { delay: POINTER_RETRY_MS, retriesLeft: retriesLeft - 1 };
  return { delay: POINTER_FOLLOW_MS, retriesLeft: 0 };
}

/** The gallery's items from a newer manifest: its files, with their thumbnails. */
export const manifestItems = (manifest) =>
  manifest.files
    .filter((file) => SHOWN.some((prefix) => (file.mime_type ?? '').startsWith(prefix)))
    .map((file) => ({ ...file, thumb_b64: file.thumb_b64 ?? '' }));

/** The notice after sending an album to `count` groups. */
export function sentNotice(count, live) {
  return `Album ${live ? 'vivo ' : ''}enviado a ${counted(count, 'grupo', 'grupos')}`;
}

/** The failure shown in the group picker. */
export const sendFailure = (error, live) => (live ? `No se pudo publicar el álbum vivo: ${error}` : String(error));

/** Said under a failed live sending, beside the button that sends the album plain instead. */
export const PLAIN_OFFER = 'Puedes enviarlo como álbum normal: llegará con los archivos de ahora, sin los cambios que hagas después.';

/** The album's public link on the first Nerve node. */
export function publicLink(nerveUrl, cid) {
  const base = nerveUrl.replace(/\/+$/, '');
  return `${base.startsWith('http') ? base : `http://${base}`}/s/${cid}`;
}

export const savedNotice = (name) => `Álbum «${name}» guardado en el baúl`;
export const retiredNotice = (name) =>
  `«${name}» fue cerrado por su autor — tu copia seguida se retiró (los archivos quedan en Recientes)`;
export const nestedNotice = (name, parentId) =>
  parentId ? `«${name}» ahora vive dentro de su nuevo álbum` : `«${name}» sacado a la raíz`;

/** The album's vault id when a vault album follows this live album. */
export function followingAlbum(albums, live) {
  return albums.find((album) => album.live_pubkey === live.pubkey && album.live_d === live.d)?.id ?? '';
}

/** The arguments of `import_album`: a live card is matched by its address, not by the message. */
export function importArgs(message, card) {
  const args = { albumJson: message.text, originGroupId: message.group_id };
  return card.live ? args : { ...args, msgId: message.id };
}

/** The open group's media a follower can propose, each content id once, in the order given. */
export function pickableMedia(list) {
  const seen = new Set();
  return (Array.isArray(list) ? list : []).filter(
    (item) => item?.media_cid && !seen.has(item.media_cid) && seen.add(item.media_cid),
  );
}

/** The files of `send_album_proposal` from the chosen group media. */
export const proposalFiles = (items) =>
  items.map((item) => ({
    cid: item.media_cid,
    filename: item.media_filename ?? '',
    mime_type: item.media_type ?? '',
    size: item.media_size ?? 0,
  }));
