// A node outside every chat that asks the hash table who provides a media object
// (tests/tools/find_providers.cpp, named by CORVETAIL_FIND_PROVIDERS), as the tests of real
// programs start it, and what it needs of the programs: their device's peer id and LAN address.
//
// The programs run the hash table as clients and route only to nodes with a public address, as
// on the internet: the node listens on an address of the documentation range that the test adds
// to its own network, so that the programs it dials announce their objects to it.
import { fail } from './harness.mjs';
import { escaped, startLineTool } from './line_tool_program.mjs';
import { ask, run } from './media_steps.mjs';
import { logOf } from './two_nodes.mjs';

export const FINDER_IP = '203.0.113.1';
const STARTED_MS = 20000;
const LISTENING_MS = 30000;
const RETRY_MS = 1000;

// The node, its stdout kept line by line; `next(pattern, what)` waits for the first line after
// the ones already taken that matches.
export function startFinder() {
  run('ip', ['addr', 'add', `${FINDER_IP}/32`, 'dev', 'lo']);
  const tool = startLineTool('CORVETAIL_FIND_PROVIDERS', 'find_providers', 'finder', ['--listen', `/ip4/${FINDER_IP}/tcp/0`]);
  const { next, send } = tool;

  return {
    child: tool.child,
    started: () => next(/^listening on /, 'listening line', STARTED_MS),
    dial: tool.dial,
    // The peers the hash table names as providers of `cid`.
    async providers(cid) {
      send(`find ${cid}`);
      const [line, peers] = await next(new RegExp(`^(?:providers ${escaped(cid)}: (.*)|no answer for ${escaped(cid)} .*)$`), `answer for ${cid}`);
      if (peers === undefined) fail(`the provider finder: ${line}`);
      return peers === 'none' ? [] : peers.split(' ');
    },
    // Asks for `cid` until every one of `peers` provides it, within `ms`; the providers last named.
    async until(cid, peers, ms) {
      const deadline = Date.now() + ms;
      for (;;) {
        const found = await this.providers(cid);
        if (peers.every((peer) => found.includes(peer)) || Date.now() >= deadline) return found;
        await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
      }
    },
    stop: tool.stop,
  };
}

// The peer id the program's device goes by on the network, from its latest start-up line (a
// device restored from a phrase started first under a key of its own).
export function devicePeerId(dataDir) {
  const id = [...logOf(dataDir).matchAll(/nodo listo: \S+, en la red como (\S+)/g)].at(-1)?.[1];
  return id ?? fail(`the log in ${dataDir} has no start-up line naming the device's peer id`);
}

// The program's TCP listen address on `ip`, once its node has opened it.
export async function tcpListenAddress(node, ip) {
  const deadline = Date.now() + LISTENING_MS;
  const prefix = `/ip4/${ip}/tcp/`;
  for (;;) {
    const info = await ask(node.page, 'get_node_info');
    const address = info?.listeners?.find((listener) => listener.startsWith(prefix));
    if (address) return address.replace(/\/p2p\/.*$/, '');
    if (Date.now() >= deadline) fail(`${node.label} does not listen on ${prefix}… within ${LISTENING_MS} ms: ${JSON.stringify(info)}`);
    await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
  }
}
