// The page's one seal for what it keeps in its storage (page_seal.js), keyed once a proven start
// of its program handed the port's page secret (bridge.js). In the program's window nobody hands
// one: that page keeps nothing sealed, and so nothing at all, of what the seal guards.
import { createPageSeal } from './page_seal.js';

export const pageSeal = createPageSeal({
  subtle: globalThis.crypto?.subtle,
  random: (n) => crypto.getRandomValues(new Uint8Array(n)),
});
