// What the Baúl keeps for the life of the page, beyond one opening of the screen: the summary
// (so that reopening the vault shows the last one at once), the instant the backup was last
// verified against the storage nodes, and whether the own media was already brought into the
// vault. Verifying asks every Lethe node about every file, so a page asks at most once every
// ten minutes however often the vault is opened or changes.
//
// Both `get_vault_summary` and `verify_vault_backup` answer a summary; the verification's is the
// newer word, so a plain summary asked before a verification answered is dropped when it
// arrives after it.
export const VERIFY_EVERY_MS = 10 * 60 * 1000;

export function createVaultPageState({ invoke, now }) {
  let summary = null;
  let verifiedAt = null;
  let ownMediaSynced = false;
  let asked = 0; // summary requests started
  let staleBelow = 0; // summary requests started before this number are older than a verification
  const watchers = new Set();

  function publish(value) {
    summary = value;
    for (const watcher of watchers) watcher(value);
  }

  return {
    /** Calls `watcher` with the summary now and with every later one; returns the unsubscribe. */
    watch(watcher) {
      watchers.add(watcher);
      watcher(summary);
      return () => watchers.delete(watcher);
    },

    /** `get_vault_summary`; a failure counts as no summary. */
    async refreshSummary() {
      const ticket = asked;
      asked += 1;
      const answer = await invoke('get_vault_summary').catch(() => null);
      if (ticket >= staleBelow) publish(answer);
    },

    /** `verify_vault_backup` unless this page asked less than ten minutes ago; true when asked. */
    async verifyBackup() {
      if (verifiedAt !== null && now() - verifiedAt < VERIFY_EVERY_MS) return false;
      verifiedAt = now();
      try {
        const answer = await invoke('verify_vault_backup');
        staleBelow = asked;
        publish(answer);
      } catch (failure) {
        console.warn('[VAULT] verify:', failure);
      }
      return true;
    },

    /** `sync_own_media_to_vault` once per page; resolves true when it brought files in. */
    async syncOwnMedia() {
      if (ownMediaSynced) return false;
      ownMediaSynced = true;
      const added = await invoke('sync_own_media_to_vault').catch(() => 0);
      return added > 0;
    },
  };
}
