// The Baúl's own logic, kept apart from its screen so that it can be tested alone: what a page
// of files asks the program for and when the list's next one is due (the paging rule itself is
// vault_paging.js), how albums nest and what putting files into one sends, what the page stores,
// the selection box, the events it follows, and the sentences the screen shows.
import { thumbnailAddress } from './media_addresses.js';
import { MEDIA_EXTENSIONS } from './message_list.js';
import { createRefresher, systemClock } from './refresher.js';
import { counted, decimal } from './spanish_numbers.js';
import { PAGE_SIZE, endWithin } from './vault_paging.js';

export const SEARCH_DELAY_MS = 250;
/** The list's next page is asked once its end is this close. */
export const NEAR_BOTTOM_PX = 1500;
/** An "account-changed" that names the vault reloads it this long after. */
export const VAULT_CHANGE_DELAY_MS = 400;

export const SORTS = [
  { value: 'recent', label: 'Más recientes' },
  { value: 'old', label: 'Más antiguos' },
  { value: 'size', label: 'Mayor tamaño' },
  { value: 'name', label: 'Nombre' },
];

/** The stored sort, "recent" when none or an unknown one is stored. */
export function storedSort(storage) {
  const value = storage?.getItem?.('vault-sort');
  return SORTS.some((sort) => sort.value === value) ? value : 'recent';
}

/** The stored view: "list", else the grid. */
export const storedView = (storage) => (storage?.getItem?.('vault-view') === 'list' ? 'list' : 'grid');

/** Whether the user hid the recent view's explanation card. */
export const introHidden = (storage) => storage?.getItem?.('vault-intro-hidden') === '1';

/** The filter arguments of a place; every filter that does not apply is an empty text. */
export function placeFilter(place, search) {
  return {
    kind: place.type === 'kind' ? `${place.kind}/` : '',
    albumId: place.type === 'album' ? place.albumId : '',
    groupId: place.type === 'group' ? place.groupId : '',
    search: search.trim(),
  };
}

/** The arguments of `get_shared_files` for the page that starts at `offset`. */
export function pageArgs(place, search, sort, offset) {
  return { limit: PAGE_SIZE, offset, ...placeFilter(place, search), sort: sort === 'recent' ? '' : sort };
}

export const samePlace = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/** Whether the vault's list lies within NEAR_BOTTOM_PX of its end. */
export const nearBottom = (list) => endWithin(list, NEAR_BOTTOM_PX);

/** `action` run `ms` after the last call of a burst, with that call's arguments. */
export function debounced(action, ms, clock = systemClock) {
  let timer = null;
  const call = (...args) => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = clock.setTimeout(() => {
      timer = null;
      action(...args);
    }, ms);
  };
  call.cancel = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
  return call;
}

/** Albums as a tree: top-level albums (and those whose parent is gone) in the order given. */
export function albumTree(albums) {
  const ids = new Set(albums.map((album) => album.id));
  const children = new Map();
  for (const album of albums) {
    const parent = album.parent_id && ids.has(album.parent_id) ? album.parent_id : '';
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(album);
  }
  // A stored cycle would leave its albums without a root: they are shown at the top instead.
  const placed = new Set();
  const node = (album, depth) => {
    placed.add(album.id);
    return {
      album,
      depth,
      children: (children.get(album.id) ?? []).filter((child) => !placed.has(child.id)).map((child) => node(child, depth + 1)),
    };
  };
  const roots = (children.get('') ?? []).map((album) => node(album, 0));
  for (const album of albums) if (!placed.has(album.id)) roots.push(node(album, 0));
  return roots;
}

/** The tree flattened in display order, each entry with its depth. */
export function flattenTree(tree) {
  const out = [];
  const walk = (nodes) => {
    for (const entry of nodes) {
      out.push({ album: entry.album, depth: entry.depth });
      walk(entry.children);
    }
  };
  walk(tree);
  return out;
}

/** Whether `moving` may go inside `target`: not into itself, its own branch or a followed album. */
export const canNest = (albums, moving, target) =>
  target.id !== moving.id && target.live_kind !== 'foreign' && !isBelow(albums, moving.id, target.id);

/**
 * The commands that put files into an album, in their order: each file added to an own album in
 * turn; for a followed album, one proposal of them all to its author (nothing is added directly).
 */
export function albumPuts(album, cids) {
  if (album.live_kind === 'foreign') return [{ name: 'propose_album_addition', args: { albumId: album.id, cids } }];
  return cids.map((cid) => ({ name: 'add_file_to_album', args: { cid, albumId: album.id } }));
}

/** The arguments of the batch fetches that download an album: one per loaded file. */
export const albumFetches = (files) =>
  files.map((file) => ({ cid: file.cid, groupId: '', author: file.sender_peer_id ?? '', origin: 'batch' }));

