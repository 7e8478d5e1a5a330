#!/usr/bin/env node
// A member reached only through another member loses the group with the creator's deletion while
// the group stays open on his screen: four real programs on the made LAN, no Nerve node. Sara (S),
// Rosa (R) and Marta (M) run on the LAN's near end; Nora (N) runs with her browser in a namespace
// of her own across the LAN's veth pair, where the test's nftables table refuses TCP and the UDP
// of Sara's and Rosa's programs, so that her program meets Marta's alone (over QUIC, which leaves
// from a program's listening port). Sara makes "Lejana" and invites the three from invitation
// files; Nora also has "Otra" of her own.
//   1. Sara writes 6 texts in Lejana as soon as the three have it open: they reach Nora's screen,
//      through Marta's program.
//   2. Nora opens Otra and, at once, Lejana again, as a person looks elsewhere for a moment: her
//      program leaves Lejana's topic and joins it again, and gossip keeps the two programs out of
//      each other's mesh there for a while.
//   3. Sara holds "Borrar" at once: Rosa and Marta lose Lejana from their screens; within GONE_MS
//      Nora's screen leaves it and her program's store holds neither the group nor its texts.
// Nora's program never lists Sara's or Rosa's connected. The times are printed: from Sara's hold
// to Nora's screen and store losing the group.
// Needs root for the namespace (tests/isolated_network.sh --lan).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keepApart, meetsNone } from './apart_steps.mjs';
import { lists, shows, untilGone } from './group_gone_steps.mjs';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { heldTexts } from './history_steps.mjs';
import { farPlace } from './media_steps.mjs';
import { connectedTo, holdInGroup, invite, makeGroup, openGroup, startPeople } from './roads_steps.mjs';
import { expectMessage, runPrograms, send } from './two_nodes.mjs';

const GROUP = 'Lejana';
const TEXTS = 6;
// A deletion heard on the topic counts at once.
const DELETED_MS = 5000;
// "Within seconds" on a loaded machine.
const GONE_MS = 10000;
// How long "Borrar" must be held before it acts, and how long roads_steps.mjs holds it.
const ACTS_MS = 1200;
const HOLD_MS = 1600;
const NAMESPACE = `cvt-${process.pid}-n`;
const TABLE = 'deleted_through_member';

runPrograms('deleted-through-member', ['ip', 'nft'], async (run) => {
  const far = farPlace(run, NAMESPACE, null);
  const files = mkdtempSync(join(tmpdir(), 'corvetail-deleted-through-member-'));
  run.atEnd.push(() => rmSync(files, { recursive: true, force: true }));
  const { S: sara, R: rosa, M: marta } = await startPeople(run, { S: 'Sara', R: 'Rosa', M: 'Marta' });
  await keepApart(NAMESPACE, TABLE, [sara, rosa]);
  const { N: nora } = await startPeople(run, { N: 'Nora' }, () => far);

  await makeGroup(nora, 'Otra');
  const lejana = await makeGroup(sara, GROUP);
  for (const member of [rosa, marta, nora]) await invite(sara, member, [lejana], files);
  await connectedTo(nora, [marta]);
  for (const node of [rosa, marta, nora]) await openGroup(node, GROUP);
  for (let n = 1; n <= TEXTS; n++) await send(sara.page, `desde lejos ${n}`);
  for (let n = 1; n <= TEXTS; n++) {
    await expectMessage(nora.page, `desde lejos ${n}`, STEP_TIMEOUT_MS, `N never reads Sara's text ${n} through Marta's program`);
  }
  if ((await heldTexts(nora.page, lejana, 'desde lejos ')).length !== TEXTS) fail(`N's program does not hold Sara's ${TEXTS} texts`);
  await meetsNone(nora, [sara, rosa], "while Sara's texts reach her");

  await openGroup(nora, 'Otra');
  await openGroup(nora, GROUP);
  // Watched from the start of Sara's hold, whose program publishes the deletion once it acts.
  const within = HOLD_MS + GONE_MS;
  const screenGone = untilGone(
    () => shows(nora, GROUP),
    within,
    `N's screen still shows ${GROUP} ${GONE_MS / 1000} s after Sara's hold on "Borrar" ended`,
  );
  const storeGone = untilGone(
    async () => (await lists(nora, lejana)) || (await heldTexts(nora.page, lejana)).length > 0,
    within,
    `N's program still holds ${GROUP} or its texts ${GONE_MS / 1000} s after Sara's hold on "Borrar" ended`,
  );
  const deleting = (async () => {
    await holdInGroup(sara, 'Borrar', GROUP);
    for (const node of [rosa, marta]) {
      await node.page
        .waitForFunction((name) => document.querySelector('[data-screen=group] h1')?.textContent !== name, { timeout: DELETED_MS }, GROUP)
        .catch(() => fail(`${node.label}'s screen still shows ${GROUP} ${DELETED_MS} ms after Sara deleted it`));
    }
  })();
  const [fromScreen, fromStore] = await Promise.all([screenGone, storeGone, deleting]);
  console.log(`N lost ${GROUP} from her screen ${fromScreen} ms and from her store ${fromStore} ms after Sara began holding "Borrar", which acts once held ${ACTS_MS} ms`);
  await meetsNone(nora, [sara, rosa], 'at the end');
  await nora.page.screenshot({ path: join(run.artifacts, 'deleted-through-member-N-gone.png') });
});
