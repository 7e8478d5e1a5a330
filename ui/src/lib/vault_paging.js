// Pages of the vault's files, as the Baúl's list and an album's gallery both ask for them: how
// many a page holds, how a page joins the files loaded, when paging ends, and whether a list is
// close enough to its end for the next page to be due.
export const PAGE_SIZE = 80;

/** Files of a new page appended to those loaded, each content id once. */
export function mergePage(loaded, page) {
  const seen = new Set(loaded.map((file) => file.cid));
  const added = page.filter((file) => file?.cid && !seen.has(file.cid) && seen.add(file.cid));
  return { files: [...loaded, ...added], added: added.length };
}

/**
 * A page added to the files loaded: {files, more}. A first page says "more" when it was full; a
 * later one also needs to have added something, or a program that repeats itself would be asked
 * forever.
 */
export function addPage(loaded, page, first) {
  const list = Array.isArray(page) ? page : [];
  const merged = mergePage(loaded, list);
  const full = list.length === PAGE_SIZE;
  return { files: merged.files, more: full && (first || merged.added > 0) };
}

/** Whether a list scrolled as it is ends less than `distance` px below what it shows. */
export const endWithin = ({ scrollHeight, scrollTop, clientHeight }, distance) => scrollHeight - scrollTop - clientHeight < distance;
