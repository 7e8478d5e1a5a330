// A vault album opened as a gallery: its pages, when the next one is due, and what sending it
// or following it means. The gallery component keeps the state; nothing here talks to the program.
import { mergePage } from './vault_logic.js';

export const GALLERY_PAGE = 80;
/** The next page is asked when the list's end is this close. */
export const GALLERY_NEAR_END_PX = 600;

/** The arguments of `get_shared_files` for one page of the album, newest first. */
export const galleryPageArgs = (albumId, offset) => ({ limit: GALLERY_PAGE, offset, albumId, search: '', sort: 'recent' });

/**
 * A page added to the files loaded (each content id once): {files, more}. The first page says
 * "more" when it was full; a later one also needs to have added something, or paging would loop.
 */
export function addPage(loaded, page, first) {
  const list = Array.isArray(page) ? page : [];
  const merged = mergePage(loaded, list);
  const full = list.length === GALLERY_PAGE;
  return { files: merged.files, more: first ? full : full && merged.added > 0 };
}

export const nearEnd = ({ scrollHeight, scrollTop, clientHeight }) =>
  scrollHeight - scrollTop - clientHeight < GALLERY_NEAR_END_PX;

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

