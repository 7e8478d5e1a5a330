// Copying one group's invitation link, from Explorar's rows and from the open group's button.
import { invoke } from './bridge.js';
import { copyText } from './clipboard.js';
import { debugLog } from './diagnostics.js';

/** Resolves with the notice to show for 2.5 s; rejects with the failure to show for 3.5 s. */
export async function copyGroupInvitation(groupId) {
  try {
    const content = await prepareInvitation(groupId);
    await copyText(content);
  } catch (failure) {
    throw `Error al copiar: ${failure}`;
  }
  debugLog('[INVITE] enlace copiado al portapapeles');
  return 'Enlace de invitación copiado — pégalo en un chat, en Explorar o guárdalo';
}

/** The invitation link of one group; an empty answer is a failure. */
export async function prepareInvitation(groupId) {
  const answer = await invoke('export_invitation', { groupIds: [groupId], destPath: null, copyToClipboard: true });
  if (!answer?.content) throw 'la invitación llegó vacía';
  return answer.content;
}
