// The Baúl's own logic, kept apart from its screen so that it can be tested alone: what a page
// of files asks the program for, how albums nest, and the sentences the screen shows.
import { counted, decimal } from './spanish_numbers.js';

export const PAGE_SIZE = 80;
export const SEARCH_DELAY_MS = 250;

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

/** Files of a new page appended to those loaded, each content id once. */
export function mergePage(loaded, page) {
  const seen = new Set(loaded.map((file) => file.cid));
  const added = page.filter((file) => file?.cid && !seen.has(file.cid) && seen.add(file.cid));
  return { files: [...loaded, ...added], added: added.length };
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

export function uploadedNotice(count, destination) {
  return `${counted(count, 'archivo subido', 'archivos subidos')} a ${destination} · replicando en la red…`;
}

export function uploadingNotice(count) {
  return `Subiendo ${counted(count, 'archivo', 'archivos')}…`;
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

/** "media-ready": the file of that id is whole on this device now; the same list when none is. */
export function markOnDisk(files, id) {
  if (!files.some((file) => file.cid === id && !file.media_on_disk)) return files;
  return files.map((file) => (file.cid === id ? { ...file, media_on_disk: true } : file));
}
