#!/usr/bin/env node
// What the others write the moment a member joins a group and opens it reaches her screen, each
// text once, within seconds, though her program meets theirs only through a third: three real
// programs on the made LAN, no Nerve node. Sara (S) and Marta (M) run on the LAN's near end; Nora
// (N) runs with her browser in a namespace of her own across the LAN's veth pair, where the test's
// nftables table refuses TCP and the UDP of Sara's program, so that hers meets Marta's alone.
// Sara makes ROUNDS groups and Marta joins them all from one invitation file; then, one group
// after the other, Nora accepts its invitation and opens it, while Sara writes TEXTS texts there,
// one every SPACING_MS from the moment Nora's program took the invitation. A text that reaches
// Marta's program once Nora's is on the topic, and before Marta's program knows it is in her
// mesh, goes no further by gossip; the second it takes to know is up to one of gossip's
// heartbeats, so some of each burst fall in it. Every text must show on Nora's screen, once,
// within SHOWN_MS of the last one written, and her program's store hold each once. The times are
// printed: when each burst was whole on her screen, from its last text written.
// Needs root for the namespace (tests/isolated_network.sh --lan).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keepApart, meetsNone } from './apart_steps.mjs';
import { fail } from './harness.mjs';
import { describeTally, tally } from './history_steps.mjs';
import { farPlace } from './media_steps.mjs';
import { acceptInvitation, connectedTo, createGroupByIpc, exportInvitation, invite, openGroup, startPeople } from './roads_steps.mjs';
import { callerOf, ipc } from './roles_steps.mjs';
import { runPrograms } from './two_nodes.mjs';

const ROUNDS = 4;
const TEXTS = 15;
// A burst of TEXTS spans more than one of gossip's heartbeats (1 s).
const SPACING_MS = 100;
// "Within seconds" on a loaded machine.
const SHOWN_MS = 10000;
const NAMESPACE = `cvt-${process.pid}-n`;
const TABLE = 'opened_through_member';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shown = (page) =>
  page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim())).catch(() => []);

// Sara's `texts` written in `groupId` from her program's page, one every SPACING_MS; when the
// last one was written.
async function write(sara, groupId, texts) {
  const caller = await callerOf(sara.page);
  for (const text of texts) {
    await ipc(caller, 'send_message', { groupId, text, replyToId: null });
    await pause(SPACING_MS);
  }
  return Date.now();
}

// Waits until `node`'s screen shows every text of `texts` once; the ms it took from `since`, or a
// failure naming what it lacks after SHOWN_MS.
async function untilShown(node, name, texts, since) {
  for (;;) {
    const lines = await shown(node.page);
    const missing = texts.filter((text) => !lines.includes(text));
    const twice = texts.filter((text) => lines.indexOf(text) !== lines.lastIndexOf(text));
    if (missing.length === 0 && twice.length === 0) return Date.now() - since;
    if (Date.now() - since > SHOWN_MS) {
      fail(`${SHOWN_MS / 1000} s after Sara's last text in "${name}" ${node.label}'s screen lacks ${JSON.stringify(missing)} and shows ${JSON.stringify(twice)} twice`);
    }
    await pause(100);
  }
}

runPrograms('opened-through-member', ['ip', 'nft'], async (run) => {
  const far = farPlace(run, NAMESPACE, null);
  const files = mkdtempSync(join(tmpdir(), 'corvetail-opened-through-member-'));
  run.atEnd.push(() => rmSync(files, { recursive: true, force: true }));
  const { S: sara, M: marta } = await startPeople(run, { S: 'Sara', M: 'Marta' });
  await keepApart(NAMESPACE, TABLE, [sara]);
  const { N: nora } = await startPeople(run, { N: 'Nora' }, () => far);

  const groups = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const name = `Ronda ${round}`;
    groups.push({ name, id: await createGroupByIpc(sara.page, 'Sara', name) });
  }
  await invite(sara, marta, groups.map((group) => group.id), files);
  for (const group of groups) group.invitation = await exportInvitation(sara, nora, [group.id], files);
  await connectedTo(nora, [marta]);

  const figures = [];
  for (const { name, id, invitation } of groups) {
    await acceptInvitation(nora, invitation);
    const texts = Array.from({ length: TEXTS }, (_, at) => `${name}: ${at + 1}`);
    const [, last] = await Promise.all([openGroup(nora, name), write(sara, id, texts)]);
    const ms = await untilShown(nora, name, texts, last);
    const held = await tally(nora, id, texts);
    if (held.missing.length > 0 || held.twice > 0) fail(`${nora.label}'s program holds ${describeTally(held)} of "${name}"`);
    figures.push(`"${name}" whole ${ms} ms after its last text`);
  }
  await meetsNone(nora, [sara], 'at the end');
  console.log(`${nora.label}'s screen, ${TEXTS} texts a group written from her joining it: ${figures.join(', ')}`);
});