/** Whether `candidate` lies below `albumId` (so `albumId` cannot be moved into it). */
export function isBelow(albums, albumId, candidate) {
  const parents = new Map(albums.map((album) => [album.id, album.parent_id ?? '']));
  let current = candidate;
  for (let steps = 0; current && steps <= albums.length; steps += 1) {
    if (current === albumId) return true;
    current = parents.get(current) ?? '';
  }
  return false;
}

/**
 * An upload that went: copied to the network's storage nodes when one is known, else kept here
 * alone until one comes ("1 archivo subido a Recientes · solo en este equipo hasta que haya un
 * nodo de respaldo").
 */
export function uploadedNotice(count, destination, nodesKnown = true) {
  const where = nodesKnown ? 'replicando en la red…' : 'solo en este equipo hasta que haya un nodo de respaldo';
  return `${counted(count, 'archivo subido', 'archivos subidos')} a ${destination} · ${where}`;
}

export function uploadingNotice(count) {
  return `Subiendo ${counted(count, 'archivo', 'archivos')}…`;
}

/** A failed upload, from the dialog or a drop: with the program's reason, so the person knows what to do. */
export const uploadFailure = (failure) => `Error al subir: ${failure}`;

/** The file dialog of an upload. */
export const UPLOAD_DIALOG = { multiple: true, title: 'Subir al baúl', filters: [{ name: 'Archivos', extensions: MEDIA_EXTENSIONS }] };

/** The browser's picker takes the same kinds. */
export const UPLOAD_ACCEPT = MEDIA_EXTENSIONS.map((extension) => `.${extension}`).join(',');

/** A file's name from its path, whichever the separator. */
export const baseName = (path) => String(path).split(/[\\/]/).pop();

export const downloadNotice = (count) => `Descargando ${counted(count, 'archivo', 'archivos')}…`;

/** A followed album its author closed, seen from the vault's own album view. */
export const followedRetiredNotice = (name) => `«${name}» fue cerrado por su autor — copia retirada (tus archivos quedan en Recientes)`;

/**
 * What a `sync_live_album` answer means for the vault: 'retired' (the copy is gone), 'reload'
 * (the author's version is above the album's) or 'same'.
 */
export function syncOutcome(synced, album) {
  if (synced?.retired) return 'retired';
  return (synced?.pointer?.ver ?? 0) > (album?.live_ver ?? 0) ? 'reload' : 'same';
}

export function dropLabel(count, album) {
  return album.live_kind === 'foreign' ? `Proponer ${count} a «${album.name}»` : `Suelta para añadir ${count} a «${album.name}»`;
}

export function nestLabel(moving, target) {
  return target.live_kind === 'foreign'
    ? `«${target.name}» sigue a su autor — no se anida`
    : `Suelta para meter «${moving.name}» dentro de «${target.name}»`;
}

/** The title of a place, for the header and the back button. */
export function placeTitle(place, albums) {
  if (place.type === 'kind') return place.kind === 'image' ? 'Fotos' : 'Vídeos';
  if (place.type === 'album') return albums.find((album) => album.id === place.albumId)?.name ?? 'Álbum';
  if (place.type === 'group') return place.groupName ?? 'Grupo';
  if (place.type === 'albums') return 'Álbumes';
  return 'Recientes';
}

/** A group of the vault's counts by its name; one the store does not name, by its id's start. */
export const groupName = (entry) => entry?.group_name || `Grupo ${String(entry?.group_id ?? '').slice(0, 8)}`;

/** The place of one group of `get_media_group_counts`, carrying its name for the titles. */
export const groupPlace = (entry) => ({ type: 'group', groupId: entry.group_id, groupName: groupName(entry) });

/**
 * Where an album opened now was opened from: the place shown, or, from inside another album,
 * where that one was opened from (going back leaves the albums, not one of them).
 */
export const originOf = (place) => (place.type === 'album' ? (place.from ?? { type: 'recent' }) : place);

/** The place of an album opened from `place`. */
export const albumPlace = (albumId, place) => ({ type: 'album', albumId, from: originOf(place) });

/** The back button: in an album, back to where it was opened from; elsewhere, out of the vault. */
export const backLabel = (place) => (place.type === 'album' ? `Volver a ${placeTitle(originOf(place), [])}` : 'Salir del baúl');

export const capturedNotice = (name) => `Captura guardada: «${name}» es ahora tuya (dejas de seguir al autor)`;

