// What a group's history holds as a program's store answers it, not as a screen shows it: the
// texts it holds, a wait until it holds some of them, or every one of them each once, and many
// texts written at once from the test itself, as fast as the program takes them.
import { fail } from './harness.mjs';
import { callerOf, ipc, pageIpc } from './roles_steps.mjs';

// More rows than any group of these tests holds.
const LIMIT = 20000;
// Sends in flight at once: from the test itself, they are not held to a browser's six
// connections to a host, and the program takes them as fast as it can.
const IN_FLIGHT = 40;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The texts of `groupId` that `page`'s program holds beginning with `prefix`, in the order its
// store lists them; a sealed row has none.
export async function heldTexts(page, groupId, prefix = '') {
  const messages = (await pageIpc(page, 'get_messages', { groupId, limit: LIMIT }).catch(() => [])) ?? [];
  return messages.map((message) => message.text).filter((text) => text?.startsWith(prefix));
}

// Polls until `page` holds `count` texts of `prefix`: what it holds then and the milliseconds it
// took, or the same after `within` ms.
export async function holdWithin(page, groupId, prefix, count, within) {
  const started = Date.now();
  let texts = [];
  while (Date.now() - started < within) {
    texts = await heldTexts(page, groupId, prefix);
    if (texts.length >= count) break;
    await pause(250);
  }
  return { texts, ms: Date.now() - started };
}

const syncOf = (node, groupId) => pageIpc(node.page, 'get_group_sync_state', { groupId }).catch((error) => String(error));

// holdWithin for `node`, failing after `within` ms with `what`, what it holds and its sync state.
export async function waitToHold(node, groupId, prefix, count, within, what) {
  const held = await holdWithin(node.page, groupId, prefix, count, within);
  if (held.texts.length >= count) return held;
  return fail(`${what}: after ${within / 1000} s ${node.label} holds ${held.texts.length} of ${count} (sync: ${JSON.stringify(await syncOf(node, groupId))})`);
}

// How `node`'s program holds `texts` in `groupId`: how many of them, how many rows of them beyond
// the first of each, and those it lacks, in the order of `texts`.
export async function tally(node, groupId, texts) {
  const rows = new Map();
  for (const text of await heldTexts(node.page, groupId)) rows.set(text, (rows.get(text) ?? 0) + 1);
  const missing = texts.filter((text) => !rows.has(text));
  const twice = texts.reduce((sum, text) => sum + Math.max((rows.get(text) ?? 0) - 1, 0), 0);
  return { of: texts.length, distinct: texts.length - missing.length, twice, missing };
}

export const describeTally = ({ of, distinct, twice, missing }) =>
  `${distinct} of ${of} (${twice} twice), missing ${missing.length}` + (missing.length > 0 ? ` from "${missing[0]}" to "${missing[missing.length - 1]}"` : '');

// Polls until `node` holds every text of `texts` in `groupId`, each once; fails with what it
// holds and its sync state after `within` ms. The ms it took.
export async function holdsAll(node, groupId, texts, within, what) {
  const started = Date.now();
  for (;;) {
    const counted = await tally(node, groupId, texts);
    const ms = Date.now() - started;
    if (counted.missing.length === 0 && counted.twice === 0) {
      console.log(`${what}: ${node.label} holds all ${texts.length}, each once, after ${ms} ms`);
      return ms;
    }
    if (ms > within) fail(`${what}: ${node.label} holds ${describeTally(counted)} after ${ms / 1000} s; sync ${JSON.stringify(await syncOf(node, groupId))}`);
    await pause(500);
  }
}

// `texts` written in `groupId` by `node`'s program, sent from the test itself IN_FLIGHT at once;
// the ms it took.
export async function writeMany(node, groupId, texts) {
  const caller = await callerOf(node.page);
  const started = Date.now();
  for (let first = 0; first < texts.length; first += IN_FLIGHT) {
    await Promise.all(texts.slice(first, first + IN_FLIGHT).map((text) => ipc(caller, 'send_message', { groupId, text, replyToId: null })));
  }
  return Date.now() - started;
}
