// The backup tray of the Baúl ("Respaldo en la red"): the node's backup queue, grouped by where
// each piece is on its way to the Lethe nodes, with the sentences the tray shows. The node lists
// every own piece no Lethe node holds (sent, or in the Baúl from no group), so only a queue
// without such pieces reads as safe; a piece that is not here either ("absent") is said to be
// nowhere to back up from. Pure functions, tested without a page.
import { counted } from './spanish_numbers.js';
import { formatSize } from './vault_logic.js';

/** Copies a piece is wanted on: the tray's pips. */
export const WANTED_REPLICAS = 3;

// The tray's groups in the order shown, each with the line under its title when it has one; a
// status the page does not know joins none of them.
const GROUPS = [
  { status: 'copying', title: 'Copiándose ahora' },
  { status: 'done', title: 'Con copia' },
  { status: 'pending', title: 'Pendiente' },
  { status: 'absent', title: 'Sin copia', note: 'Si queda otra copia, la tiene alguien que la recibió.' },
];

/** What an absent piece's line says after its size and group. */
export const ABSENT_TEXT = 'no está en este equipo ni en ningún nodo de respaldo';

/** The queue as the node answered it; anything but a list is an empty queue. */
export const queueItems = (answer) => (Array.isArray(answer) ? answer.filter((item) => typeof item?.cid === 'string') : []);

/** The groups that hold items, each {status, title, note?, items}, items in the queue's order. */
export function trayGroups(queue) {
  const items = queueItems(queue);
  return GROUPS.map((group) => ({ ...group, items: items.filter((item) => item.status === group.status) })).filter(
    (group) => group.items.length > 0,
  );
}

/**
 * The header: "{n} piezas pendientes de respaldo" for those on their way, "{n} piezas sin copia
 * aquí ni en ningún nodo" for the absent ones, both joined by " · " ("pieza" for one), or "Todo
 * a salvo" when neither is left.
 */
export function trayHeader(queue) {
  const items = queueItems(queue);
  const waiting = items.filter((item) => item.status === 'copying' || item.status === 'pending').length;
  const absent = items.filter((item) => item.status === 'absent').length;
  const parts = [];
  if (waiting > 0) parts.push(`${counted(waiting, 'pieza pendiente', 'piezas pendientes')} de respaldo`);
  if (absent > 0) parts.push(`${counted(absent, 'pieza', 'piezas')} sin copia aquí ni en ningún nodo`);
  return parts.length > 0 ? parts.join(' · ') : 'Todo a salvo';
}

/** A pending piece's state: "esperando un nodo", or "{replicas}/3 · asegurando" once some copies exist. */
export function pendingText(item) {
  const replicas = Number(item?.replicas) || 0;
  return replicas > 0 ? `${Math.min(replicas, WANTED_REPLICAS)}/${WANTED_REPLICAS} · asegurando` : 'esperando un nodo';
}

/** How many of the three pips are lit. */
export const litPips = (item) => Math.max(0, Math.min(WANTED_REPLICAS, Number(item?.replicas) || 0));

/** The kind icon of a piece, by its media type. */
export function kindIcon(mime) {
  const type = String(mime ?? '');
  if (type.startsWith('video/')) return '🎬';
  if (type.startsWith('image/')) return '🖼️';
  if (type.startsWith('audio/')) return '🎵';
  return '📄';
}

/**
 * An item's line under its name: "4,5 MB · Amigos", the group left out when it has no name, and a
 * pending or absent piece's state after them ("4,5 MB · Amigos · esperando un nodo").
 */
export function itemDetail(item) {
  const parts = [formatSize(Number(item?.size) || 0)];
  if (item?.group_name) parts.push(item.group_name);
  if (item?.status === 'pending') parts.push(pendingText(item));
  if (item?.status === 'absent') parts.push(ABSENT_TEXT);
  return parts.join(' · ');
}
