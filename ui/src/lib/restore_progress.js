// How the frame reads an account restore (get_restore_status / "restore-status") and the user's
// other connected devices (get_connected_devices / "connected-devices").
import { counted } from './spanish_numbers.js';

/**
 * "off", "start", "run" or "done"; seenRestoring says whether a restoring record was ever held.
 * An account that never restored reads "hecho" too: only a restore seen under way is done.
 */
export function restoreMode(record, seenRestoring) {
  if (!record || !(record.restoring || seenRestoring)) return 'off';
  if (record.phase === 'hecho' || !record.restoring) return 'done';
  return record.phase === 'cuenta' ? 'start' : 'run';
}

/** A restore under way: what has not arrived yet is still coming, not missing. */
export const restoreRunning = (record) => record?.restoring === true && record.phase !== 'hecho';

/** What a screen says while a restore runs and its part of the account has not arrived. */
export const RESTORING_TEXTS = {
  groups: 'Restaurando tu cuenta: tus grupos van llegando…',
  chats: 'Restaurando tu cuenta: tus chats van llegando…',
};

const thousands = (n) => String(n ?? 0).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

/** The three figures: groups and chats as "ready/total", the vault as a count; "…" while starting. */
export function restoreFigures(record, mode) {
  const pair = (ready, total) => ({ text: mode === 'start' ? '…' : `${ready ?? 0}/${total ?? 0}`, complete: record?.account_read === true && (ready ?? 0) >= (total ?? 0) });
  return [
    { label: 'Grupos', ...pair(record?.groups_ready, record?.groups_total) },
    { label: 'Chats', ...pair(record?.chats_ready, record?.chats_total) },
    {
      label: 'Baúl',
      text: mode === 'start' ? '…' : thousands(record?.vault_ready),
      complete: record?.account_read === true && (record?.vault_ready ?? 0) >= (record?.vault_total ?? 0),
    },
  ];
}

export const restoreSourceLabel = (source) => (source === 'nodes' ? 'Desde la red' : source === 'none' ? 'Sin conexión' : '');

const DEVICE_LINKS = { lan: 'Conectado · misma red', direct: 'Conectado · directa', relay: 'Conectado · vía relay' };
export const deviceLinkLabel = (kind) => DEVICE_LINKS[kind] ?? 'Conectado';

/** This device counts too. */
export function devicesCountLabel(devices) {
  const n = (Array.isArray(devices) ? devices.length : 0) + 1;
  return counted(n, 'dispositivo', 'dispositivos');
}
