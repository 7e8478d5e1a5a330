#!/usr/bin/env node
// Peers without a group's key count for nothing, however many: three real programs and two keyless
// floods (tests/tools/keyless_flood) on the made LAN (tests/isolated_network.sh --lan), no Nerve
// node. Ana (A) makes "Peña" and Beto (B) joins from her invitation file; both have it open and
// their headers read "2 miembros".
//   1. 150 fresh peer ids, each knowing Peña's id alone, dial Ana's program, subscribe to Peña's
//      topic and drop 3 s later, 20 at a time; 50 more do the same at Beto's. All along, and for
//      WATCH_MS after, both headers read "2 miembros", and so does what their programs answer.
//   2. Nico (N) joins from Ana's invitation file and opens Peña: within NEWCOMER_MS every header
//      reads "3 miembros".
//   3. Ana holds "Borrar" (a group of 3 at most may be deleted, and her program counts again, the
//      flood's ids among the peers it heard on the topic): within GONE_MS Peña is gone from every
//      program's list.
// The times are printed.
//   CORVETAIL_BIN             the program (required)
//   CORVETAIL_KEYLESS_FLOOD   tests/tools/keyless_flood (required)
//   CORVETAIL_UI_ARTIFACTS    where the screenshots and the programs' logs go
//   CHROMIUM_BIN              the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { devicePeerId, tcpListenAddress } from './find_providers_program.mjs';
import { fail } from './harness.mjs';
import { startKeylessFlood } from './keyless_flood_program.mjs';
import { LAN_IP } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { holdInGroup, invite, makeGroup, openGroup, startPeople } from './roads_steps.mjs';
import { expectMembers, runPrograms } from './two_nodes.mjs';

const PENA = 'Peña';
const FLOOD = { A: 150, B: 50 };
// Most of the fresh ids must have reached the program's topic, or the flood proved nothing.
const REACHED_SHARE = 0.9;
const WATCH_MS = 5000;
const NEWCOMER_MS = 15000;
const GONE_MS = 10000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The figure `node`'s group header shows, as a number (NaN while it shows none).
const headerFigure = (node) =>
  node.page.$eval('[data-figure=header-members]', (figure) => Number.parseInt(figure.textContent, 10)).catch(() => NaN);

// Fails as soon as a header of `nodes` reads other than `count`, or a program answers other than
// `count`, until `until()` holds and WATCH_MS more have passed.
async function figuresHold(nodes, groupId, count, until, moment) {
  let settled = null;
  for (;;) {
    for (const node of nodes) {
      const shown = await headerFigure(node);
      if (shown !== count) fail(`${moment}, ${node.label}'s header reads ${shown} members, not ${count}`);
      const answered = await pageIpc(node.page, 'get_group_members_count', { groupId });
      if (answered !== count) fail(`${moment}, ${node.label}'s program counts ${answered} members, not ${count}`);
    }
    if (settled === null && until()) settled = Date.now();
    if (settled !== null && Date.now() - settled >= WATCH_MS) return;
    await pause(250);
  }
}

runPrograms('count-flood', [], async (run) => {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-count-flood-'));
  run.atEnd.push(() => rmSync(files, { recursive: true, force: true }));
  const { A: ana, B: beto, N: nico } = await startPeople(run, { A: 'Ana', B: 'Beto', N: 'Nico' });
  const pena = await makeGroup(ana, PENA);
  await invite(ana, beto, [pena], files);
  await openGroup(beto, PENA);
  await openGroup(ana, PENA);
  await Promise.all([ana, beto].map((node) => expectMembers(node.page, `${node.label} in ${PENA}`, 2)));

  // 1.
  const started = Date.now();
  let flooded = false;
  const floods = Promise.all(
    [ana, beto].map(async (node) => {
      const flood = startKeylessFlood(LAN_IP, run.atEnd);
      const address = await tcpListenAddress(node, LAN_IP);
      const { made, connected, met } = await flood.flood(address, devicePeerId(node.dataDir), pena, FLOOD[node.label], node.label);
      console.log(`${made} fresh keyless ids went to ${node.label}'s program, ${connected} connected, ${met} of them met it on ${PENA}'s topic, ${Date.now() - started} ms after the flood began`);
      if (made !== FLOOD[node.label] || met < REACHED_SHARE * made) fail(`the flood of ${node.label}'s program reached its topic ${met} times of ${made}`);
    }),
  ).then(() => {
    flooded = true;
  });
  await Promise.all([floods, figuresHold([ana, beto], pena, 2, () => flooded, 'during the flood')]);
  console.log(`both headers read "2 miembros" throughout the flood and ${WATCH_MS} ms after it`);
  for (const node of [ana, beto]) await node.page.screenshot({ path: join(run.artifacts, `count-flood-${node.label}.png`) });

  // 2.
  await invite(ana, nico, [pena], files);
  const joined = Date.now();
  await openGroup(nico, PENA);
  for (const node of [ana, beto, nico]) {
    await expectMembers(node.page, `${node.label} in ${PENA}, once Nico joined`, 3, NEWCOMER_MS - (Date.now() - joined));
    console.log(`${node.label} reads 3 members ${Date.now() - joined} ms after Nico joined`);
  }

  // 3.
  const deleted = Date.now();
  await holdInGroup(ana, 'Borrar', PENA);
  for (const node of [ana, beto, nico]) {
    for (;;) {
      const listed = ((await pageIpc(node.page, 'list_groups')) ?? []).map((group) => group.id);
      if (!listed.includes(pena)) break;
      if (Date.now() - deleted > GONE_MS) fail(`${node.label}'s program still lists ${PENA} ${GONE_MS} ms after Ana held "Borrar"`);
      await pause(250);
    }
    console.log(`${node.label}'s program no longer lists ${PENA} ${Date.now() - deleted} ms after Ana held "Borrar"`);
  }
});
