// The small signs a media tile wears: where its copies are, whether an own media is backed up,
// how well it is replicated, and its size.
import { counted, decimal } from './spanish_numbers.js';

/** "{n} B", "{x,x} KB", "{x,x} MB" or "{x,xx} GB", in units of 1024. */
export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${decimal(n / 1024, 1)} KB`;
  if (n < 1024 ** 3) return `${decimal(n / 1024 ** 2, 1)} MB`;
  return `${decimal(n / 1024 ** 3, 2)} GB`;
}

/**
 * The availability chips of a media whose download is not running: `sources` the record of
 * `get_media_sources` (null before it came), `lethe` the Lethe count (null unknown), `source`
 * what the last "media-source" said, `attested` the attestation count.
 */
export function availabilityChips({ sources, lethe, source, attested }) {
  if (!sources) return ['…'];
  const chips = [];
  if (sources.in_disk) chips.push('Local');
  if (typeof lethe === 'number' && lethe > 0) chips.push(lethe > 1 ? `Lethe ${lethe}` : 'Lethe');
  else if (source === 'lethe') chips.push('Lethe');
  if (attested > 0) chips.push(`Verificado ${attested}`);
  if (chips.length > 0) return chips;
  return [lethe === 0 ? 'No disponible' : '…'];
}

/**
 * What a chip of `availabilityChips` counts, for its tooltip: the three figures come from
 * different places (this device, the Lethe nodes' answers, signed attestations from any holder),
 * so a tile can say "Verificado 3" while no Lethe node has a copy yet.
 */
export function availabilityTip(chip) {
  const count = Number(chip.split(' ')[1]) || 1;
  if (chip === 'Local') return 'El archivo está en este equipo';
  if (chip.startsWith('Lethe')) return `${counted(count, 'nodo Lethe dice', 'nodos Lethe dicen')} tener una copia`;
  if (chip.startsWith('Verificado')) return `${counted(count, 'equipo ha firmado que tiene', 'equipos han firmado que tienen')} el archivo (no solo nodos Lethe)`;
  return '';
}

/**
 * The sign of a media the program no longer fetches by itself, {label, tip, kind}, by what took it
 * away (`cause`, as the program says it): a download the user stopped, whoever sent it; a
 * clean-up that freed it from this computer, one's own media or someone else's. A mark the
 * program made before it kept the cause ("") reads as it used to: freed for one's own, stopped for
 * the others'. Null while the page only guessed it (null), until the program says.
 */
export function keptAwaySign(own, cause) {
  if (cause === null || cause === undefined) return null;
  const freedOwn = { label: 'Borrado de este equipo', tip: 'Lo borraste de este equipo para liberar espacio: ábrelo para traerlo de quien lo tenga', kind: 'freed-here' };
  const stopped = { label: 'Descarga parada', tip: 'Esta descarga se detuvo y no sigue sola: ábrelo para traerlo', kind: 'stopped' };
  if (cause === 'stopped') return stopped;
  if (cause === 'cleanup') {
    if (own) return freedOwn;
    return { label: 'Quitado en una limpieza', tip: 'Una limpieza del almacenamiento lo quitó de este equipo y no vuelve solo: ábrelo para traerlo', kind: 'cleaned' };
  }
  return own ? freedOwn : stopped;
}

/** The backup badge of an own sent media: {label, tip}, or null before it is sent. */
export function backupBadge({ attested, lethe, sent, privateChat = false }) {
  const backed = (n, how) => ({
    label: n > 1 ? `En red · ${n}` : 'En red',
    tip: `Respaldo en ${counted(n, 'nodo', 'nodos')} ${how}`,
  });
  if (attested > 0) return backed(attested, '(firmado)');
  if (typeof lethe === 'number' && lethe >= 1) return backed(lethe, '(según los Lethes)');
  if (sent) return { label: 'Enviado', tip: `Enviada al ${privateChat ? 'chat' : 'grupo'} · esperando respaldo` };
  return null;
}

/** The replication colour and lit level (0 to 3) of a health record. */
export function replicationLevel(health) {
  if (!health) return { colour: '#6b7280', level: 0 };
  const replicas = health.replicas ?? health.holder_count ?? 0;
  if (replicas === 0) return { colour: '#ef4444', level: 0 };
  if (replicas <= 2) return { colour: '#f97316', level: 1 };
  if (replicas <= 4) return { colour: '#eab308', level: 2 };
  return { colour: '#22c55e', level: 3 };
}
