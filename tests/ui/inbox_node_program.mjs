// The inbox node (examples/inbox_node, named by CORVETAIL_INBOX_NODE) as the tests of real
// programs start it: on the made LAN's address, its data and key in `folder`, `extra` its further
// switches. Shared by the tests that run one.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fail } from './harness.mjs';

const NODE_START_MS = 20000;

// The inbox node, its stdout kept line by line; `until(holds, ms, what)` waits for its lines to
// satisfy `holds`.
export function startInboxNode(folder, lanIp, extra = []) {
  const binary = process.env.CORVETAIL_INBOX_NODE;
  if (!binary || !existsSync(binary)) fail(`CORVETAIL_INBOX_NODE must name the inbox node (examples/inbox_node), not "${binary}"`);
  const child = spawn(binary, [
    ...['--listen', `/ip4/${lanIp}/tcp/0`, '--listen', `/ip4/${lanIp}/udp/0/quic-v1`, '--http', `${lanIp}:0`],
    ...['--data-dir', join(folder, 'data'), '--key-file', join(folder, 'key'), ...extra],
  ], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, SPDLOG_LEVEL: process.env.SPDLOG_LEVEL ?? 'warn' } });
  const lines = [];
  const waiting = new Set();
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    process.stdout.write(`inbox node: ${line}\n`);
    for (const wake of [...waiting]) wake();
  });
  const until = (holds, ms, what) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(wake);
        reject(new Error(`the inbox node: no ${what} within ${ms} ms`));
      }, ms);
      const wake = () => {
        const found = holds(lines);
        if (!found) return;
        clearTimeout(timer);
        waiting.delete(wake);
        resolve(found);
      };
      waiting.add(wake);
      child.on('exit', (code) => reject(new Error(`the inbox node ended (exit ${code}) before ${what}`)));
      wake();
    }).catch((error) => fail(error.message));
  const line = (pattern, what) => until((seen) => seen.map((text) => text.match(pattern)).find(Boolean), NODE_START_MS, what);
  return { child, lines, until, line };
}

// The programs of the inbox-node tests make their contacts loop's first pass 2 s after the loops
// start, not 60 s (app/runtime/loop_pauses.hpp): a member's slots then go out at the pass its
// join wakes, as after any later join, and an ask finds them in seconds rather than at the pass a
// minute after the start.
export const INBOX_LAN_PAUSES = 'pchat.contacts_first=2';

// A data root that knows the inbox node from its two lists and nothing else.
export function prepareDataRoot(work, label, bootstrap, nerveUrl) {
  const dataDir = join(work, label);
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, 'bootstrap_nodes.txt'), `${bootstrap}\n`);
  writeFileSync(join(dataDir, 'nerve_nodes.txt'), `${nerveUrl}\n`);
  // Without the marker the first start clears the lists as left over from older versions.
  writeFileSync(join(dataDir, 'peer_filter_v2.done'), 'v2');
  return { dataDir, env: { XDG_CONFIG_HOME: join(work, `${label}-config`), CORVETAIL_PAUSES: INBOX_LAN_PAUSES } };
}
