// A member's hostile stand-in (tests/tools/forged_cards.cpp, named by CORVETAIL_FORGED_CARDS), as
// the tests of real programs start it: holding a group's key, as a member does, it seals cards of
// the group with whatever fields it is told and publishes them to the peers on the group's topic,
// which it does not join: no program counts it among the group's people.
import { fail } from './harness.mjs';
import { startNodeTool } from './line_tool_program.mjs';

const PUBLISH_MS = 20000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The node listening on `ip`; stopped by the caller's `atEnd`.
export async function startForgedCards(ip, atEnd) {
  const tool = await startNodeTool('CORVETAIL_FORGED_CARDS', 'forged_cards', 'forged cards', ['--listen', `/ip4/${ip}/tcp/0`], atEnd);
  return {
    peer: tool.peer,
    dial: tool.dial,
    // The group its cards are of, sealed with this key.
    forGroup(groupId, keyHex, keyVersion) {
      tool.send(`group ${groupId} ${keyHex} ${keyVersion}`);
    },
    // Publishes a card of `fields` ({name, created_at, created_at_ns, creator_peer_id and
    // name_at_creation in hex, creator_name}), again until the tool knows a peer on the topic;
    // when it went.
    async publish(fields, what) {
      const since = Date.now();
      for (;;) {
        tool.send(`card ${JSON.stringify(fields)}`);
        const [line] = await tool.next(/^(published card|not published: .*|refused: .*)$/, `answer to the ${what}`);
        if (line === 'published card') return Date.now();
        if (!line.includes('InsufficientPeers') || Date.now() - since > PUBLISH_MS) fail(`the ${what} was not published: ${line}`);
        await pause(250);
      }
    },
  };
}
