// What the person typed in a conversation's composer and the program has not taken yet, kept per
// conversation in the page's own storage: a reload, or the program stopping and coming back,
// loses none of it. A text sent stays until the program acknowledged it, so a send that fails,
// or that a reload cuts short, leaves it to be sent again.
export const DRAFTS_KEY = 'composer-drafts';

export function createDrafts(storage) {
  const read = () => {
    try {
      const held = JSON.parse(storage.getItem(DRAFTS_KEY) ?? '{}');
      return held && typeof held === 'object' && !Array.isArray(held) ? held : {};
    } catch {
      return {};
    }
  };
  const write = (drafts) => {
    try {
      if (Object.keys(drafts).length === 0) storage.removeItem(DRAFTS_KEY);
      else storage.setItem(DRAFTS_KEY, JSON.stringify(drafts));
    } catch {
      // No room or no storage: the draft lasts as long as the page.
    }
  };
  return {
    /** The draft of conversation `id`; '' when there is none. */
    get(id) {
      const text = read()[id];
      return typeof text === 'string' ? text : '';
    },
    /** The composer of `id` now holds `text`; an empty composer keeps nothing. */
    keep(id, text) {
      const drafts = read();
      if (text) drafts[id] = text;
      else delete drafts[id];
      write(drafts);
    },
    /** The program took `text` from `id`: its draft goes, unless the person wrote another since. */
    sent(id, text) {
      const drafts = read();
      if (drafts[id] !== text) return;
      delete drafts[id];
      write(drafts);
    },
  };
}
