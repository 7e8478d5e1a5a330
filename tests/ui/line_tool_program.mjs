// What the tests share of the small programs in tests/tools that take one command a line on
// stdin and answer one fact a line on stdout (tests/tools/line_tool.hpp): starting one, reading
// its lines as they come, and the dial command.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fail } from './harness.mjs';

const ANSWER_MS = 40000;

export const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The program named by the environment variable `variable` (tests/tools/`tool`), started with
// `args`, its stdout kept line by line and echoed as "`label`: line". `seen(pattern, what)`
// waits for the first line from the start that matches, `next(pattern, what)` for the first
// after the ones it already took; both fail the test after `ms`, or when the program ended.
export function startLineTool(variable, tool, label, args) {
  const binary = process.env[variable];
  if (!binary || !existsSync(binary)) fail(`${variable} must name tests/tools/${tool}, not "${binary}"`);
  const child = spawn(binary, args, {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, SPDLOG_LEVEL: process.env.SPDLOG_LEVEL ?? 'warn' },
  });
  const lines = [];
  const waiting = new Set();
  let ended = null;
  child.on('exit', (code) => {
    ended = `${label} ended (exit ${code})`;
    for (const wake of [...waiting]) wake();
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    process.stdout.write(`${label}: ${line}\n`);
    for (const wake of [...waiting]) wake();
  });
  let taken = 0;
  // Waits for a line that `find(from)` finds at or after `from`; it answers [match, index].
  const waitFor = (find, what, ms) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(wake);
        reject(new Error(`${label}: no ${what} within ${ms} ms`));
      }, ms);
      const wake = () => {
        const found = find();
        if (!found && !ended) return;
        clearTimeout(timer);
        waiting.delete(wake);
        if (found) resolve(found);
        else reject(new Error(`${ended} before ${what}`));
      };
      waiting.add(wake);
      wake();
    }).catch((error) => fail(error.message));
  const firstFrom = (pattern, from) => {
    for (let at = from; at < lines.length; ++at) {
      const match = lines[at].match(pattern);
      if (match) return [match, at];
    }
    return null;
  };
  const seen = async (pattern, what, ms = ANSWER_MS) => (await waitFor(() => firstFrom(pattern, 0), what, ms))[0];
  const next = async (pattern, what, ms = ANSWER_MS) => {
    const [match, at] = await waitFor(() => firstFrom(pattern, taken), what, ms);
    taken = at + 1;
    return match;
  };
  const send = (line) => child.stdin.write(`${line}\n`);
  return {
    child,
    seen,
    next,
    send,
    stop: () => child.stdin.end(),
    // Dials the program at `address` as `peer` and waits until the two are connected.
    async dial(address, peer, who) {
      send(`dial ${address}/p2p/${peer}`);
      const [line] = await next(new RegExp(`^(connected|not connected|refused): .*${escaped(peer)}`), `answer to the dial of ${who}`);
      if (!line.startsWith('connected: ')) fail(`${label} could not reach ${who}: ${line}`);
    },
  };
}

const STARTED_MS = 20000;

// A tool that stands in for a node (tests/tools/tool_swarm.hpp), started as `startLineTool`
// starts it and stopped by the caller's `atEnd`, once it said its peer id and listens; with
// its `peer`.
export async function startNodeTool(variable, tool, label, args, atEnd) {
  const started = startLineTool(variable, tool, label, args);
  atEnd.push(() => started.stop());
  const [, peer] = await started.seen(/^peer id: (\S+)$/, 'peer id', STARTED_MS);
  await started.seen(/^listening on /, 'listening line', STARTED_MS);
  return { ...started, peer };
}
