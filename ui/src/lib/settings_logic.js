// The texts and choices of Ajustes that follow rules of their own: the storage choices of the
// node roles, the lines of migrations, syncs and clean-ups, and when the split of a chosen
// folder is offered. Pure functions, tested without a page.

const GB = 1073741824;

export const LETHE_CAPACITY_CHOICES = [10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 0];
export const NERVE_STORAGE_CHOICES = [
  100, 250, 500, 1024, 2048, 5120, 10240, 20480, 51200, 102400, 204800, 512000, 1048576, 2097152, 3145728, 5242880,
  10485760, 0,
];
const ALL_SPACE = 'Todo el espacio disponible';

/** The capacity choice a stored value selects: itself when it is one of the choices, else 50. */
export const letheCapacityChoice = (gb) => (LETHE_CAPACITY_CHOICES.includes(gb) ? gb : 50);

/** "Todo el espacio disponible", "50 GB", "2 TB", "2.4 TB". */
export function letheCapacityLabel(gb) {
  if (gb === 0) return ALL_SPACE;
  if (gb < 1024) return `${gb} GB`;
  const tb = gb / 1024;
  return `${Number.isInteger(tb) ? tb : tb.toFixed(1)} TB`;
}

/** The maximum choice a stored value selects: itself when it is one of the choices, else 1024. */
export const nerveStorageChoice = (mb) => (NERVE_STORAGE_CHOICES.includes(mb) ? mb : 1024);

/** "Todo el espacio disponible", "500 MB", "2 GB", "1 TB" (no decimals). */
export function nerveStorageLabel(mb) {
  if (mb === 0) return ALL_SPACE;
  if (mb >= 1048576) return `${Math.round(mb / 1048576)} TB`;
  if (mb >= 1024) return `${Math.round(mb / 1024)} GB`;
  return `${mb} MB`;
}

/** What a sync from the Nerve nodes brought: "{n} mensajes sincronizados" or "Sin mensajes nuevos", and the errors. */
export function nerveSyncText(result) {
  const synced = Number(result?.synced) || 0;
  const errors = Array.isArray(result?.errors) ? result.errors.length : 0;
  const head = synced > 0 ? `${synced} mensajes sincronizados` : 'Sin mensajes nuevos';
  return errors > 0 ? `${head} (${errors} errores)` : head;
}

const gb = (bytes) => ((Number(bytes) || 0) / GB).toFixed(2);

/** The line of a migration under way, from its "migrate-progress" record. */
export function migrateProgressText(progress) {
  const files = Number(progress?.total_files) || 0;
  const moved = Number(progress?.moved) || 0;
  if (moved === 0) return `${files} archivos (${gb(progress?.total_bytes)} GB) por mover...`;
  const total = Number(progress?.total_bytes) || 0;
  const percent = total > 0 ? Math.floor(((Number(progress?.bytes_moved) || 0) / total) * 100) : 100;
  return `Moviendo: ${moved}/${files} (${gb(progress?.bytes_moved)}/${gb(total)} GB) ${percent}%`;
}

/** "Listo: {moved} movidos", with the skipped (in the caller's words) and the errors when not 0. */
export function movedSummaryText(summary, skippedWords = 'ya estaban') {
  let text = `Listo: ${Number(summary?.moved) || 0} movidos`;
  if (summary?.skipped > 0) text += `, ${summary.skipped} ${skippedWords}`;
  if (summary?.errors > 0) text += `, ${summary.errors} errores`;
  return text;
}

/** A chosen media folder is offered the split into media/ and lethe/ unless it is already a "media" folder. */
export function offersSeparation(customPath) {
  const path = String(customPath ?? '').replace(/[\\/]+$/, '');
  if (path === '') return false;
  return !/[\\/]media$/.test(path);
}

/** "✓ 1 archivo eliminado · 2.0 MB liberados". */
export function deletedNotice(deleted, freedText) {
  const n = Number(deleted) || 0;
  const head = n === 1 ? `✓ ${n} archivo eliminado` : `✓ ${n} archivos eliminados`;
  return freedText ? `${head} · ${freedText} liberados` : head;
}

/** A download's share received, in whole percent, at most 100; 0 while the size is unknown. */
export function downloadPercent(received, total) {
  const size = Number(total) || 0;
  if (size <= 0) return 0;
  return Math.min(100, Math.floor(((Number(received) || 0) / size) * 100));
}

/** An upload's size: "menos de 1 MB", "3,5 MB" under 10 MB, "42 MB". */
export function uploadSizeText(bytes) {
  const mb = (Number(bytes) || 0) / (1024 * 1024);
  if (mb < 1) return 'menos de 1 MB';
  if (mb < 10) return `${mb.toFixed(1).replace('.', ',')} MB`;
  return `${Math.round(mb)} MB`;
}

/** The time an upload still needs, in words. */
export function timeLeftText(seconds) {
  const s = Number(seconds) || 0;
  if (s < 10) return 'unos segundos';
  if (s < 40) return 'menos de 1 min';
  if (s < 60) return 'cerca de 1 min';
  if (s < 90) return 'algo más de 1 min';
  return `unos ${Math.round(s / 60)} min`;
}

/** Only web addresses are offered to the system's browser (a node's support link among them). */
export const isWebAddress = (url) => /^https?:\/\/[^\s]+$/i.test(String(url ?? ''));
