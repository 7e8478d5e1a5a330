#!/usr/bin/env node
// The account follows the user to a second device, end to end: on the made LAN (10.77.0.1, given
// by tests/isolated_network.sh --lan) an inbox node and three real programs, A, B and C, each
// driven by its own Chromium. A (Ana) has two groups, one shared with B, a chat with B, its
// permanent link and C's request through it blocked. A2, a fourth program on a data root of its
// own, restores A's recovery phrase in onboarding, which restarts it: within 60 s of that start
// A2 lists both groups, the chat with B, the same permanent link, C among the blocked, and shows
// "Ana"; until the groups arrive its Explorar says that the account is being restored, never that
// it holds no group. A copied its single link before A2 came: A2 holds it as given and offers
// another, which A2 copies; A then holds that one as given too and offers a third. A2 renames the account "Ana M." and leaves the group A made alone: within 60 s A shows
// the new name and no longer lists that group. Then, outside the programs, the account root and
// pages the inbox node keeps open in Node from the phrase alone and hold that state. A2 writes to
// B, and B's chat takes the new name with that message (a name travels inside each message).
// Screenshots of A's, A2's and B's pages are saved.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import {
  buildAccountOnA,
  expectAccount,
  expectLinkGiven,
  expectOfferedNoneOf,
  expectPublished,
  expectRenameReachesB,
  expectRestoreSaidSo,
  giveSingleLink,
  renameAndLeaveOnA2,
  restoreSecondDevice,
  showGroups,
} from './account_steps.mjs';
import { runOnInboxLan, startOnLan } from './pchat_steps.mjs';
import { onboard } from './two_nodes.mjs';

const ACCOUNT_ARRIVES_MS = 60000;
const NEW_NAME = 'Ana M.';

runOnInboxLan('second-device', ['sqlite3'], async (lan) => {
  const { artifacts, work } = lan;
  const a = await startOnLan(lan, 'A');
  const b = await startOnLan(lan, 'B');
  const c = await startOnLan(lan, 'C');
  const [phrase] = await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(c, 'Carla')]);
  const account = await buildAccountOnA(a, b, c);
  const givenOnA = await giveSingleLink(a);

  const { a2, startedAt } = await restoreSecondDevice(lan, phrase);
  await expectAccount(a2, account, { name: 'Ana' }, startedAt + ACCOUNT_ARRIVES_MS);
  console.log(`A2 holds A's account ${Math.round((Date.now() - startedAt) / 1000)} s after its start`);
  await expectRestoreSaidSo(a2);
  await a2.page.screenshot({ path: join(artifacts, 'second-device-A2-restored.png') });

  await expectLinkGiven(a2, givenOnA, startedAt + ACCOUNT_ARRIVES_MS);
  await expectOfferedNoneOf(a2, [givenOnA]);
  const givenOnA2 = await giveSingleLink(a2);
  await expectLinkGiven(a, givenOnA2, Date.now() + ACCOUNT_ARRIVES_MS);
  const offeredOnA = await expectOfferedNoneOf(a, [givenOnA, givenOnA2]);
  console.log(`the single links given, ${givenOnA.slice(-8)} on A and ${givenOnA2.slice(-8)} on A2, are offered on neither; A offers ${offeredOnA.slice(-8)}`);

  await renameAndLeaveOnA2(a2, account, NEW_NAME);
  const changedAt = Date.now();
  await expectAccount(a, account, { name: NEW_NAME, ownGroupLeft: true }, changedAt + ACCOUNT_ARRIVES_MS);
  console.log(`A follows A2's changes ${Math.round((Date.now() - changedAt) / 1000)} s later`);
  await a.page.screenshot({ path: join(artifacts, 'second-device-A-name.png') });
  await showGroups(a.page, 'A');
  await a.page.screenshot({ path: join(artifacts, 'second-device-A-groups.png') });
  await a2.page.screenshot({ path: join(artifacts, 'second-device-A2.png') });

  await expectPublished(join(work, 'node', 'data'), phrase, account, NEW_NAME, ACCOUNT_ARRIVES_MS);
  await expectRenameReachesB(a2, b, account, NEW_NAME);
  await b.page.screenshot({ path: join(artifacts, 'second-device-B-name.png') });
});
