// What the private-chat tests share: the inbox node on the made LAN (10.77.0.1, given by
// tests/isolated_network.sh --lan), the data root of a program that knows only that node, and
// opening a chat from the Chats screen.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { waitFor } from './two_nodes.mjs';

export const LAN_IP = '10.77.0.1';
const NODE_START_MS = 20000;

// The inbox node, its stdout kept line by line; `until(holds, ms, what)` waits for its lines to
// satisfy `holds`.
export function startInboxNode(folder) {
  const binary = process.env.CORVETAIL_INBOX_NODE;
  if (!binary || !existsSync(binary)) fail(`CORVETAIL_INBOX_NODE must name the inbox node (examples/inbox_node), not "${binary}"`);
  const child = spawn(binary, ['--listen', `/ip4/${LAN_IP}/tcp/0`, '--listen', `/ip4/${LAN_IP}/udp/0/quic-v1`, '--http', `${LAN_IP}:0`, '--data-dir', join(folder, 'data'),
    '--key-file', join(folder, 'key')], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, SPDLOG_LEVEL: process.env.SPDLOG_LEVEL ?? 'warn' } });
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

// A data root that knows the inbox node from its two lists and nothing else.
export function prepareDataRoot(work, label, bootstrap, nerveUrl) {
  const dataDir = join(work, label);
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, 'bootstrap_nodes.txt'), `${bootstrap}\n`);
  writeFileSync(join(dataDir, 'nerve_nodes.txt'), `${nerveUrl}\n`);
  // Without the marker the first start clears the lists as left over from older versions.
  writeFileSync(join(dataDir, 'peer_filter_v2.done'), 'v2');
  return { dataDir, env: { XDG_CONFIG_HOME: join(work, `${label}-config`) } };
}

// Opens the chat from the Chats screen once it is listed as active (within `within` ms).
export async function openChat(page, label, chatId, within = STEP_TIMEOUT_MS) {
  await page.click('button[title="Tus chats con una persona"]');
  await waitFor(page, `[data-screen=chats] [data-chat-id="${chatId}"][data-state=active] button`, `${label} does not list the chat as active`, within);
  await page.click(`[data-screen=chats] [data-chat-id="${chatId}"] button`);
  await waitFor(page, `[data-screen=group][data-group-id="${chatId}"]`, `${label} never opened the chat`);
}
