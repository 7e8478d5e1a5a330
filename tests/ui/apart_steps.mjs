// A program kept apart from some others on the test's LAN, so that it meets them only through a
// program in between: it runs on the LAN's far end (media_steps.mjs's farPlace), where an
// nftables table of the test's refuses TCP and drops the UDP of the programs kept apart, both
// ways. The LAN's broadcasts and multicast pass, so it still hears of them, and it meets the
// program in between over QUIC, which leaves from a program's listening port.
import { execFileSync } from 'node:child_process';
import { fail } from './harness.mjs';
import { pageIpc } from './roles_steps.mjs';

// The LAN's near end, where the programs kept apart run.
const NEAR = '10.77.0.1';

// The UDP ports a program listens on, as its node info lists them.
async function udpPorts(node) {
  const { listeners } = await pageIpc(node.page, 'get_node_info');
  const ports = new Set();
  for (const address of listeners ?? []) {
    const found = /\/udp\/(\d+)/.exec(address);
    if (found) ports.add(Number(found[1]));
  }
  if (ports.size === 0) fail(`${node.label} lists no UDP port: ${JSON.stringify(listeners)}`);
  return [...ports];
}

// The far end of the LAN, in `namespace`, keeps the programs of `apart` away through the table
// `table`; it goes with the namespace.
export async function keepApart(namespace, table, apart) {
  const nft = (...args) => execFileSync('ip', ['netns', 'exec', namespace, 'nft', ...args], { stdio: 'inherit' });
  const ports = (await Promise.all(apart.map(udpPorts))).flat().join(', ');
  nft('add', 'table', 'inet', table);
  for (const [chain, hook, side, peer, port] of [
    ['in', 'input', 'iifname', 'saddr', 'sport'],
    ['out', 'output', 'oifname', 'daddr', 'dport'],
  ]) {
    nft('add', 'chain', 'inet', table, chain, `{ type filter hook ${hook} priority 0 ; policy accept ; }`);
    nft('add', 'rule', 'inet', table, chain, side, 'lan1', 'meta', 'l4proto', 'tcp', 'reject', 'with', 'tcp', 'reset');
    nft('add', 'rule', 'inet', table, chain, side, 'lan1', 'ip', peer, NEAR, 'udp', port, `{ ${ports} }`, 'drop');
  }
}

// Fails when `node`'s program lists any of `others` connected, saying `when`.
export async function meetsNone(node, others, when) {
  const listed = JSON.stringify((await pageIpc(node.page, 'get_peers').catch(() => [])) ?? []);
  const met = others.filter((other) => listed.includes(other.peerId));
  if (met.length > 0) fail(`${node.label}'s program lists ${met.map((other) => other.label).join(', ')} connected ${when}`);
}
