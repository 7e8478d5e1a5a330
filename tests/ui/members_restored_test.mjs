#!/usr/bin/env node
// The member figure a person reads in a group's header, on an account's second device and after a
// leave: on the made LAN (tests/isolated_network.sh --lan) an inbox node and three real programs.
// Ana (A) makes "Trabajo" and writes 40 texts in it; Beto (B) joins from her invitation and only
// reads. Both headers read "2 miembros".
//   1. Beto's program stops. A2, a program of its own, restores Ana's phrase and opens Trabajo:
//      it holds the 40 texts and, within RESTORED_MS, its header reads "2 miembros" too, though
//      it never met Beto (its sibling A knows him).
//   2. Beto's program starts again and he opens Trabajo. Ana leaves Trabajo on A, holding
//      "Salir": within LEFT_MS Beto's header reads "1 miembro".
// The times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { byText, holdButton } from './harness.mjs';
import { restoreSecondDevice, showGroups } from './account_steps.mjs';
import { holdsAll, writeMany } from './history_steps.mjs';
import { runOnInboxLan, startOnLan } from './pchat_steps.mjs';
import { invite, makeGroup, openGroup, startAgain, stop } from './roads_steps.mjs';
import { expectMembers, onboard, waitFor } from './two_nodes.mjs';

const GROUP = 'Trabajo';
const TEXTS = Array.from({ length: 40 }, (_, i) => `Trabajo ${i + 1}`);
const HOLDS_MS = 30000;
// The first page of history from the sibling carries what it knows of the group's people.
const RESTORED_MS = 20000;
// A person who leaves sees the others' count follow at once.
const LEFT_MS = 5000;
const HOLD_TO_LEAVE_MS = 1200;

runOnInboxLan('members-restored', [], async (lan) => {
  const a = await startOnLan(lan, 'A');
  let b = await startOnLan(lan, 'B');
  const [phrase] = await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto')]);
  const groupId = await makeGroup(a, GROUP);
  await writeMany(a, groupId, TEXTS);
  await invite(a, b, [groupId], lan.work);
  await openGroup(b, GROUP);
  await holdsAll(b, groupId, TEXTS, HOLDS_MS, 'Beto, who only reads');
  await Promise.all([expectMembers(a.page, 'A', 2), expectMembers(b.page, 'B', 2)]);

  await stop(b);
  const { a2, startedAt } = await restoreSecondDevice(lan, phrase);
  await showGroups(a2.page, 'A2');
  await waitFor(a2.page, `[data-screen=explorar] [data-group-id="${groupId}"]`, `A2 does not list ${GROUP}`, HOLDS_MS);
  await openGroup(a2, GROUP);
  await holdsAll(a2, groupId, TEXTS, HOLDS_MS, 'A2, restored');
  const opened = Date.now();
  await expectMembers(a2.page, "A2 (Ana's restored device, Beto offline)", 2, RESTORED_MS);
  console.log(`A2 reads 2 members ${Date.now() - opened} ms after it held the texts, ${Math.round((Date.now() - startedAt) / 1000)} s after its restore`);
  await a2.page.screenshot({ path: join(lan.artifacts, 'members-restored-A2.png') });

  b = await startAgain(lan, b);
  await openGroup(b, GROUP);
  await expectMembers(b.page, 'B, back', 2);
  await openGroup(a, GROUP);
  await holdButton(a.page, `[data-screen=group] button.hold${byText('Salir')}`, HOLD_TO_LEAVE_MS + 400, `A's ${GROUP} has no way out`);
  const left = Date.now();
  await expectMembers(b.page, 'B, after Ana left', 1, LEFT_MS);
  console.log(`B reads 1 member ${Date.now() - left} ms after Ana left`);
  await b.page.screenshot({ path: join(lan.artifacts, 'members-restored-B.png') });
});
