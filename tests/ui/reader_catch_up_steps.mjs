// A reader who never wrote catches up as a member: three real programs on one LAN, no Nerve node.
// Wendy creates 8 groups and passes them to Mario and Rosa, who join and never write. With both
// programs off, Wendy writes 1,500 texts in each group (12,000 through her program's send command,
// 40 in flight), which her program keeps to send as soon as a member listens. Mario's program
// starts (its window closed, the groups opened by the program's own command) and he opens the
// first 4 groups, draining what Wendy kept of them; then Rosa's starts alike and she opens all 8,
// one after the other: each is whole, every text once, within seconds of opening it. The groups Mario drained reach her from history alone; the others from what Wendy
// kept and from history. Stranger's limits (12 pages a minute, 2 at a time) would leave her
// groups short: a page holds 500 rows.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { describeTally, writeMany } from './history_steps.mjs';
import { createGroupByIpc, invite, startAgain, startPeople, stop } from './roads_steps.mjs';
import { callerOf, ipc } from './roles_steps.mjs';

const GROUPS = 8;
const DRAINED = 4;
const TEXTS = 1500;
// "Within seconds" on a loaded CI machine, from a group's opening to the last of its texts.
const WHOLE_MS = 30000;

const groupName = (g) => `Lectura ${g + 1}`;
const textOf = (g, n) => `g${g + 1} texto ${String(n).padStart(4, '0')}`;
const textsOf = (g) => Array.from({ length: TEXTS }, (_, n) => textOf(g, n + 1));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How the program `caller` asks (roles_steps.mjs ipc) holds the texts of group `g`: how many, and
// how many rows of them beyond the first of each.
async function tallyOf(caller, groupId, g) {
  const messages = (await ipc(caller, 'get_messages', { groupId, limit: 5000 })) ?? [];
  const rows = new Map();
  for (const { text } of messages) rows.set(text, (rows.get(text) ?? 0) + 1);
  const texts = textsOf(g);
  const missing = texts.filter((text) => !rows.has(text));
  const twice = texts.reduce((sum, text) => sum + Math.max((rows.get(text) ?? 0) - 1, 0), 0);
  return { of: texts.length, distinct: texts.length - missing.length, twice, missing };
}

// `node`'s program, started again, with its browser closed: its groups are opened by the
// program's own command, as the screen opens them. A screen that shows 1,500 texts arriving
// within seconds takes minutes over them, and its page keeps the program's interface busy
// meanwhile, which is no person's use. Answers who calls the program then: the test, with the
// token of the start the page took before it closed.
async function withoutScreen(run, node) {
  const again = await startAgain(run, node);
  const caller = await callerOf(again.page);
  await again.browser.close();
  Object.assign(again, { browser: null, page: null });
  return { node: again, caller };
}

// Opens each of `groups` in turn on the program `caller` asks and waits until it holds every text
// of that group, each once; the ms each took from its opening.
async function openEachWhole({ node, caller }, ids, groups, what) {
  const took = [];
  for (const g of groups) {
    const opened = Date.now();
    await ipc(caller, 'switch_group', { groupId: ids[g] });
    for (;;) {
      const counted = await tallyOf(caller, ids[g], g);
      const ms = Date.now() - opened;
      if (counted.missing.length === 0 && counted.twice === 0) {
        took.push(ms);
        break;
      }
      if (ms > WHOLE_MS) fail(`${what} "${groupName(g)}": ${node.label} holds ${describeTally(counted)} ${ms / 1000} s after opening it`);
      await pause(250);
    }
  }
  return took;
}

export async function readerCatchesUp(run) {
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-reader-member-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const { W: writer, M: drainer, R: reader } = await startPeople(run, { W: 'Wendy', M: 'Mario', R: 'Rosa' });
  const ids = [];
  for (let g = 0; g < GROUPS; g++) ids.push(await createGroupByIpc(writer.page, 'Wendy', groupName(g)));
  await invite(writer, drainer, ids, folder);
  await invite(writer, reader, ids, folder);

  // Nobody listens while Wendy writes.
  await stop(drainer);
  await stop(reader);
  const started = Date.now();
  for (let g = 0; g < GROUPS; g++) await writeMany(writer, ids[g], textsOf(g));
  console.log(`Wendy wrote ${GROUPS} x ${TEXTS} texts in ${Date.now() - started} ms, Mario and Rosa off`);

  const mario = await withoutScreen(run, drainer);
  const drained = await openEachWhole(mario, ids, [...Array(DRAINED).keys()], 'Mario opened');
  console.log(`Mario, who never wrote, holds the first ${DRAINED} groups whole, each ${drained.join(', ')} ms after opening it`);

  const rosa = await withoutScreen(run, reader);
  const took = await openEachWhole(rosa, ids, [...Array(GROUPS).keys()], 'Rosa opened');
  console.log(
    `Rosa, who never wrote, holds all ${GROUPS} groups whole, each once: the ${DRAINED} Mario drained ` +
      `${took.slice(0, DRAINED).join(', ')} ms after opening each, the others ${took.slice(DRAINED).join(', ')} ms`,
  );
}
