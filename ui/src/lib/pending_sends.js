// The files of a send batch not yet handed to the program, kept in the tab's session storage
// while the batch runs. A reload ends the batch with them (a file the browser was still
// uploading is lost with the page); the group screen says so when it opens again, so the
// person knows to attach them once more. A file handed to the program is its to finish.
import { counted } from './spanish_numbers.js';

const KEY = 'corvetail.pending-sends';
// This load of the page. A batch it runs itself was cut by no reload, though a group screen that
// opens while it runs (the person goes on at once, say) finds its record.
const THIS_PAGE = `${Date.now()}-${Math.random()}`;

export function createPendingSends(storage, page = THIS_PAGE) {
  let frozen = false;
  return {
    /** The batch's files from `names` on are not with the program yet. */
    note(groupId, names) {
      if (frozen) return;
      if (names.length === 0) storage.removeItem(KEY);
      else storage.setItem(KEY, JSON.stringify({ groupId, names, page }));
    },
    clear() {
      if (!frozen) storage.removeItem(KEY);
    },
    /** The page is going: the batch's last moves (its upload aborted, the next file begun)
     *  must not overwrite what it had not sent. */
    freeze() {
      frozen = true;
    },
    /** The names a reload cut from a batch of this group, once; an empty list when none, and
     *  for a batch this page still runs. */
    take(groupId) {
      let record = null;
      try {
        record = JSON.parse(storage.getItem(KEY) ?? 'null');
      } catch {
        storage.removeItem(KEY);
      }
      if (record?.groupId !== groupId || !Array.isArray(record.names) || record.page === page) return [];
      storage.removeItem(KEY);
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
