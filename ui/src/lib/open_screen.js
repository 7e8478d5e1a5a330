// The conversation a tab shows, kept in the tab's own session storage, which outlives a reload
// and the page's own load into a new address and is no other tab's: the page that comes back by
// itself (a restart of its program, a new start met, a wake after a reload) opens it again rather
// than Explorar. It holds the conversation's id and whether it is a private chat, nothing the
// person writes.
export const OPEN_SCREEN_KEY = 'corvetail.open-screen';

/** What the tab showed before this load: {id, privateChat}, or null. */
export function readOpenScreen(storage) {
  let shown;
  try {
    shown = JSON.parse(storage?.getItem(OPEN_SCREEN_KEY) ?? 'null');
  } catch {
    return null;
  }
  if (typeof shown?.id !== 'string' || shown.id === '' || typeof shown.privateChat !== 'boolean') return null;
  return { id: shown.id, privateChat: shown.privateChat };
}

/** The tab shows `shown` ({id, privateChat}), or no conversation (null). */
export function keepOpenScreen(storage, shown) {
  try {
    if (shown === null) storage?.removeItem(OPEN_SCREEN_KEY);
    else storage?.setItem(OPEN_SCREEN_KEY, JSON.stringify(shown));
  } catch {
    // No storage: the next load shows Explorar.
  }
}
