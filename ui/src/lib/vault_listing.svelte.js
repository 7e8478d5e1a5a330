// The Baúl's list of files for the place shown: its first page and count, asked again when the
// place, the search or the sort changes (or the vault changed), and its next pages as the list
// nears its end. One page load at a time: `loading` belongs to the newest first page (its
// ticket); an answer to an older one, or a next page asked before it, is dropped when it arrives.
// `wantsMore()` says whether the list shown lies near its end, so that a list too short to be
// scrolled asks for its next page at once.
import { tick } from 'svelte';
import { fillThumbs } from './media_registry.js';
import { markOnDisk, pageArgs, placeFilter, samePlace } from './vault_logic.js';
import { addPage } from './vault_paging.js';

export function createVaultListing({ invoke, wantsMore }) {
  let files = $state([]);
  let total = $state(0);
  let more = false;
  let loading = false;
  let ticket = 0;
  let listed = null; // the place whose files the list holds
  let asked = null; // the place, search and sort of the newest first page

  async function fillScreen(answered) {
    await tick();
    if (answered === ticket && wantsMore()) loadNext();
  }

  async function loadFirst(place, search, sort) {
    const mine = ++ticket;
    asked = { place, search, sort };
    // Another place empties the list at once; a new search or sort keeps it until the answer.
    if (!samePlace(listed, place)) {
      files = [];
      total = 0;
      more = false;
      listed = place;
    }
    // The album overview shows the albums themselves, no page of files.
    if (place.type === 'albums') {
      loading = false;
      return;
    }
    loading = true;
    try {
      const [page, count] = await Promise.all([
        invoke('get_shared_files', pageArgs(place, search, sort, 0)),
        invoke('get_shared_files_count', placeFilter(place, search)),
      ]);
      if (mine !== ticket) return;
      ({ files, more } = addPage([], page, true));
      total = typeof count === 'number' ? count : files.length;
    } catch (failure) {
      console.error('[VAULT] load:', failure);
    } finally {
      if (mine === ticket) loading = false;
    }
    fillScreen(mine);
  }

  async function loadNext() {
    if (loading || !more) return;
    const mine = ticket;
    const { place, search, sort } = asked;
    loading = true;
    try {
      const page = await invoke('get_shared_files', pageArgs(place, search, sort, files.length));
      if (mine !== ticket) return;
      ({ files, more } = addPage(files, page, false));
    } catch (failure) {
      console.error('[VAULT] load:', failure);
    } finally {
      if (mine === ticket) loading = false;
    }
    fillScreen(mine);
  }

  return {
    /** The files loaded, in the list's order. */
    get files() {
      return files;
    },
    /** How many files the place holds under the search, loaded or not. */
    get total() {
      return total;
    },
    loadFirst,
    loadNext,
    /** "thumbs-batch": thumbnails fetched from peers fill the tiles that have none. */
    thumbsArrived: (thumbs) => (files = fillThumbs(files, thumbs)),
    /** "media-ready": the file of that id is shown from its own copy now. */
    wholeOnDevice: (id) => (files = markOnDisk(files, id)),
  };
}
