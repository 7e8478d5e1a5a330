// What the frame concludes from the network status record (get_network_status) and the other
// figures it holds. Each predicate tolerates a record that has not arrived yet.
const anyOk = (entries) => Array.isArray(entries) && entries.some((entry) => entry?.status === 'ok');

export const bootstrapReady = (status) => anyOk(status?.bootstrap_entries);
export const peerOpen = (status) => status?.nat_status === 'Peer abierto';
export const networkReachable = (status) => bootstrapReady(status) && (status?.relay_active === true || peerOpen(status));
export const nerveReady = (status) => anyOk(status?.nerve_entries);
export const networkReady = (status) => networkReachable(status) && nerveReady(status);

export function fullyConnected({ status, nostrStatus, peerCount, nerveNodes }) {
  return (
    networkReachable(status) &&
    String(nostrStatus ?? '').includes('Conectado') &&
    peerCount > 0 &&
    ((Array.isArray(nerveNodes) && nerveNodes.length > 0) || nerveReady(status))
  );
}

/** The overlay's progress line. */
export function connectionStep(status) {
  if (networkReady(status)) return 'Red lista';
  if (networkReachable(status)) return 'Buscando nerves en la red...';
  if (bootstrapReady(status)) return 'Buscando relays...';
  return 'Iniciando red P2P...';
}
