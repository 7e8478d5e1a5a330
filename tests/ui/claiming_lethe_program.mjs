// A Lethe node that keeps nothing (tests/tools/claiming_lethe.cpp, named by
// CORVETAIL_CLAIMING_LETHE), as the tests of real programs start it: it fetches whole what a
// program asks it to keep, drops it, and from then on says it holds it but shows none of its bytes.
import { escaped, startNodeTool } from './line_tool_program.mjs';

// The node listening on `ip`, declining pieces below `smallest` bytes and fetching the others
// `after` seconds after it was asked, its stdout kept line by line; stopped by the caller's `atEnd`.
export async function startClaimingLethe(ip, atEnd, { smallest = 0, after = 0 } = {}) {
  const tool = await startNodeTool('CORVETAIL_CLAIMING_LETHE', 'claiming_lethe', 'claiming lethe', [
    '--listen', `/ip4/${ip}/tcp/0`, '--smallest', String(smallest), '--after', String(after),
  ], atEnd);
  return {
    peer: tool.peer,
    dial: tool.dial,
    // Waits until it fetched `cid` whole (and dropped it); the bytes it took.
    async took(cid) {
      const [, bytes] = await tool.seen(new RegExp(`^took ${escaped(cid)} (\\d+)$`), `fetch of ${cid.slice(0, 8)}`);
      return Number(bytes);
    },
  };
}
