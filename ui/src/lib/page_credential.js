// The page's credential (app/shell/browser/page_trust.hpp): 32 random bytes this browser makes,
// hands its program with the claim that takes a start by the address's key, and then shows for
// every later start on this port (its reloads, its other tabs, the program's next starts), which
// is how the program tells the person's pages from anyone who saw the address.
//
// Once the program took it, the credential is kept in the origin's IndexedDB as an HMAC key the
// browser will not give back as bytes (key_store.js): a page someone else serves on this port
// while the program is off runs as this origin and could use it while it stays loaded, but can
// carry nothing away. Between its making and the claim's answer its bytes wait in this tab's
// session storage, so that a reload before the answer claims with the same credential (one the
// program took is then the one it knows) rather than with a second one it would refuse. Two tabs
// that take a start at once do it one after the other (`exclusively`, the browser's Web Locks), so
// both end with the one credential.
//
// `keys`: {get(), put(key)} (key_store.js); `session`: the tab's sessionStorage or null; `subtle`,
// `random(n)`; `locks`: navigator.locks or null.
import { bytesOf, hexOf, isHex64 } from './page_proofs.js';

export const PENDING_KEY = 'corvetail.page-credential';
const LOCK = 'corvetail-page-claim';

export function createCredentials({ keys, session, subtle, random, locks }) {
  let memory = null; // the pending bytes' hex where the tab has no session storage
  const readPending = () => {
    try {
      const kept = session?.getItem(PENDING_KEY) ?? memory;
      return isHex64(kept) ? kept : null;
    } catch {
      return memory;
    }
  };
  const writePending = (hex) => {
    memory = hex;
    try {
      if (hex === null) session?.removeItem(PENDING_KEY);
      else session?.setItem(PENDING_KEY, hex);
    } catch {
      // Kept in memory only: a reload before the claim's answer then makes another.
    }
  };
  return {
    /**
     * The credential the program took, {key: a CryptoKey, id: hex that tells one credential from
     * another}; null when this browser holds none.
     */
    async held() {
      try {
        const kept = await keys.get();
        return kept?.key && isHex64(kept.id) ? kept : null;
      } catch {
        return null;
      }
    },
    /** The hex of the credential made for a claim still unanswered; null when none. */
    pending: readPending,
    /** The pending credential's hex, made first when none is. */
    begin() {
      const kept = readPending();
      if (kept) return kept;
      const hex = hexOf(random(32));
      writePending(hex);
      return hex;
    },
    /** The program took `hex`: kept as the browser's credential, and answered as `held` does. */
    async bind(hex) {
      const key = await subtle.importKey('raw', bytesOf(hex), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign', 'verify']);
      const credential = { key, id: hexOf(random(32)) };
      try {
        await keys.put(credential);
        writePending(null);
      } catch {
        // Not kept: the tab still holds it, and its bytes stay pending so a reload claims with them.
      }
      return credential;
    },
    /** The pending credential was refused: it is forgotten. */
    forget: () => writePending(null),
    /** Runs `act()` while no other tab of this browser runs one; answers what it answers. */
    exclusively: (act) => (locks ? locks.request(LOCK, act) : act()),
  };
}
