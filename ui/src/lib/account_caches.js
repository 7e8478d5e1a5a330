// What the page keeps per account; dropped when another identity takes over.
import { DRAFTS_KEY, SEALED_DRAFTS_KEY } from './composer_drafts.js';

const ACCOUNT_KEYS = ['group-opened-at', 'restore-devices-card', DRAFTS_KEY, SEALED_DRAFTS_KEY];

export function clearAccountCaches() {
  for (const key of ACCOUNT_KEYS) {
    try {
      localStorage.removeItem(key);
    } catch {
      // Nothing stored, nothing to clear.
    }
  }
}
