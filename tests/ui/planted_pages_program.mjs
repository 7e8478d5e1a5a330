// A hostile page source (tests/tools/planted_pages.cpp, named by CORVETAIL_PLANTED_PAGES), as the
// tests of real programs start it: knowing a group's id and nothing more, it joins the group's
// topic and answers its history pages with likes and withdrawals signed by keys it makes up for
// each, half of them dated ten years ahead; it can publish the same on the topic.
import { escaped, startNodeTool } from './line_tool_program.mjs';

// The node listening on `ip`, planting `count` of each; stopped by the caller's `atEnd`.
export async function startPlantedPages(ip, atEnd, count) {
  const tool = await startNodeTool('CORVETAIL_PLANTED_PAGES', 'planted_pages', 'planted pages', [
    '--listen', `/ip4/${ip}/tcp/0`, '--count', String(count),
  ], atEnd);
  return {
    peer: tool.peer,
    dial: tool.dial,
    // Joins the group's topic and plants on these of its messages from then on.
    plant(groupId, messageIds) {
      tool.send(`group ${groupId}`);
      for (const id of messageIds) tool.send(`message ${id}`);
    },
    // Waits until it answered a page to `peer`; the likes and withdrawals the page carried.
    async answered(peer, who) {
      const [, likes, withdrawals] = await tool.seen(new RegExp(`^answered ${escaped(peer)} (\\d+) (\\d+)$`), `page answered to ${who}`);
      return { likes: Number(likes), withdrawals: Number(withdrawals) };
    },
    // Publishes its likes and withdrawals on the group's topic; how many went.
    async publish() {
      tool.send('publish');
      const [, likes, withdrawals] = await tool.next(/^published (\d+) (\d+)$/, 'publication');
      return { likes: Number(likes), withdrawals: Number(withdrawals) };
    },
  };
}
