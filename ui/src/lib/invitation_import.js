// Reading an invitation file in a browser. The program's window picks the file with the program's
// own dialog and the program reads it from disk; a browser has no such dialog, so the page picks
// it with the browser's file input, reads it here and hands its text over, as a pasted invitation
// goes. A file that cannot be one (too large, not text) is refused here in the program's words,
// before anything travels; whether its text is an invitation is the program's to say.

/** The largest invitation file the program reads from disk (kInvitationFileMaxBytes). */
export const INVITATION_FILE_MAX_BYTES = 16 * 1024 * 1024;
export const TOO_LARGE = 'Este archivo es demasiado grande para ser una invitación de Corvetail';
export const notText = (name) => `«${name}» no es un fichero de texto: no puede ser una invitación de Corvetail`;
export const unreadable = (name) => `No se pudo leer «${name}»: ¿sigue en su sitio?`;

/**
 * The invitation source of a picked `File`: `{kind: 'text', content, fileName}`. Rejects with
 * one of the sentences above.
 */
export async function pickedInvitation(file) {
  if (file.size > INVITATION_FILE_MAX_BYTES) throw TOO_LARGE;
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch {
    throw unreadable(file.name);
  }
  let content;
  try {
    content = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw notText(file.name);
  }
  if (content.includes('\u0000')) throw notText(file.name);
  return { kind: 'text', content, fileName: file.name };
}
