// The backup tray of the Baúl ("Respaldo en la red"): the node's backup queue, grouped by where
// each piece is on its way to the Lethe nodes, with the sentences the tray shows. Pure functions,
// tested without a page.
import { counted } from './spanish_numbers.js';
import { formatSize } from './vault_logic.js';

/** Copies a piece is wanted on: the tray's pips. */
export const WANTED_REPLICAS = 3;

// The tray's groups in the order shown; a status the page does not know joins none of them.
const GROUPS = [
  { status: 'copying', title: 'Copiándose ahora' },
  { status: 'done', title: 'Con copia' },
  { status: 'pending', title: 'Pendiente' },
];

/** The queue as the node answered it; anything but a list is an empty queue. */
export const queueItems = (answer) => (Array.isArray(answer) ? answer.filter((item) => typeof item?.cid === 'string') : []);

/** The groups that hold items, each {status, title, items}, items in the queue's order. */
export function trayGroups(queue) {
  const items = queueItems(queue);
  return GROUPS.map((group) => ({ ...group, items: items.filter((item) => item.status === group.status) })).filter(
    (group) => group.items.length > 0,
  );
}

/** The header: "{n} pieza pendiente de respaldo", "{n} piezas pendientes de respaldo" or "Todo a salvo". */
export function trayHeader(queue) {
  const waiting = queueItems(queue).filter((item) => item.status === 'copying' || item.status === 'pending').length;
  if (waiting === 0) return 'Todo a salvo';
  return `${counted(waiting, 'pieza pendiente', 'piezas pendientes')} de respaldo`;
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
 * pending piece's state after them ("4,5 MB · Amigos · esperando un nodo").
 */
export function itemDetail(item) {
  const parts = [formatSize(Number(item?.size) || 0)];
  if (item?.group_name) parts.push(item.group_name);
  if (item?.status === 'pending') parts.push(pendingText(item));
  return parts.join(' · ');
}
