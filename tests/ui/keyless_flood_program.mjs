// A keyless flood (tests/tools/keyless_flood.cpp, named by CORVETAIL_KEYLESS_FLOOD), as the tests
// of real programs start it: fresh peer ids that know a group's id alone, each dialing a program,
// on the group's topic for a moment, then gone.
import { fail } from './harness.mjs';
import { startLineTool } from './line_tool_program.mjs';

// 20 at a time, 3 s each, with room for the dials of a loaded machine.
const FLOOD_MS = 240000;

// The tool listening on `ip`; stopped by the caller's `atEnd`.
export function startKeylessFlood(ip, atEnd) {
  const tool = startLineTool('CORVETAIL_KEYLESS_FLOOD', 'keyless_flood', 'keyless flood', ['--listen', `/ip4/${ip}/tcp/0`]);
  atEnd.push(() => tool.stop());
  return {
    // `count` fresh ids on `groupId`'s topic at the program listening at `address` as `peer`; how
    // many were made, how many the program took a connection from, and how many it told they are
    // on its topic with it.
    async flood(address, peer, groupId, count, who) {
      tool.send(`flood ${address}/p2p/${peer} ${groupId} ${count}`);
      const [line, made, connected, met] = await tool.next(/^(?:flooded (\d+) (\d+) (\d+)|refused: .*)$/, `the flood of ${who}`, FLOOD_MS);
      if (made === undefined) fail(`the keyless flood of ${who} was refused: ${line}`);
      return { made: Number(made), connected: Number(connected), met: Number(met) };
    },
  };
}
