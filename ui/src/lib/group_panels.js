// What the group screen's side panels show, as plain data: the gallery's albums, the notice after
// saving the group's media to the vault, the information panel's figures, the header's member
// count, a send batch, what leaving would leave unsent and the word a group its creator deleted
// leaves behind.
import { mimeTypeFor } from './message_list.js';
import { counted, plural } from './spanish_numbers.js';

function parseAlbum(message) {
  try {
    const album = JSON.parse(message?.text ?? '');
    return album && typeof album === 'object' ? album : null;
  } catch {
    return null;
  }
}

/**
 * One entry per live album (its manifest's `pubkey` and `d`) or per snapshot (its name and the
 * sorted ids of its files); album messages that are not JSON are left out.
 */
export function galleryAlbums(albumMessages) {
  const seen = new Map();
  for (const message of Array.isArray(albumMessages) ? albumMessages : []) {
    const album = parseAlbum(message);
    if (!album) continue;
    const manifest = album.manifest;
    const files = Array.isArray(album.files) ? album.files : [];
    const key =
      manifest?.pubkey && manifest?.d
        ? `live:${manifest.pubkey}:${manifest.d}`
        : `snap:${album.name ?? ''}:${JSON.stringify(files.map((file) => file?.cid ?? file).sort())}`;
    if (!seen.has(key)) seen.set(key, { key, message, album, live: key.startsWith('live:'), count: files.length });
  }
  return [...seen.values()];
}

/** "{n} guardado(s) en Almacenamiento", then " · {k} ya estaba(n)" when some were already there. */
export function vaultSaveNotice(answer) {
  const saved = answer?.saved ?? 0;
  const already = answer?.already ?? 0;
  let text = `${counted(saved, 'guardado', 'guardados')} en Almacenamiento`;
  if (already > 0) text += ` · ${counted(already, 'ya estaba', 'ya estaban')}`;
  return text;
}

/** The information panel's own figures from the loaded messages. */
export function loadedFigures(messages) {
  const list = Array.isArray(messages) ? messages : [];
  return {
    messages: list.length,
    mediaBytes: list.reduce((sum, message) => sum + (message?.media_cid ? Number(message.media_size) || 0 : 0), 0),
  };
}

const fileName = (path) => String(path).split(/[\\/]/).pop();

/** The files of one send: several share one `batchTs` (whole seconds), a single file has null. */
export function sendBatch(paths, nowMs) {
  const batchTs = paths.length > 1 ? Math.floor(nowMs / 1000) : null;
  return paths.map((path) => ({ path, name: fileName(path), mimeType: mimeTypeFor(path), batchTs }));
}

/** The member count as the group header shows it. */
export const membersText = (count) => counted(count, 'miembro', 'miembros');

/**
 * What leaving says first when `waiting` of the user's sends are not surely out: leaving drops
 * them. When the network took some of them (`taken`) and no member's program confirmed them yet,
 * those may have arrived: the sentence says that nobody confirmed them, not that nobody was there.
 * Empty when none wait.
 */
export function leaveWarning(waiting, taken = 0) {
  const n = Number(waiting) || 0;
  if (n <= 0) return '';
  if ((Number(taken) || 0) > 0) {
    return `Tienes ${counted(n, 'envío', 'envíos')} en este grupo que nadie ha confirmado recibir. Si sales ahora, puede que no ${plural(n, 'llegue', 'lleguen')}.`;
  }
  return (
    `Tienes ${counted(n, 'envío', 'envíos')} en este grupo que aún no ${plural(n, 'ha', 'han')} llegado a nadie: ` +
    `nadie más estaba conectado para ${plural(n, 'recibirlo', 'recibirlos')}. Si sales ahora, no se ${plural(n, 'enviará', 'enviarán')}.`
  );
}

/**
 * What the frame says once the program deleted the group on its creator's word, whenever that
 * word reached it: the group is gone, and so are the user's sends that waited there (`unsent`,
 * as the group's screen counted them).
 */
export function groupGoneText(name, unsent = 0) {
  const n = Number(unsent) || 0;
  const gone = `${name ? `«${name}»` : 'Un grupo'} ya no existe: quien lo creó lo borró`;
  if (n <= 0) return gone;
  const sends = `${counted(n, 'envío tuyo', 'envíos tuyos')} que ${plural(n, 'esperaba', 'esperaban')} allí`;
  return `${gone}, y ${sends} se ${plural(n, 'descartó', 'descartaron')}`;
}
