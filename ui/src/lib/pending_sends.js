// The files of a send batch not yet handed to the program, kept in the tab's session storage
// while the batch runs. A reload ends the batch with them (a file the browser was still
// uploading is lost with the page); the group screen says so when it opens again, so the
// person knows to attach them once more. A file handed to the program is its to finish.
//
// The names are hers: in a browser they are kept sealed under the page's secret (page_seal.js),
// which the page holds while the program it sends to answers, so that a page someone else serves
// on the port, loaded in the tab by a reload, reads none of them. A page that holds no secret yet
// says nothing of them and leaves them for the next opening of the group. In the program's window
// (no seal: nobody else serves that page) they are kept as they are.
import { counted } from './spanish_numbers.js';

export const PENDING_SENDS_KEY = 'corvetail.pending-sends';
// This load of the page. A batch it runs itself was cut by no reload, though a group screen that
// opens while it runs (the person goes on at once, say) finds its record.
const THIS_PAGE = `${Date.now()}-${Math.random()}`;

/** `storage`: the tab's session storage; `seal`: the page's seal (null in the program's window); `page`: this load. */
export function createPendingSends(storage, { seal = null, page = THIS_PAGE } = {}) {
  let frozen = false;
  // The record the storage is to hold next (null: none), written one seal at a time, the latest
  // each time: a move made while one is sealed is what lands.
  let wanted;
  let writing = null;
  const put = (text) => (text === null ? storage.removeItem(PENDING_SENDS_KEY) : storage.setItem(PENDING_SENDS_KEY, text));

  function write(record) {
    wanted = record;
    if (!seal) {
      wanted = undefined;
      return put(record === null ? null : JSON.stringify(record));
    }
    writing ??= (async () => {
      while (wanted !== undefined) {
        const next = wanted;
        let text = null;
        if (next !== null) text = await seal.sealText(PENDING_SENDS_KEY, JSON.stringify(next)).catch(() => undefined);
        if (wanted !== next) continue;
        wanted = undefined;
        // Without the secret nothing is written: the record lasts as long as the page.
        try {
          if (text !== undefined) put(text);
        } catch {
          // No room: the same.
        }
      }
    })().finally(() => (writing = null));
    return undefined;
  }

  async function held() {
    const text = storage.getItem(PENDING_SENDS_KEY);
    if (text === null || !seal) return text;
    return seal.openText(PENDING_SENDS_KEY, text);
  }

  return {
    /** The batch's files from `names` on are not with the program yet. */
    note(groupId, names) {
      if (frozen) return;
      write(names.length === 0 ? null : { groupId, names, page });
    },
    clear() {
      if (!frozen) write(null);
    },
    /** The page is going: the batch's last moves (its upload aborted, the next file begun)
     *  must not overwrite what it had not sent. */
    freeze() {
      frozen = true;
    },
    /** The names a reload cut from a batch of this group, once; none when there are none, for a
     *  batch this page still runs, and while the page holds no secret to open them. */
    async take(groupId) {
      if (seal && !seal.holds()) return [];
      let record = null;
      try {
        record = JSON.parse((await held()) ?? 'null');
      } catch {
        // Unreadable: dropped below.
      }
      if (record === null && storage.getItem(PENDING_SENDS_KEY) !== null) {
        // No record under this secret (damaged, another account's, an earlier version's in the clear).
        storage.removeItem(PENDING_SENDS_KEY);
        return [];
      }
      if (record?.groupId !== groupId || !Array.isArray(record.names) || record.page === page) return [];
      storage.removeItem(PENDING_SENDS_KEY);
      return record.names.map(String);
    },
  };
}

/** What the group screen says of the files a reload cut from a send; null when none. */
export function interruptedSendText(names) {
  if (names.length === 0) return null;
  if (names.length === 1) return `El envío se cortó al recargar la página: «${names[0]}» no llegó a enviarse. Vuelve a adjuntarlo.`;
  return `El envío se cortó al recargar la página: ${counted(names.length, 'archivo', 'archivos')} no llegaron a enviarse (${names
    .map((name) => `«${name}»`)
    .join(', ')}). Vuelve a adjuntarlos.`;
}
