// The texts and choices of Ajustes that follow rules of their own: the storage choices of the
// node roles, their switches and figures, the lines of migrations, syncs and clean-ups, and when
// the split of a chosen folder is offered; the words for the node's connection states and the
// downloads panel's lines.
// Pure functions, tested without a page; the one follower of an event runs on the clock it is given.
import { formatSize } from './media_indicators.js';
import { createRefresher, systemClock } from './refresher.js';
import { counted, decimal } from './spanish_numbers.js';

const GB = 1073741824;

export const LETHE_CAPACITY_CHOICES = [10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000, 0];
export const NERVE_STORAGE_CHOICES = [
  100, 250, 500, 1024, 2048, 5120, 10240, 20480, 51200, 102400, 204800, 512000, 1048576, 2097152, 3145728, 5242880,
  10485760, 0,
];
const ALL_SPACE = 'Todo el espacio disponible';

/** The capacity choice a stored value selects: itself when it is one of the choices, else 50. */
export const letheCapacityChoice = (gb) => (LETHE_CAPACITY_CHOICES.includes(gb) ? gb : 50);

/** "Todo el espacio disponible", "50 GB", "2 TB", "2,4 TB". */
export function letheCapacityLabel(gb) {
  if (gb === 0) return ALL_SPACE;
  if (gb < 1024) return `${gb} GB`;
  const tb = gb / 1024;
  return `${Number.isInteger(tb) ? tb : decimal(tb, 1)} TB`;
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

/** A share of the network by its shard bits: "toda la red" for 0, else "1/2^bits" ("1/256"). */
export const coverageText = (bits) => {
  const n = Number(bits) || 0;
  return n === 0 ? 'toda la red' : `1/${2 ** n}`;
};

// "toda la red" stands alone; a fraction is "1/256 de la red".
const ofTheNetwork = (coverage) => (coverage === 'toda la red' ? coverage : `${coverage} de la red`);

// "3 GB de 100 GB", or "3 GB usados, sin límite" for a capacity of 0.
const usedOf = (usedText, capacityGb) => {
  const capacity = Number(capacityGb) || 0;
  return capacity === 0 ? `${usedText} GB usados, sin límite` : `${usedText} GB de ${letheCapacityLabel(capacity)}`;
};

/**
 * The commands of the Lethe switch, in order: switching on also stores the chosen capacity, so
 * that the shard is chosen for the capacity the user sees selected.
 */
export function letheSwitchCalls(enabled, capacityGb) {
  const calls = [['toggle_lethe', { enabled }]];
  if (enabled) calls.push(['set_lethe_capacity_gb', { capacityGb }]);
  return calls;
}

/** This node's Lethe figures: "0,50 GB de 50 GB · 12 fragmentos · 3 servidos hoy · cubre 1/256 de la red". */
export function letheFiguresText(stats) {
  return [
    usedOf(decimal(stats?.used_gb, 2), stats?.capacity_gb),
    counted(stats?.fragments_count, 'fragmento', 'fragmentos'),
    `${counted(stats?.hits_served_today, 'servido', 'servidos')} hoy`,
    `cubre ${ofTheNetwork(stats?.coverage_label || 'toda la red')}`,
  ].join(' · ');
}

/** How long after a "lethe-fragment-stored" the Lethe figures are asked again: a burst asks once. */
export const LETHE_STORED_COALESCE_MS = 400;

/**
 * "lethe-fragment-stored" followed: each stored fragment asks for the Lethe figures again,
 * LETHE_STORED_COALESCE_MS later, a burst of them once. Returns {stored(), stop()}.
 */
export function followStoredFragments(reload, clock = systemClock) {
  const refresher = createRefresher(reload, { label: 'LETHE', coalesceMs: LETHE_STORED_COALESCE_MS, minGapMs: 0, clock });
  return { stored: () => refresher.request(), stop: () => refresher.stop() };
}

/** This node's Nerve figures: "2 grupos · 140 mensajes · 3 archivos · 1,5 MB de otros". */
export function nerveFiguresText(stats) {
  return [
    counted(stats?.groups_pinned, 'grupo', 'grupos'),
    counted(stats?.messages_stored, 'mensaje', 'mensajes'),
    counted(stats?.media_count, 'archivo', 'archivos'),
    `${formatSize(stats?.storage_bytes)} de otros`,
  ].join(' · ');
}

/**
 * Another Lethe node: "12D3Ko…x9Zq · 1/16 de la red · 3 GB de 100 GB". A node known only by its
 * attestations (`attested_pieces` above 0) never announced a shard, a capacity or a use: it holds
 * what it signed for, "12D3Ko…x9Zq · sin anuncio: firmó que tiene 3 archivos tuyos".
 */
export function lethePeerLine(peer) {
  const id = String(peer?.peer_id ?? '');
  const shortId = id.length > 12 ? `${id.slice(0, 6)}…${id.slice(-4)}` : id;
  const attested = Number(peer?.attested_pieces) || 0;
  if (attested > 0) return `${shortId} · sin anuncio: firmó que tiene ${counted(attested, 'archivo tuyo', 'archivos tuyos')}`;
  return `${shortId} · ${ofTheNetwork(coverageText(peer?.shard_bits))} · ${usedOf(Number(peer?.used_gb) || 0, peer?.capacity_gb)}`;
}

/** What a sync from the Nerve nodes brought: "{n} mensajes sincronizados" or "Sin mensajes nuevos", and the errors. */
export function nerveSyncText(result) {
  const synced = Number(result?.synced) || 0;
  const errors = Array.isArray(result?.errors) ? result.errors.length : 0;
  const head = synced > 0 ? counted(synced, 'mensaje sincronizado', 'mensajes sincronizados') : 'Sin mensajes nuevos';
  return errors > 0 ? `${head} (${counted(errors, 'error', 'errores')})` : head;
}

/** Bytes in GB with two decimals: "0,03". */
export const gbText = (bytes) => decimal((Number(bytes) || 0) / GB, 2);

/** The line of a migration under way, from its "migrate-progress" record. */
export function migrateProgressText(progress) {
  const files = Number(progress?.total_files) || 0;
  const moved = Number(progress?.moved) || 0;
  if (moved === 0) return `${counted(files, 'archivo', 'archivos')} (${gbText(progress?.total_bytes)} GB) por mover...`;
  const total = Number(progress?.total_bytes) || 0;
  const percent = total > 0 ? Math.floor(((Number(progress?.bytes_moved) || 0) / total) * 100) : 100;
  return `Moviendo: ${moved}/${files} (${gbText(progress?.bytes_moved)}/${gbText(total)} GB) ${percent}%`;
}

const ALREADY_THERE = ['ya estaba', 'ya estaban'];

/** "Listo: {moved} movidos", with the skipped (in the caller's words, one and many) and the errors when not 0. */
export function movedSummaryText(summary, skippedWords = ALREADY_THERE) {
  let text = `Listo: ${counted(summary?.moved, 'movido', 'movidos')}`;
  if (summary?.skipped > 0) text += `, ${counted(summary.skipped, ...skippedWords)}`;
  if (summary?.errors > 0) text += `, ${counted(summary.errors, 'error', 'errores')}`;
  return text;
}

/** A chosen media folder is offered the split into media/ and lethe/ unless it is already a "media" folder. */
export function offersSeparation(customPath) {
  const path = String(customPath ?? '').replace(/[\\/]+$/, '');
  if (path === '') return false;
  return !/[\\/]media$/.test(path);
}

/** Names in a sentence: "a.jpg", "a.jpg y b.jpg", "a.jpg, b.jpg y c.mp4"; "a.jpg, b.jpg y 8 más" when `total` names more than given. */
export function namesText(names, total = names.length) {
  const shown = (names ?? []).map(String);
  const rest = Math.max(0, (Number(total) || 0) - shown.length);
  if (rest > 0) return `${shown.join(', ')} y ${rest} más`;
  if (shown.length <= 1) return shown.join('');
  return `${shown.slice(0, -1).join(', ')} y ${shown.at(-1)}`;
}

/**
 * What a clean-up keeps, by name when the node named them: "se conserva 1 archivo tuyo (2,0 KB),
 * foto.jpg: no se sabe de otra copia en la red".
 */
export function keptText(kept, keptBytes, names = []) {
  const n = Number(kept) || 0;
  const verb = n === 1 ? 'se conserva' : 'se conservan';
  const named = names?.length > 0 ? `, ${namesText(names, n)}` : '';
  return `${verb} ${counted(n, 'archivo tuyo', 'archivos tuyos')} (${formatSize(keptBytes)})${named}: no se sabe de otra copia en la red`;
}

/**
 * The end of a clean-up: "✓ 2 archivos eliminados · 3,0 MB liberados", the bytes only when some
 * were freed, and what it kept of the user's own when it kept something.
 */
export function deletedNotice(deleted, freedBytes, kept = 0, keptBytes = 0, keptNames = []) {
  const n = Number(deleted) || 0;
  const freed = Number(freedBytes) || 0;
  const parts = [`✓ ${counted(n, 'archivo eliminado', 'archivos eliminados')}`];
  if (freed > 0) parts.push(`${formatSize(freed)} liberados`);
  if (Number(kept) > 0) parts.push(keptText(kept, keptBytes, keptNames));
  return parts.join(' · ');
}

/**
 * The hold that deletes what a clean-up kept, saying what may be lost: "Mantén pulsado para borrar
 * también foto.jpg (2,0 KB): si nadie más lo tiene, se pierde".
 */
export function ownLossLabel(kept, keptBytes, names = []) {
  const n = Number(kept) || 0;
  const size = formatSize(keptBytes);
  if (n === 1) {
    const what = names?.length > 0 ? String(names[0]) : 'tu archivo';
    return `Mantén pulsado para borrar también ${what} (${size}): si nadie más lo tiene, se pierde`;
  }
  const named = names?.length > 0 ? `: ${namesText(names, n)};` : ':';
  return `Mantén pulsado para borrar también tus ${counted(n, 'archivo', 'archivos')} (${size})${named} si nadie más los tiene, se pierden`;
}

/** How many names an offer to delete the kept files shows, as the program's reports do. */
const OFFER_NAMES = 10;

/**
 * The offer a clean-up leaves to delete the user's own files it kept, {cids, kept, keptBytes,
 * names, groupId}: the files it named, and no other; null when it kept none.
 */
export function cleanUpOffer(done) {
  if (!(done?.kept > 0) || !(done.keptCids?.length > 0)) return null;
  return { cids: done.keptCids, kept: done.kept, keptBytes: done.keptBytes, names: done.keptNames, groupId: done.finishedGroup ?? null };
}

/**
 * The offer as it stands by the figures (`breakdown.kept_own`, the own files kept now): the files
 * it named that are still kept here, with their names and sizes now; null when none is. Before
 * the figures are read, the offer as the clean-up made it.
 */
export function offerNow(offer, breakdown) {
  if (!offer) return null;
  if (!Array.isArray(breakdown?.kept_own)) return offer;
  const kept = new Map(breakdown.kept_own.map((file) => [file?.cid, file]));
  const files = offer.cids.map((cid) => kept.get(cid)).filter(Boolean);
  if (files.length === 0) return null;
  return {
    cids: files.map((file) => file.cid),
    kept: files.length,
    keptBytes: files.reduce((sum, file) => sum + (Number(file.bytes) || 0), 0),
    names: files.slice(0, OFFER_NAMES).map((file) => String(file.name)),
    groupId: offer.groupId,
  };
}

/** A clean-up before its first report. */
export const CLEANING_START = Object.freeze({
  deleted: 0,
  total: 0,
  freedBytes: 0,
  kept: 0,
  keptBytes: 0,
  keptNames: Object.freeze([]),
  keptCids: Object.freeze([]),
  finished: false,
  finishedGroup: null,
  groupsDone: Object.freeze([]),
});

/**
 * A "storage-cleaning-progress" report folded into what the clean-up showed so far: the counts
 * and bytes are the job's running totals, and a report naming a group adds it to those finished
 * (each once). The last report of a clean-up of one group names it (`finishedGroup`).
 */
export function foldCleaning(shown, report) {
  const done = typeof report?.group_done === 'string' && report.group_done !== '' ? report.group_done : null;
  return {
    deleted: Number(report?.deleted) || 0,
    total: Number(report?.total) || 0,
    freedBytes: Number(report?.freed_bytes) || 0,
    kept: Number(report?.kept) || 0,
    keptBytes: Number(report?.kept_bytes) || 0,
    keptNames: Array.isArray(report?.kept_names) ? report.kept_names.filter((name) => typeof name === 'string') : [],
    keptCids: Array.isArray(report?.kept_cids) ? report.kept_cids.filter((cid) => typeof cid === 'string') : [],
    finished: report?.finished === true,
    finishedGroup: report?.finished === true ? done : null,
    groupsDone: done && !shown.groupsDone.includes(done) ? [...shown.groupsDone, done] : shown.groupsDone,
  };
}

/** A clean-up under way: "Borrando: 25/60 archivos · 12,0 MB liberados · 1 grupo terminado"; "Borrando…" before the node counted anything. */
export function cleaningProgressText(shown) {
  if (shown.total === 0) return 'Borrando…';
  const parts = [`Borrando: ${shown.deleted}/${counted(shown.total, 'archivo', 'archivos')}`, `${formatSize(shown.freedBytes)} liberados`];
  if (shown.groupsDone.length > 0) parts.push(counted(shown.groupsDone.length, 'grupo terminado', 'grupos terminados'));
  return parts.join(' · ');
}

/**
 * The storage figures of a breakdown: everything the media folders hold ("En uso: 4,2 MB · 15
 * archivos · 1 grupo"), and what a clean-up leaves of it, null when it leaves nothing.
 */
export function storageFiguresText(breakdown) {
  const files = (Number(breakdown?.total_files) || 0) + (Number(breakdown?.kept_own_files) || 0) + (Number(breakdown?.other_files) || 0);
  const bytes = (Number(breakdown?.total_bytes) || 0) + (Number(breakdown?.kept_own_bytes) || 0) + (Number(breakdown?.other_bytes) || 0);
  return `En uso: ${formatSize(bytes)} · ${counted(files, 'archivo', 'archivos')} · ${counted(breakdown?.total_groups, 'grupo', 'grupos')}`;
}

/** "Al borrar se quedan: 1 archivo tuyo sin otra copia conocida (2,0 KB) · 3 miniaturas y otros archivos que la limpieza no toca (14,0 KB)"; null when nothing stays. */
export function stayingText(breakdown) {
  const parts = [];
  const own = Number(breakdown?.kept_own_files) || 0;
  if (own > 0) {
    parts.push(`${counted(own, 'archivo tuyo', 'archivos tuyos')} sin otra copia conocida (${formatSize(breakdown.kept_own_bytes)})`);
  }
  const other = Number(breakdown?.other_files) || 0;
  if (other > 0) {
    const what = other === 1 ? '1 miniatura u otro archivo que la limpieza no toca' : `${other} miniaturas y otros archivos que la limpieza no toca`;
    parts.push(`${what} (${formatSize(breakdown.other_bytes)})`);
  }
  return parts.length > 0 ? `Al borrar se quedan: ${parts.join(' · ')}` : null;
}

/** A download's share received, in whole percent, at most 100; 0 while the size is unknown. */
export function downloadPercent(received, total) {
  const size = Number(total) || 0;
  if (size <= 0) return 0;
  return Math.min(100, Math.floor(((Number(received) || 0) / size) * 100));
}

const mediaKind = (mime) => (String(mime ?? '').startsWith('video/') ? 'Vídeo' : String(mime ?? '').startsWith('image/') ? 'Foto' : 'Archivo');

// What a download set aside waits for before it runs again by itself, as the program names it;
// a running one whose holders are gone waits for a holder ("search", "source").
const AWAITED = {
  turn: 'en cola',
  search: 'buscando quién la tiene',
  source: 'en pausa: nadie la tiene ahora',
  pause: 'en pausa tras varios fallos',
  unmetered: 'en pausa hasta una red sin límite de datos',
};

/**
 * One download: "Vídeo · 25 % · 48,0 MB / 189,6 MB", and for one set aside that runs again by
 * itself (`waiting`), which "Detener" stops as much as a running one, what it waits for
 * ("· en cola", "· en pausa: nadie la tiene ahora"…), as for a running one whose holders are gone
 * ("· buscando quién la tiene"). Without a known size only the bytes held are said, and nothing
 * of them when there are none: "Vídeo · en pausa tras varios fallos".
 */
export function downloadLine(download) {
  const received = download?.bytes_received ?? 0;
  const total = Number(download?.total_size) || 0;
  const parts = [mediaKind(download?.mime_type)];
  if (total > 0) parts.push(`${downloadPercent(received, total)} %`, `${formatSize(received)} / ${formatSize(total)}`);
  else if (Number(received) > 0) parts.push(formatSize(received));
  if (download?.waiting === true) parts.push(AWAITED[download?.awaits] ?? AWAITED.turn);
  else if (download?.awaits === 'search' || download?.awaits === 'source') parts.push(AWAITED[download.awaits]);
  return parts.join(' · ');
}

/**
 * The downloads stopped from the panel, out of its list from the program's answer on. The
 * program leaves them out of everything it says after the stop, but a snapshot it sent just
 * before may still come after the answer; the first snapshot that does not name one of them was
 * sent after the stop, as are those after it, so from then on the snapshots alone say whether it
 * runs (the user opened it again).
 */
export function stoppedDownloads() {
  const waiting = new Set();
  const without = (active) => (Array.isArray(active) ? active : []).filter((download) => !waiting.has(download?.cid));
  return {
    /** The list once the program answered the stop of `cids`. */
    stop(active, cids) {
      for (const cid of cids) waiting.add(cid);
      return without(active);
    },
    /** A snapshot's running downloads, without those stopped here that it still names. */
    snapshot(active) {
      const named = new Set((Array.isArray(active) ? active : []).map((download) => download?.cid));
      for (const cid of [...waiting]) if (!named.has(cid)) waiting.delete(cid);
      return without(active);
    },
  };
}

/** The queues behind the running downloads: "2 en espera con prioridad · 1 en segundo plano"; '' when both are empty. */
export function queuedText(overview) {
  const express = Number(overview?.express_queued) || 0;
  const background = Number(overview?.background_queued) || 0;
  if (express === 0 && background === 0) return '';
  return `${express} en espera con prioridad · ${background} en segundo plano`;
}

/** The half-downloaded files left on disk: "3 descargas a medias · 120,5 MB en disco"; '' without any. */
export function partialsText(partials) {
  const list = Array.isArray(partials) ? partials : [];
  if (list.length === 0) return '';
  const disk = list.reduce((sum, partial) => sum + (Number(partial?.disk_bytes) || 0), 0);
  return `${counted(list.length, 'descarga a medias', 'descargas a medias')} · ${formatSize(disk)} en disco`;
}

/** How often, at most, the downloads panel reads again what the partial files take on disk. */
export const PARTIALS_EVERY_MS = 2000;

/**
 * The downloads panel's line of partial downloads followed while downloads move: each snapshot
 * asks for it again, read at most every PARTIALS_EVERY_MS, and the last snapshot of a run gets its
 * reading too (the downloads just stopped moving or came whole, and no snapshot follows it).
 * Returns {moved(), stop()}.
 */
export function followPartials(read, clock = systemClock) {
  const refresher = createRefresher(read, { label: 'DESCARGAS', coalesceMs: 0, minGapMs: PARTIALS_EVERY_MS, clock });
  return { moved: () => refresher.request(), stop: () => refresher.stop() };
}

/** An upload's size: "menos de 1 MB", "3,5 MB" under 10 MB, "42 MB". */
export function uploadSizeText(bytes) {
  const mb = (Number(bytes) || 0) / (1024 * 1024);
  if (mb < 1) return 'menos de 1 MB';
  if (mb < 10) return `${decimal(mb, 1)} MB`;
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

// ---- The node's connection states in words ------------------------------------------------------

const ENTRY_STATES = { ok: 'conectado', fail: 'sin conexión', pending: 'probando…' };

/** A bootstrap or Nerve entry's state ("ok", "fail", "pending" in the node's record) in words. */
export const entryStateText = (status) => ENTRY_STATES[status] ?? 'sin probar';

const UPNP_STATES = { ok: 'Puertos abiertos en el router', fail: 'No disponible', pending: 'Buscando el router…' };

/** The router port mapping: its state in words, with the node's detail after it. */
export function upnpText(status) {
  const state = UPNP_STATES[status?.upnp_status] ?? 'Sin probar';
  return status?.upnp_detail ? `${state} (${status.upnp_detail})` : state;
}

/**
 * Hole punching from the record's three flags: never tried, under way, or how the last attempt
 * ended (a failure after an earlier success leaves both flags set, the failure being the last).
 */
export function holePunchText(status) {
  if (status?.hole_punch_attempted !== true) return 'Sin intentos';
  const detail = status.hole_punch_detail ? ` (${status.hole_punch_detail})` : '';
  if (status.hole_punch_failed === true) return `Falló${detail}`;
  if (status.hole_punch_success === true) return `Logrado${detail}`;
  return 'En curso';
}

/**
 * The Nostr status the node reports ("Conectado (n/m relays)", "Error: sin relays", or nothing
 * before its first check) as Ajustes says it: the node's own texts are codes, not sentences.
 */
export function nostrStatusText(status) {
  const text = String(status ?? '').trim();
  if (text === '') return 'Comprobando los relays…';
  if (text === 'Error: sin relays') return 'Ningún relay conectado';
  if (text.startsWith('Error: ')) return `Falló (${text.slice(7)})`;
  return text;
}

/** Only web addresses are offered to the system's browser (a node's support link among them). */
export const isWebAddress = (url) => /^https?:\/\/[^\s]+$/i.test(String(url ?? ''));
