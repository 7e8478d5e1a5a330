// What an open group or private chat says of itself in a line of its own: the history nobody
// connected holds, the sends that still wait for someone to take them, the sends nobody's program
// kept, an empty gallery. A chat speaks of the chat and of the other person; a group, of the group
// and its members.
import { counted, plural } from './spanish_numbers.js';

/** Whoever the conversation waits for: "la otra persona" in a chat, "alguien del grupo" in a group. */
const awaited = (chat) => (chat ? 'la otra persona' : 'alguien del grupo');

/** What the screen says while the history has nobody to come from; null otherwise. */
export function syncNotice(sync, { chat = false } = {}) {
  if (sync?.state !== 'unreachable') return null;
  return `Nadie conectado tiene el historial de este ${chat ? 'chat' : 'grupo'}: los mensajes que falten llegarán cuando se conecte ${awaited(chat)}.`;
}

/** "3 envíos esperan a que se conecte alguien del grupo"; null when none waits. */
export function waitingSendsText(waiting, { chat = false } = {}) {
  const n = Number(waiting) || 0;
  if (n <= 0) return null;
  return `${counted(n, 'envío', 'envíos')} ${plural(n, 'espera', 'esperan')} a que se conecte ${awaited(chat)}`;
}

/** "2 envíos no llegaron: el programa de la otra persona no los guardó."; null when none was given up. */
export function notKeptText(notKept, { chat = false } = {}) {
  const n = Number(notKept) || 0;
  if (n <= 0) return null;
  const them = plural(n, 'lo', 'los');
  const keeper = chat ? `el programa de la otra persona no ${them} guardó` : `ningún programa del grupo ${them} guardó`;
  return `${counted(n, 'envío', 'envíos')} ${plural(n, 'no llegó', 'no llegaron')}: ${keeper}.`;
}

/** The gallery with nothing in it. */
export const noMediaText = ({ chat = false } = {}) => `Este ${chat ? 'chat' : 'grupo'} aún no tiene fotos ni vídeos.`;
