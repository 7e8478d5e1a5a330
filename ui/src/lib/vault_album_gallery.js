// A vault album opened as a gallery: its pages, when the next one is due, and what sending it
// or following it means. The gallery component keeps the state; nothing here talks to the program.
import { PAGE_SIZE, endWithin } from './vault_paging.js';

// A gallery's pages are the vault's own, so the vault's rule of when paging ends holds for them.
export { addPage } from './vault_paging.js';
export const GALLERY_PAGE = PAGE_SIZE;
/** The next page is asked when the list's end is this close. */
export const GALLERY_NEAR_END_PX = 600;

/** The arguments of `get_shared_files` for one page of the album, newest first. */
export const galleryPageArgs = (albumId, offset) => ({ limit: GALLERY_PAGE, offset, albumId, search: '', sort: 'recent' });

export const nearEnd = (list) => endWithin(list, GALLERY_NEAR_END_PX);

/** A vault album that follows someone else's live album. */
export const followsAuthor = (album) => album?.live_kind === 'foreign';

/**
 * What a `sync_live_album` of a followed album did, from its answer and the album's version in
 * the vault before and after it: 'retired' (the author closed it and the copy is gone), 'moved'
 * (the copy took a newer version: its files and counts changed), 'pending' (the author has a
 * newer version whose manifest is still on its way: sync again soon) or 'same'.
 */
export function followOutcome(synced, versionBefore, versionAfter) {
  if (synced?.retired) return 'retired';
  if (versionAfter > versionBefore) return 'moved';
  return (synced?.pointer?.ver ?? 0) > versionAfter ? 'pending' : 'same';
}

/** An album nested in another travels as a plain album; any other goes live. */
export const sendsLive = (album) => !album?.parent_id;