export function formatSize(bytes) {
  if (!(bytes > 0)) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 10 || unit === 0 ? Math.round(value) : decimal(value, 1)} ${units[unit]}`;
}

export const isVideo = (file) => typeof file?.mime_type === 'string' && file.mime_type.startsWith('video/');

/** "account-changed": whether the areas it names include the vault. */
export const touchesVault = (areas) => Array.isArray(areas) && areas.includes('vault');

/**
 * "account-changed" followed: one naming the vault reloads it VAULT_CHANGE_DELAY_MS later, a
 * burst of them once. Returns {changed(areas), stop()}.
 */
export function followVaultChanges(reload, clock = systemClock) {
  const refresher = createRefresher(reload, { label: 'VAULT', coalesceMs: VAULT_CHANGE_DELAY_MS, minGapMs: 0, clock });
  return {
    changed: (areas) => touchesVault(areas) && refresher.request(),
    stop: () => refresher.stop(),
  };
}

/** "media-ready": whether that id is some album's cover. */
export const isCover = (albums, id) => Boolean(id) && albums.some((album) => album.cover_cid === id);

/**
 * A file tile's picture: its inline thumbnail, else the one the program serves (from its own copy
 * once whole here). `known`: what the page learned since the list was loaded, the counters of the
 * file and of its thumbnail object (`bust`, `thumbBust`) and whether the file arrived (`onDisk`);
 * the address changes when either object arrives, so a picture that could not load is asked again.
 */
export const fileThumbnail = (file, base, { bust = 0, thumbBust = 0, onDisk = false } = {}) =>
  thumbnailAddress(
    { media_cid: file.cid, thumb_cid: file.thumb_cid, thumb_data_b64: file.thumb_data_b64, media_on_disk: file.media_on_disk },
    { base, bust, thumbBust, onDisk: onDisk || file.media_on_disk },
  );

/** A file of a type the Baúl has no picture for: no photo, video or sound. */
export const isDocument = (file) =>
  typeof file?.mime_type === 'string' && file.mime_type !== '' && !/^(image|video|audio)\//i.test(file.mime_type);

/** What a document's tile shows in place of a picture. */
export const DOCUMENT_PLACEHOLDER = '📄';

/**
 * What a file's tile shows (Tile's picture or placeholder, video, name, title and detail): the
 * same in the Baúl and in an album's gallery. A document shows the placeholder, never a picture
 * that cannot load. A file whose bytes are not on this device (freed by a clean-up, or never
 * fetched) says so beside its size.
 */
export const fileFace = (file, base, known = {}) => ({
  picture: isDocument(file) ? '' : fileThumbnail(file, base, known),
  placeholder: isDocument(file) ? DOCUMENT_PLACEHOLDER : '',
  video: isVideo(file),
  name: file.filename,
  title: file.filename,
  detail: known.onDisk || file.media_on_disk ? formatSize(file.size) : `${formatSize(file.size)} · no está en este equipo`,
});

/**
 * The vault's summary: "3 archivos · 4,7 MB · 2 fotos · 1 vídeo", and how many of them this device
 * holds when it does not hold them all ("· ninguno en este equipo", "· 1 en este equipo").
 */
export function vaultSummaryText(summary) {
  const total = Number(summary?.total_files) || 0;
  const parts = [
    counted(total, 'archivo', 'archivos'),
    formatSize(summary?.total_bytes),
    counted(summary?.image_count, 'foto', 'fotos'),
    counted(summary?.video_count, 'vídeo', 'vídeos'),
  ];
  const here = Number(summary?.here_files);
  if (Number.isFinite(here) && here < total) parts.push(`${here > 0 ? here : 'ninguno'} en este equipo`);
  return parts.join(' · ');
}

/**
 * An album card's picture: its inline thumbnail, else its cover's address, or '' with no cover.
 * A cover now whole on this device (in `ready`) is shown from its own copy under a changed
 * address, so a picture that could not load before is asked again.
 */
export function coverAddress(album, base, ready) {
  if (!album.cover_cid && !album.cover_thumb_b64) return '';
  const whole = ready.has(album.cover_cid);
  return thumbnailAddress(
    { media_cid: album.cover_cid, thumb_cid: album.cover_thumb_cid, thumb_data_b64: album.cover_thumb_b64 },
    { base, onDisk: whole, bust: whole ? 1 : 0 },
  );
}

// ---- the selection box -------------------------------------------------------------------------

/** The rectangle between two points. */
export const boxBetween = (a, b) => ({ left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), right: Math.max(a.x, b.x), bottom: Math.max(a.y, b.y) });

const touch = (a, b) => a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;

/** The selection while a box is drawn: the one present at its start and every tile it touches. */
export function boxSelection(start, tiles, box) {
  const next = new Set(start);
  for (const tile of tiles) if (touch(tile.rect, box)) next.add(tile.id);
  return next;
}

/** A pointer this close to the list's top or bottom edge scrolls it while a box is drawn. */
export const EDGE_PX = 40;
export const EDGE_STEP_PX = 24;

/** How far the list scrolls for a pointer at `y` (negative: up), 0 away from its edges. */
export function edgeScroll(y, { top, bottom }) {
  if (y < top + EDGE_PX) return -EDGE_STEP_PX;
  if (y > bottom - EDGE_PX) return EDGE_STEP_PX;
  return 0;
}

/** "media-ready": the file of that id is whole on this device now; the same list when none is. */
export function markOnDisk(files, id) {
  if (!files.some((file) => file.cid === id && !file.media_on_disk)) return files;
  return files.map((file) => (file.cid === id ? { ...file, media_on_disk: true } : file));
}
