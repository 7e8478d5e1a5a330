// The tickets of the starts of the program that this browser's pages took
// (app/shell/browser/page_handover.hpp), kept in the page's storage by the id of their start's
// launch key: a reload, a second tab or a tab opened again at that start's address claims it with
// its ticket, and trusts no start but the one that proves it (loopback_link.js). A ticket opens
// nothing once its start has ended, and while that start runs nobody else can serve a page on the
// port, so whoever reads this storage later (a page someone else serves there) gets nothing from
// it. The last TICKETS_KEPT are kept, so that a tab still at an earlier start's address goes on
// trusting that start alone. `storage` is the page's localStorage (null when the browser gives
// none), `subtle` WebCrypto's.
import { bytesOf, hexOf, isHex64 } from './page_proofs.js';

export const TICKETS_KEY = 'corvetail.page-tickets';
export const TICKETS_KEPT = 8;

export function createTickets({ storage, subtle }) {
  // The key's id, not the key: what is kept here names no address.
  const idOf = async (keyHex) => hexOf(new Uint8Array(await subtle.digest('SHA-256', bytesOf(keyHex))));
  const read = () => {
    try {
      const kept = JSON.parse(storage?.getItem(TICKETS_KEY) ?? '[]');
      return Array.isArray(kept) ? kept.filter((entry) => isHex64(entry?.key) && isHex64(entry?.ticket)) : [];
    } catch {
      return [];
    }
  };
  return {
    /** The ticket kept for the start of `keyHex`, in hex; null when none is. */
    async get(keyHex) {
      const id = await idOf(keyHex);
      return read().find((entry) => entry.key === id)?.ticket ?? null;
    },
    /** Keeps `ticketHex` for the start of `keyHex`, first, in place of any it had. */
    async keep(keyHex, ticketHex) {
      const id = await idOf(keyHex);
      const kept = [{ key: id, ticket: ticketHex }, ...read().filter((entry) => entry.key !== id)].slice(0, TICKETS_KEPT);
      try {
        storage?.setItem(TICKETS_KEY, JSON.stringify(kept));
      } catch {
        // A full or closed storage: this page still holds the ticket in memory for its own claims.
      }
    },
  };
}
