// What the uploads indicator says of the own files on their way to storage nodes, read from the
// program's snapshot ({rev, rate_bps, eta_secs, items: [{cid, bytes_total, bytes_confirmed,
// state, ...}]}, each item "waiting", "uploading" or "confirmed"). Sizes and times left are
// written as Ajustes writes them.
import { timeLeftText, uploadSizeText } from './settings_logic.js';

const itemsOf = (snapshot) => (Array.isArray(snapshot?.items) ? snapshot.items : []);

/** The files still without a confirmed copy on a storage node. */
export function pendingUploads(snapshot) {
  return itemsOf(snapshot).filter((item) => item?.state !== 'confirmed');
}

/** Whether a record is a snapshot newer than the one held (any revision beats none). */
export function isNewerSnapshot(held, record) {
  return typeof record?.rev === 'number' && Array.isArray(record.items) && record.rev > (held?.rev ?? -1);
}

const sum = (items, field) => items.reduce((total, item) => total + (Number(item?.[field]) || 0), 0);

/**
 * The indicator's state: mode "off" (nothing to show), "waiting" (no storage node is taking the
 * files yet: their total size), "preparing" (a node takes them, nothing measured yet), "uploading"
 * (the confirmed share, at most 99 %, and the time left) or "done" (every file has its copy; the
 * program keeps confirmed files in its snapshot for a short while).
 */
export function uploadsIndicator(snapshot) {
  const items = itemsOf(snapshot);
  const pending = pendingUploads(snapshot);
  if (items.length === 0) return { mode: 'off' };
  if (pending.length === 0) return { mode: 'done' };
  const total = sum(pending, 'bytes_total');
  const size = uploadSizeText(total);
  const moving = pending.filter((item) => item.state === 'uploading');
  if (moving.length === 0) return { mode: 'waiting', size, count: pending.length };
  if (moving.every((item) => typeof item.bytes_confirmed !== 'number')) return { mode: 'preparing', size, count: pending.length };
  const pct = total > 0 ? Math.min(99, Math.floor((sum(pending, 'bytes_confirmed') / total) * 100)) : 0;
  const timeLeft = typeof snapshot.eta_secs === 'number' ? timeLeftText(snapshot.eta_secs) : '';
  return { mode: 'uploading', size, count: pending.length, pct, timeLeft };
}

/** The indicator's line for a state of `uploadsIndicator`. */
export function uploadsIndicatorText(state) {
  const files = state.count === 1 ? '1 archivo' : `${state.count} archivos`;
  switch (state.mode) {
    case 'waiting':
      return `${files} ${state.count === 1 ? 'espera' : 'esperan'} un nodo Lethe (${state.size}): ${state.count === 1 ? 'se sube' : 'se suben'} cuando se encuentre uno`;
    case 'preparing':
      return `Preparando la subida a los nodos Lethe: ${files} (${state.size})`;
    case 'uploading':
      return `Subiendo a los nodos Lethe: ${state.pct} %${state.timeLeft ? ` · quedan ${state.timeLeft}` : ''}`;
    case 'done':
      return '✓ Copia guardada en un nodo Lethe';
    default:
      return '';
  }
}

/** A send still being prepared, as the "upload-progress" list carries it. */
export function sendProgressText(send) {
  const name = typeof send?.filename === 'string' && send.filename !== '' ? send.filename : 'archivo';
  const pct = Number(send?.pct);
  return pct > 0 ? `${name} · ${Math.min(100, Math.floor(pct))} %` : `${name} · preparando…`;
}
