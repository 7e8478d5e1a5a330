#!/usr/bin/env node
// Catching up from a member online: two real programs on one LAN. A creates a group, B joins and
// both write in it; B's program stops, and B's page, still open, says in Spanish that it cannot
// reach its program when B presses Enviar; A writes 200 messages in bursts (several within each
// second), and holding "Salir" A's page says that those 200 reached nobody yet before anything is
// left (A stays); some time passes; B's program starts again on its data folder and B opens the group: its header
// still counts the two of them, and within 60 s of the opening B holds all 200, in the order A wrote them, and its
// screen shows the last one.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CALL_FAILURES } from '../../ui/src/lib/loopback_calls.js';
import { leaveWarning } from '../../ui/src/lib/group_panels.js';
import {
  STEP_TIMEOUT_MS,
  byText,
  fail,
  holdButton,
  interfaceAddress,
  startBackend,
  waitForSplashToLeave,
  watchPage,
} from './harness.mjs';
import { pageIpc as ipc } from './roles_steps.mjs';
import { createGroup, expectMembers, expectMessage, JOIN_TIMEOUT_MS, joinWith, onboardBoth, send, twoNodeSetup, waitFor } from './two_nodes.mjs';

const CATCH_UP_MS = 60000;
const GOSSIP_MEMORY_MS = 12000;
const WRITTEN = 200;
const GROUP_NAME = 'Vuelta al barrio';

async function openBrowser(node, puppeteer, chromium, problems) {
  node.address = await interfaceAddress(node.backend).catch((error) => fail(`${node.label}: ${error.message}`));
  node.browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--window-size=1100,700'],
    defaultViewport: { width: 1100, height: 700 },
  });
  node.page = await node.browser.newPage();
  watchPage(node.page, problems);
  await node.page.goto(node.address);
}

const writtenText = (n) => `tanda ${String(n).padStart(3, '0')}`;
const HOLD_TO_LEAVE_MS = 1200;
const textOf = (page, selector) => page.$eval(selector, (element) => element.innerText.trim()).catch(() => '');

// B presses Enviar with its program stopped: the page's alert says so in its own words.
async function sendWithoutProgram(b) {
  await send(b.page, '¿Sigues ahí?');
  await waitFor(b.page, '[role=alertdialog]', "B's page said nothing when Enviar could not reach its program");
  const said = await textOf(b.page, '[role=alertdialog] p');
  if (said !== CALL_FAILURES.unreachable) fail(`with its program stopped B's Enviar says "${said}"`);
  console.log(`with its program stopped, B's Enviar says: ${said}`);
}

