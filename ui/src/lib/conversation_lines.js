// What an open group or private chat says of itself in a line of its own: the history nobody
// connected holds, the sends that still wait for someone to take them, the sends given up (and
// the mark each of them carries on its own bubble), an empty gallery. A chat speaks of the chat
// and of the other person; a group, of the group and its members.
import { counted, plural } from './spanish_numbers.js';

/** Whoever the conversation waits for: "la otra persona" in a chat, "alguien del grupo" in a group. */
const awaited = (chat) => (chat ? 'la otra persona' : 'alguien del grupo');

/** What the screen says while the history has nobody to come from; null otherwise. */
export function syncNotice(sync, { chat = false } = {}) {
  if (sync?.state !== 'unreachable') return null;
  return `Nadie conectado tiene el historial de este ${chat ? 'chat' : 'grupo'}: los mensajes que falten llegarán cuando se conecte ${awaited(chat)}.`;
}

/**
 * "3 envíos esperan a que se conecte alguien del grupo"; in a group everyone else left (`alone`,
 * as the program knows it: not a count of one, which a group also reads before anyone else in it
 * was met), that nobody is there to take them, since nobody will connect; null when none waits.
 */
export function waitingSendsText(waiting, { chat = false, alone = false } = {}) {
  const n = Number(waiting) || 0;
  if (n <= 0) return null;
  if (alone && !chat) {
    return `${counted(n, 'envío', 'envíos')} no ${plural(n, 'tiene', 'tienen')} quien ${plural(n, 'lo', 'los')} reciba: no hay nadie más en el grupo`;
  }
  return `${counted(n, 'envío', 'envíos')} ${plural(n, 'espera', 'esperan')} a que se conecte ${awaited(chat)}`;
}

/**
 * "2 envíos no llegaron: el programa de la otra persona no los guardó.": given up on the word of a
 * program that holds the conversation, which answered round after round that it lacks them (in a
 * group, of the programs that answered; others may hold them); null when none was.
 */
export function notKeptText(notKept, { chat = false } = {}) {
  const n = Number(notKept) || 0;
  if (n <= 0) return null;
  const them = plural(n, 'lo', 'los');
  const keeper = chat ? `el programa de la otra persona no ${them} guardó` : `los programas del grupo que respondieron no ${them} guardaron`;
  return `${counted(n, 'envío', 'envíos')} ${plural(n, 'no llegó', 'no llegaron')}: ${keeper}.`;
}

/**
 * "2 envíos sin confirmar: el programa de la otra persona no ha dicho que los tenga.": given up
 * while no program that holds the conversation said anything of them, so nothing is known of
 * their arrival; null when none was.
 */
export function unconfirmedText(unconfirmed, { chat = false } = {}) {
  const n = Number(unconfirmed) || 0;
  if (n <= 0) return null;
  const who = chat ? 'el programa de la otra persona no' : 'ningún programa del grupo';
  return `${counted(n, 'envío', 'envíos')} sin confirmar: ${who} ha dicho que ${plural(n, 'lo', 'los')} tenga.`;
}

/**
 * The mark on the bubble of one's own text that was given up (`word` "not_kept" or
 * "unconfirmed", as the program answers it): what it reads, and what its title says; null for
 * none. It goes once a program that counts is seen to hold the text.
 */
export function givenUpMark(word, { chat = false } = {}) {
  if (word === 'not_kept') {
    return { text: 'No llegó', title: chat ? 'El programa de la otra persona no lo guardó' : 'Los programas del grupo que respondieron no lo guardaron' };
  }
  if (word === 'unconfirmed') {
    return { text: 'Sin confirmar', title: chat ? 'El programa de la otra persona no ha dicho que lo tenga' : 'Ningún programa del grupo ha dicho que lo tenga' };
  }
  return null;
}

/** The program's given-up sends (`given_up` of its answer) as {id: word}, and how many of each word. */
export function givenUpSends(answer) {
  const marks = {};
  let notKept = 0;
  let unconfirmed = 0;
  for (const send of Array.isArray(answer?.given_up) ? answer.given_up : []) {
    if (typeof send?.id !== 'string' || !givenUpMark(send.word)) continue;
    marks[send.id] = send.word;
    if (send.word === 'not_kept') notKept += 1;
    else unconfirmed += 1;
  }
  return { marks, notKept, unconfirmed };
}

/** The gallery with nothing in it. */
export const noMediaText = ({ chat = false } = {}) => `Este ${chat ? 'chat' : 'grupo'} aún no tiene fotos ni vídeos.`;
