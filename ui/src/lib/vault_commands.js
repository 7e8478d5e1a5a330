// What the Baúl asks the program to do with its albums and files, and what the user is told of
// each, success or refusal. Each answers whether it went (or what it brought); where the screen
// goes and what it loads again is the screen's to decide.
import { nestedNotice } from './album_cards.js';
import { followsAuthor } from './vault_album_gallery.js';
import {
  albumFetches,
  albumPuts,
  capturedNotice,
  downloadNotice,
  dropLabel,
  followedRetiredNotice,
  syncOutcome,
} from './vault_logic.js';

export function createVaultCommands({ invoke, notice }) {
  const refused = (failure, ms = 4000) => notice.show(`Error: ${failure}`, ms);
  const syncing = new Set(); // followed albums whose live sync runs from the vault's view

  /** Files put into an album: added to an own one, proposed to a followed one's author; throws. */
  async function putFiles(album, cids) {
    for (const { name, args } of albumPuts(album, cids)) await invoke(name, args);
    if (followsAuthor(album)) notice.show(`Propuesta enviada al dueño de «${album.name}»`, 3200);
  }

  // The files, one command each, up to the first refusal.
  async function eachFile(cids, command, args) {
    for (const cid of cids) {
      try {
        await invoke(command, args(cid));
      } catch (failure) {
        refused(failure);
        break;
      }
    }
  }

  return {
    putFiles,

    /** Tiles dropped on an album go into it. */
    async dropFiles(album, cids) {
      try {
        await putFiles(album, cids);
        // A followed album was sent a proposal, which has said so itself.
        if (!followsAuthor(album)) notice.show(dropLabel(cids.length, album).replace('Suelta para añadir', 'Añadidos'), 2400);
      } catch (failure) {
        refused(failure);
      }
    },

    /** A new album by that name; true when it was made. */
    async createAlbum(name) {
      try {
        const album = await invoke('create_shared_album', { name });
        notice.show(`Álbum «${album.name}» creado`, 3200);
        return true;
      } catch (failure) {
        refused(failure);
        return false;
      }
    },

    /** True when the album took the new name. */
    async renameAlbum(album, name) {
      try {
        await invoke('rename_shared_album', { albumId: album.id, name });
        return true;
      } catch (failure) {
        refused(failure);
        return false;
      }
    },

    /** True when the album is gone; a refusal the program worded itself is shown as it is. */
    async deleteAlbum(album) {
      try {
        await invoke('delete_shared_album', { albumId: album.id });
        notice.show(`Álbum «${album.name}» borrado`, 3200);
        return true;
      } catch (failure) {
        const text = `${failure}`;
        notice.show(text.startsWith('No se pudo quitar') ? text : `Error: ${text}`, 5000);
        return false;
      }
    },

    /** `moving` into the album `parentId`, or to the top level for ''. */
    async nestAlbum(moving, parentId) {
      try {
        await invoke('set_album_parent', { albumId: moving.id, parentId });
        notice.show(nestedNotice(moving.name, parentId), 3500);
      } catch (failure) {
        notice.show(`${failure}`, 5000);
      }
    },

    /** A followed album made an own copy (the followed one goes): {id} of the copy, null if refused. */
    async captureAlbum(album) {
      try {
        const id = await invoke('capture_live_album', { albumId: album.id });
        notice.show(capturedNotice(album.name), 4000);
        return { id };
      } catch (failure) {
        refused(failure, 5000);
        return null;
      }
    },

    /** One batch fetch per file loaded; the notice counts those the node took. */
    async downloadFiles(files) {
      const asked = await Promise.allSettled(albumFetches(files).map((args) => invoke('fetch_media_on_demand', args)));
      notice.show(downloadNotice(asked.filter((answer) => answer.status === 'fulfilled').length), 3200);
    },

    /**
     * A followed album brought up to date from its author: what `syncOutcome` says of it, or
     * null while a sync of that album already runs (never two at a time for one album).
     */
    async syncFollowed(album) {
      if (syncing.has(album.id)) return null;
      syncing.add(album.id);
      try {
        const outcome = syncOutcome(await invoke('sync_live_album', { albumId: album.id }).catch(() => null), album);
        if (outcome === 'retired') notice.show(followedRetiredNotice(album.name), 5000);
        return outcome;
      } finally {
        syncing.delete(album.id);
      }
    },

    deleteFiles: (cids) => eachFile(cids, 'delete_shared_file', (cid) => ({ cid })),
    removeFromAlbum: (album, cids) => eachFile(cids, 'remove_file_from_album', (cid) => ({ cid, albumId: album.id })),
  };
}
