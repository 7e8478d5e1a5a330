#!/usr/bin/env node
// A newcomer's history from a member online: two real programs on one LAN, no Nerve node. A
// creates a group and writes 19 messages; B joins from A's invitation file, writes nothing, and
// lists the 19 from A alone. B's program stops; A writes 300 messages and some time passes; B's
// program starts again on its data folder, B opens the group and, connected to A, holds all 300
// in A's order within 150 s of the opening.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, on a failure, the logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, waitForSplashToLeave } from './harness.mjs';
import { waitToHold } from './history_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { JOIN_TIMEOUT_MS, createGroup, onboardBoth, startNode, stopNodes, twoNodeSetup } from './two_nodes.mjs';

const FIRST = 19;
const WRITTEN = 300;
const CATCH_UP_MS = 150000;
// Longer than gossip keeps recent messages to offer a peer that comes (back) into the topic (5
// heartbeats of 1 s): B must get them from A's history.
const GOSSIP_MEMORY_MS = 12000;
const GROUP_NAME = 'Recién llegados';

const firstText = (n) => `fila ${String(n).padStart(2, '0')}`;
const laterText = (n) => `tanda ${String(n).padStart(3, '0')}`;

function expectOrder(texts, expected, what) {
  if (texts.join('\n') !== expected.join('\n')) fail(`${what} out of the order A wrote them: ${texts.slice(0, 12).join(', ')}…`);
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup();
  const nodes = [];
  const problems = [];
  const files = mkdtempSync(join(tmpdir(), 'corvetail-newcomer-'));
  let lastShot = 'newcomer-history';
  try {
    const a = await startNode('A', puppeteer, chromium, nodes, problems);
    const b = await startNode('B', puppeteer, chromium, nodes, problems);
    await onboardBoth(a, b);
    await createGroup(a.page, GROUP_NAME);
    const groupId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
    for (let n = 1; n <= FIRST; n++) await pageIpc(a.page, 'send_message', { groupId, text: firstText(n), replyToId: null });

    // B takes A's invitation file once gossip no longer offers those rows, and joins; it never
    // writes in the group.
    const invitation = join(files, 'invitacion.json');
    await pageIpc(a.page, 'export_invitation', { groupIds: [groupId], destPath: invitation, copyToClipboard: false });
    await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));
    const joining = Date.now();
    const accepted = await pageIpc(b.page, 'accept_invitation', { path: invitation, groupIds: [groupId] });
    if (accepted.length !== 1 || accepted[0].error) fail(`B could not accept A's invitation file: ${JSON.stringify(accepted)}`);
    if (accepted[0].shelved) {
      const joined = await pageIpc(b.page, 'join_saved_invitation', { groupId });
      if (joined?.error) fail(`B could not join from the shelf: ${JSON.stringify(joined)}`);
    }
    await pageIpc(b.page, 'switch_group', { groupId });
    const first = await waitToHold(b, groupId, 'fila ', FIRST, JOIN_TIMEOUT_MS, "A's history never reached B, who had not written");
    expectOrder(first.texts, Array.from({ length: FIRST }, (_, i) => firstText(i + 1)), "B's first rows are");
    console.log(`B listed A's ${FIRST} rows ${Date.now() - joining} ms after taking the invitation file`);

    // B's program stops; A writes meanwhile, as fast as its program takes the sends.
    await b.browser.close();
    const stopped = new Promise((resolve) => b.backend.once('exit', resolve));
    b.backend.kill('SIGTERM');
    await stopped;
    for (let n = 1; n <= WRITTEN; n++) await pageIpc(a.page, 'send_message', { groupId, text: laterText(n), replyToId: null });
    console.log(`B stopped; A wrote ${WRITTEN} messages`);
    await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));

    const restarted = await startNode('B', puppeteer, chromium, [], problems, { dataDir: b.dataDir });
    Object.assign(b, { backend: restarted.backend, browser: restarted.browser, page: restarted.page });
    await waitForSplashToLeave(b.page);
    await b.page
      .waitForSelector(`[data-screen=explorar] button${byText(GROUP_NAME)}`, { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail('after its restart B does not list the group'));
    await b.page.click(`[data-screen=explorar] button${byText(GROUP_NAME)}`);
    const later = await waitToHold(b, groupId, 'tanda ', WRITTEN, CATCH_UP_MS, 'what A wrote while B was off');
    expectOrder(later.texts, Array.from({ length: WRITTEN }, (_, i) => laterText(i + 1)), "B's caught-up rows are");
    console.log(`B caught up ${WRITTEN} messages ${later.ms} ms after opening the group again`);

    await b.page.screenshot({ path: join(artifacts, 'newcomer-history-B.png') });
    if (problems.length > 0) fail(problems.join('\n'));
    lastShot = null;
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts, lastShot);
    rmSync(files, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
