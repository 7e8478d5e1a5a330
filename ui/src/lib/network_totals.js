// The network's totals the root view shows: how many groups the Nerve nodes know of, and the
// Nerve network's own figures (nodes, groups, users). The group total comes from the merged
// statistics the Nerve nodes gossip (`get_network_stats` at start, then every "network-stats"
// the node emits with the new merged total); while those say nothing, the Nerve network's own
// group count stands in. Every "network-stats" also asks the Nerve network again, since the
// same reports feed it.
export function createNetworkTotals({ invoke, onChange = () => {} }) {
  let statsTotal = 0;
  let nerveNetwork = null;

  const groupTotal = () => (statsTotal > 0 ? statsTotal : Math.max(0, Number(nerveNetwork?.total_groups) || 0));
  const changed = () => onChange({ groupTotal: groupTotal(), nerveNetwork });

  async function loadNerveNetwork() {
    try {
      nerveNetwork = await invoke('get_nerve_network');
      changed();
    } catch (failure) {
      console.warn('[STATS] get_nerve_network:', failure);
    }
  }

  return {
    /** The start-up reads, in order: the merged statistics, then the Nerve network. */
    async load() {
      try {
        const stats = await invoke('get_network_stats');
        if (stats?.total_groups > 0) statsTotal = stats.total_groups;
      } catch (failure) {
        console.warn('[INIT] get_network_stats FAILED:', failure);
      }
      await loadNerveNetwork();
    },

    /** "network-stats": the payload is the merged group total; anything else is ignored. */
    onNetworkStats(payload) {
      if (typeof payload === 'number' && Number.isFinite(payload) && payload >= 0) {
        statsTotal = payload;
        changed();
      }
      return loadNerveNetwork();
    },
  };
}
