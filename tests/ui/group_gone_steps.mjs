// Steps of the tests where a group goes from a member's program: what its screen and its program
// still show of the group, and when it met the program that took the deletion.
import { fail } from './harness.mjs';
import { pageIpc } from './roles_steps.mjs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whether `node`'s program lists the group among its own.
export const lists = async (node, groupId) => ((await pageIpc(node.page, 'list_groups')) ?? []).some((group) => group.id === groupId);

// Whether `node`'s screen shows the group: open, or as a row of Explorar.
export const shows = (node, name) =>
  node.page.evaluate(
    (name) =>
      document.querySelector('[data-screen=group] h1')?.textContent === name ||
      [...document.querySelectorAll('[data-screen=explorar] button')].some((button) => button.textContent.includes(name)),
    name,
  );

// Polls until `holds()` is false; the ms it took, or a failure with `what` after `within` ms.
export async function untilGone(holds, within, what) {
  const started = Date.now();
  while (await holds().catch(() => true)) {
    if (Date.now() - started > within) fail(what);
    await pause(50);
  }
  return Date.now() - started;
}

// Polls until `node`'s program lists `peer` connected; the instant it did, or null after `within` ms.
export async function whenConnected(node, peer, within) {
  const until = Date.now() + within;
  while (Date.now() < until) {
    const listed = JSON.stringify((await pageIpc(node.page, 'get_peers').catch(() => [])) ?? []);
    if (listed.includes(peer.peerId)) return Date.now();
    await pause(50);
  }
  return null;
}
