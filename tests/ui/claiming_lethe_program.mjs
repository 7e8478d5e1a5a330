// A Lethe node that keeps nothing (tests/tools/claiming_lethe.cpp, named by
// CORVETAIL_CLAIMING_LETHE), as the tests of real programs start it: it fetches whole what a
// program asks it to keep, drops it, and from then on says it holds it but shows none of its bytes.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fail } from './harness.mjs';

const STARTED_MS = 20000;
const ANSWER_MS = 40000;

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The node listening on `ip`, declining pieces below `smallest` bytes and fetching the others
// `after` seconds after it was asked, its stdout kept line by line; stopped by the caller's `atEnd`.
export async function startClaimingLethe(ip, atEnd, { smallest = 0, after = 0 } = {}) {
  const binary = process.env.CORVETAIL_CLAIMING_LETHE;
  if (!binary || !existsSync(binary)) fail(`CORVETAIL_CLAIMING_LETHE must name tests/tools/claiming_lethe, not "${binary}"`);
  const child = spawn(binary, ['--listen', `/ip4/${ip}/tcp/0`, '--smallest', String(smallest), '--after', String(after)], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, SPDLOG_LEVEL: process.env.SPDLOG_LEVEL ?? 'warn' },
  });
  atEnd.push(() => child.stdin.end());
  const lines = [];
  const waiting = new Set();
  let ended = null;
  child.on('exit', (code) => {
    ended = `the claiming Lethe node ended (exit ${code})`;
    for (const wake of [...waiting]) wake();
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    process.stdout.write(`claiming lethe: ${line}\n`);
    for (const wake of [...waiting]) wake();
  });
  // The first line from the start that matches `pattern`.
  const seen = (pattern, what, ms = ANSWER_MS) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(wake);
        reject(new Error(`the claiming Lethe node: no ${what} within ${ms} ms`));
      }, ms);
      const wake = () => {
        const match = lines.map((line) => line.match(pattern)).find(Boolean);
        if (!match && !ended) return;
        clearTimeout(timer);
        waiting.delete(wake);
        if (match) resolve(match);
        else reject(new Error(`${ended} before ${what}`));
      };
      waiting.add(wake);
      wake();
    }).catch((error) => fail(error.message));
  const [, peer] = await seen(/^peer id: (\S+)$/, 'peer id', STARTED_MS);
  await seen(/^listening on /, 'listening line', STARTED_MS);
  return {
    peer,
    // Dials the program at `address` as `peer` and waits until the two are connected.
    async dial(address, peer, label) {
      child.stdin.write(`dial ${address}/p2p/${peer}\n`);
      const [line] = await seen(new RegExp(`^(connected|not connected|refused): .*${escaped(peer)}`), `answer to the dial of ${label}`);
      if (!line.startsWith('connected: ')) fail(`the claiming Lethe node could not reach ${label}: ${line}`);
    },
    // Waits until it fetched `cid` whole (and dropped it); the bytes it took.
    async took(cid) {
      const [, bytes] = await seen(new RegExp(`^took ${escaped(cid)} (\\d+)$`), `fetch of ${cid.slice(0, 8)}`);
      return Number(bytes);
    },
  };
}
