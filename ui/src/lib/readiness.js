// What the frame concludes from the network status record (get_network_status), the connected
// peers and the other figures it holds, and the lines it shows while it waits. Each predicate
// tolerates a record that has not arrived yet.
const anyOk = (entries) => Array.isArray(entries) && entries.some((entry) => entry?.status === 'ok');

export const bootstrapReady = (status) => anyOk(status?.bootstrap_entries);
export const peerOpen = (status) => status?.nat_status === 'Peer abierto';
export const networkReachable = (status) => bootstrapReady(status) && (status?.relay_active === true || peerOpen(status));
export const nerveReady = (status) => anyOk(status?.nerve_entries);
export const networkReady = (status) => networkReachable(status) && nerveReady(status);

// A connected peer counts as being on the network: on a LAN without internet no bootstrap, relay
// or Nerve node ever answers, yet messages reach the person connected.

/** Whether the node reaches anyone: the network's nodes, or a connected peer. */
export const reachesSomeone = ({ status, peerCount }) => networkReachable(status) || peerCount > 0;

/** Whether the node is on the network: ready with its Nerve nodes, or with a connected peer. */
export const onNetwork = ({ status, peerCount }) => networkReady(status) || peerCount > 0;

/** The overlay's progress line. */
export function connectionStep(status, peerCount = 0) {
  if (onNetwork({ status, peerCount })) return 'Red lista';
  if (networkReachable(status)) return 'Buscando nerves en la red...';
  if (bootstrapReady(status)) return 'Buscando relays...';
  return 'Iniciando red P2P...';
}

/** The banner outside the overlay, with its second half once the wait is slow. */
export const connectionBannerText = (slow) =>
  slow ? 'Conectando a la red Corvetail… — tarda más de lo normal; puedes usar la app en local mientras reintentamos' : 'Conectando a la red Corvetail…';
