// Bringing files into the Baúl, one upload at a time: from the upload dialog, or dropped from the
// desktop anywhere but the dialog's zone. A drop goes into the album under the pointer, else the
// open album, else Recientes. In a browser the drop carries the files, which stream to the
// program first; in the program's window the shell hands the same drop over as paths
// ("file-drop"), so the point the drag was last over is kept for it, and while the dialog is open
// they land in its list instead.
//
// `putFiles(album, cids)` puts the files shared into their album; `albumAt(x, y)` is the album
// under a point, `openAlbum()` the one shown; `onUploaded(destination, fromDialog)` follows an
// upload that went.
import { followsAuthor } from './vault_album_gallery.js';
import { baseName, uploadFailure, uploadedNotice, uploadingNotice } from './vault_logic.js';

export function createVaultUploads({ invoke, uploadFile, inProgramWindow, notice, putFiles, albumAt, openAlbum, dialogOpen, addToDialog, onUploaded }) {
  let uploading = false;
  let dragPoint = null; // where a drag from the desktop was last over the vault

  // `items`: {name, path} (a path the program can read) or {name, file} (a browser's file).
  // `album` null for Recientes; `newName` makes a new album first.
  async function upload(items, album, { fromDialog = false, newName = '' } = {}) {
    if (uploading || items.length === 0) return;
    uploading = true;
    notice.show(uploadingNotice(items.length), 60000);
    try {
      const destination = newName ? await invoke('create_shared_album', { name: newName }) : album;
      const paths = [];
      for (const item of items) paths.push(item.path ?? (await uploadFile(item.file)));
      const shared = await invoke('share_files', { paths });
      const cids = (Array.isArray(shared) ? shared : []).map((file) => file.cid);
      if (destination) await putFiles(destination, cids);
      // A followed album was sent a proposal, which has said so itself.
      if (!followsAuthor(destination)) {
        const nodes = await invoke('get_lethe_peers').catch(() => null);
        const nodesKnown = Array.isArray(nodes) && nodes.length > 0;
        notice.show(uploadedNotice(cids.length, destination ? destination.name : 'Recientes', nodesKnown), 3200);
      }
      onUploaded(destination, fromDialog);
    } catch (failure) {
      console.error(fromDialog ? '[VAULT] upload:' : '[VAULT] drop upload:', failure);
      // It stays until closed: a drop made while looking elsewhere still finds its reason here.
      notice.show(uploadFailure(failure));
    } finally {
      uploading = false;
    }
  }

  const dropTarget = (point) => (point && albumAt(point.x, point.y)) ?? openAlbum() ?? null;

  return {
    /** What the upload dialog chose: {items, album, newName}. */
    fromDialog: ({ items, album, newName }) => upload(items, album, { fromDialog: true, newName }),

    /** "dragover" on the vault. */
    draggedOver(event) {
      event.preventDefault();
      dragPoint = { x: event.clientX, y: event.clientY };
    },

    /** "dragleave" on the vault: a drag that left the window is over no album. */
    draggedOut(event) {
      if (event.relatedTarget === null) dragPoint = null;
    },

    /** "drop" on the vault. */
    dropped(event) {
      event.preventDefault();
      dragPoint = null;
      if (inProgramWindow) return;
      const items = [...(event.dataTransfer?.files ?? [])].map((file) => ({ name: file.name, file }));
      upload(items, dropTarget({ x: event.clientX, y: event.clientY }));
    },

    /** "file-drop" from the shell: {paths}. */
    shellDropped(payload) {
      const paths = Array.isArray(payload?.paths) ? payload.paths.filter((path) => typeof path === 'string') : [];
      const point = dragPoint;
      dragPoint = null;
      if (dialogOpen()) return addToDialog(paths);
      upload(paths.map((path) => ({ name: baseName(path), path })), dropTarget(point));
    },
  };
}
