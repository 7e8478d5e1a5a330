// Saving invitations as a .corve file. In the program's window the save dialog picks the place
// and the program writes there; a browser has no such dialog, so the program answers the file's
// text and the browser downloads it under the proposed name.
export const CORVE_FILTER = { name: 'Invitación Corvetail', extensions: ['corve'] };

/**
 * Exports `groupIds` to a file named `fileName`: resolves with the program's answer, or null
 * when the person closed the dialog. `inWindow`: whether the page runs in the program's window;
 * `download(fileName, text)` hands a file to the browser.
 */
export async function exportInvitationFile({ invoke, inWindow, download, groupIds, fileName }) {
  if (!inWindow) {
    const answer = await invoke('export_invitation', { groupIds, destPath: null, copyToClipboard: false, download: true });
    download(fileName, answer.content);
    return answer;
  }
  const destPath = await invoke('plugin:dialog:save', { defaultPath: fileName, filters: [CORVE_FILTER] });
  if (!destPath) return null;
  return invoke('export_invitation', { groupIds, destPath, copyToClipboard: false });
}

/** Makes the browser download `text` as the file `fileName`. */
export function downloadText(fileName, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/octet-stream' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