// A holds "Salir" while its `waiting` sends reached nobody: the page says how many before
// anything is left, and A stays in the group.
async function leaveHeldBack(a, waiting) {
  // Alone now, A's page says it is connecting.
  await waitFor(a.page, '[data-connection-line]', "A's page never said it lost everyone", 15000);
  await holdButton(a.page, `[data-screen=group] button.hold${byText('Salir')}`, HOLD_TO_LEAVE_MS + 400, "A's group has no way out");
  await waitFor(a.page, '[data-dialog=leave-waiting]', `holding "Salir", A's page said nothing of the ${waiting} sends that reached nobody`);
  const said = await textOf(a.page, '[data-dialog=leave-waiting] [data-field=waiting-sends]');
  if (said !== leaveWarning(waiting)) fail(`before leaving, A's page says "${said}"`);
  await a.page.click('[data-dialog=leave-waiting] [data-action=stay]');
  await a.page
    .waitForFunction(() => !document.querySelector('[data-dialog=leave-waiting]') && document.querySelector('[data-screen=group]'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('A did not stay in the group after "Quedarme"'));
  console.log(`before leaving, A's page says: ${said}`);
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup();

  const problems = [];
  const nodes = ['A', 'B'].map((label) => {
    const dataDir = mkdtempSync(join(tmpdir(), `corvetail-catch-up-${label}-`));
    return { label, dataDir, backend: startBackend(dataDir), browser: null, page: null };
  });
  const [a, b] = nodes;
  try {
    await Promise.all(nodes.map((node) => openBrowser(node, puppeteer, chromium, problems)));
    await onboardBoth(a, b);
    const invitation = await createGroup(a.page, GROUP_NAME);
    await joinWith(b.page, invitation);
    await send(a.page, 'Hola desde A');
    await expectMessage(b.page, 'Hola desde A', STEP_TIMEOUT_MS, "A's first message never reached B");
    await send(b.page, 'Aquí B');
    await expectMessage(a.page, 'Aquí B', STEP_TIMEOUT_MS, "B's first message never reached A");
    const groupId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
    // B, now one of the group's authors, opens the group again until its history is complete: no
    // fill is left to resume, as for someone who has been in the group a while.
    // Each entry starts the judgement over, and A's answer to it comes some milliseconds after
    // the entry returns (more on a slow machine): the state is read for a while after each one.
    const synced = Date.now();
    for (;;) {
      await ipc(b.page, 'switch_group', { groupId });
      const entered = Date.now();
      let sync = null;
      while (sync?.state !== 'synced' && Date.now() - entered < 2000) {
        sync = await ipc(b.page, 'get_group_sync_state', { groupId }).catch(() => null);
        if (sync?.state !== 'synced') await new Promise((resolve) => setTimeout(resolve, 100));
      }
      if (sync?.state === 'synced') break;
      if (Date.now() - synced > JOIN_TIMEOUT_MS) fail(`B's history of the group never completed: ${JSON.stringify(sync)}`);
    }

    // Both count the two of them, and B's count is kept for its next start.
    await Promise.all([expectMembers(a.page, 'A', 2), expectMembers(b.page, 'B', 2)]);

    // B's program stops, its page still open; A writes meanwhile, as fast as its program takes
    // the sends, and nothing of it reaches anyone.
    const stopped = new Promise((resolve) => b.backend.once('exit', resolve));
    b.backend.kill('SIGTERM');
    await stopped;
    console.log('B stopped');
    await sendWithoutProgram(b);
    await b.browser.close();
    for (let n = 1; n <= WRITTEN; n++) await ipc(a.page, 'send_message', { groupId, text: writtenText(n), replyToId: null });
    console.log(`A wrote ${WRITTEN} messages`);
    await leaveHeldBack(a, WRITTEN);
    // Longer than gossip keeps recent messages to offer a peer that comes back (5 heartbeats of
    // 1 s): B must get them from A's history, as after a real absence.
    await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));

    b.backend = startBackend(b.dataDir);
    await openBrowser(b, puppeteer, chromium, problems);
    await waitForSplashToLeave(b.page);
    await b.page
      .waitForSelector(`[data-screen=explorar] button${byText(GROUP_NAME)}`, { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail('after its restart B does not list the group'));
    await b.page.click(`[data-screen=explorar] button${byText(GROUP_NAME)}`);
    const opened = Date.now();
    // Right after the start, before the node announced itself again, the group still has two.
    const firstCount = await b.page
      .waitForFunction(() => document.querySelector('[data-figure=header-members]')?.textContent.trim() || null, { timeout: STEP_TIMEOUT_MS })
      .then((handle) => handle.jsonValue())
      .catch(() => fail("after its restart B's group header shows no member count"));
    if (Number.parseInt(firstCount, 10) !== 2) fail(`after its restart B's group header reads "${firstCount}", not 2 members`);
    let held = [];
    while (Date.now() - opened < CATCH_UP_MS) {
      const page = await ipc(b.page, 'get_messages', { groupId, limit: 1000 });
      held = page.map((message) => message.text).filter((text) => text.startsWith('tanda '));
      if (held.length === WRITTEN) break;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    const sync = await ipc(b.page, 'get_group_sync_state', { groupId }).catch((error) => String(error));
    if (held.length !== WRITTEN) fail(`60 s after opening the group B holds ${held.length} of ${WRITTEN} (sync: ${JSON.stringify(sync)})`);
    console.log(`B caught up in ${Date.now() - opened} ms`);
    const expected = Array.from({ length: WRITTEN }, (_, i) => writtenText(i + 1));
    if (held.join('\n') !== expected.join('\n')) fail(`B holds the messages out of the order A wrote them: ${held.slice(0, 12).join(', ')}…`);
    await expectMessage(b.page, writtenText(WRITTEN), STEP_TIMEOUT_MS, "B's screen never showed the last message");

    await b.page.screenshot({ path: join(artifacts, 'catch-up-B.png') });
    if (problems.length > 0) fail(problems.join('\n'));
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    for (const { browser, backend, dataDir } of nodes) {
      await browser?.close().catch(() => {});
      backend.kill('SIGTERM');
      rmSync(dataDir, { recursive: true, force: true });
    }
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
