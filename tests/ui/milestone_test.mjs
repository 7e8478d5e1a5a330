#!/usr/bin/env node
// Two people chat in two browsers: two nodes on one machine (two data roots, browser mode), two
// headless Chromium pages. Both walk the first start; A creates a group in Explorar and takes its
// invitation; B pastes it and joins; A writes and B's group screen shows it within 2 seconds; B
// answers and A sees it; B reloads and the history is still there; markup shows as text; both
// group headers count the two of them, and the information panel shows the member count the
// node answers. A and B each have a group of their own besides; they go on to it, which takes
// them off the first group's topic, and a third program, C, started with the others, joins the
// first group last: within 15 s of entering, C's header counts the three of them (the hash
// table names nobody on a home network, and A and B are no longer on the topic), and so do
// A's and B's when they come back to it.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, pageCall, waitForSplashToLeave } from './harness.mjs';
import { createGroup, enterGroup, expectMembers, expectMessage, joinWith, onboard, runPrograms, send, startNode, waitFor } from './two_nodes.mjs';

const DELIVERY_MS = 2000;
const LAST_JOINER_COUNT_MS = 15000;
const GROUPS_TAB = 'button[title="Tus grupos e invitaciones"]';
const OWN_GROUPS = { A: 'Lo de Ana', B: 'Lo de Beto' };
const GROUP_NAME = 'Amigos del barrio';
const MARKUP = '<b>negrita</b><img src=x onerror="window.__injected=1">';

// The group's information panel shows the loaded messages and the member count the node
// answers (asked here straight from the node, as the page itself calls it).
async function expectInfoPanel(page, label, messageCount) {
  await page.click('[data-action=info]');
  const shown = await page
    .waitForFunction(() => {
      const members = document.querySelector('[data-panel=info] [data-figure=members]')?.textContent.trim();
      return members && members !== '…' ? members : null;
    }, { timeout: STEP_TIMEOUT_MS })
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`${label}: the information panel never showed the member count`));
  const groupId = await page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  const { text: fromNode } = await pageCall(page, 'get_group_members_count', { groupId });
  if (shown !== fromNode) fail(`${label}: the information panel shows ${shown} members, the node answers ${fromNode}`);
  const messages = await page.$eval('[data-panel=info] [data-figure=messages]', (figure) => figure.textContent.trim());
  if (messages !== String(messageCount)) fail(`${label}: the information panel counts ${messages} messages, ${messageCount} are loaded`);
  await page.waitForSelector('[data-panel=info] [data-figure=replication], [data-panel=info] dd.muted, [data-panel=info] .failure', { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail(`${label}: the information panel never showed the replication answer`));
  console.log(`${label}: information panel shows ${shown} members and ${messages} messages`);
}

async function backToExplorar(page) {
  await page.click(GROUPS_TAB);
  await waitFor(page, '[data-screen=explorar]', 'the groups tab never showed Explorar');
}

// Opens one of the groups listed in Explorar.
async function openGroup(page, name) {
  await backToExplorar(page);
  await page.click(`[data-screen=explorar] button${byText(name)}`);
  await page
    .waitForFunction((name) => document.querySelector('[data-screen=group]')?.innerText.includes(name), { timeout: STEP_TIMEOUT_MS }, name)
    .catch(() => fail(`the group "${name}" never opened`));
}

runPrograms('milestone', [], async (programs) => {
  const { chromium, puppeteer, artifacts, nodes, problems } = programs;
  const a = await startNode('A', puppeteer, chromium, nodes, problems);
  const b = await startNode('B', puppeteer, chromium, nodes, problems);
  const c = await startNode('C', puppeteer, chromium, nodes, problems);
  await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(c, 'Carla')]);
  console.log('all three onboarded');

  for (const [{ page }, own] of [[a, OWN_GROUPS.A], [b, OWN_GROUPS.B]]) {
    await createGroup(page, own);
    await backToExplorar(page);
  }
  const invitation = await createGroup(a.page, GROUP_NAME);
  console.log(`invitation of ${invitation.length} characters`);
  await joinWith(b.page, invitation);
  await Promise.all([expectMembers(a.page, 'A', 2), expectMembers(b.page, 'B', 2)]);

  await send(a.page, 'Hola desde A');
  await expectMessage(b.page, 'Hola desde A', DELIVERY_MS, "A's message did not reach B's screen within 2 s");
  await send(b.page, 'Hola, aquí B');
  await expectMessage(a.page, 'Hola, aquí B', DELIVERY_MS, "B's reply did not reach A's screen within 2 s");
  await send(a.page, MARKUP);
  await expectMessage(b.page, '<b>negrita</b>', DELIVERY_MS, 'the message with markup did not arrive as text');
  if (await b.page.$('.message-text b, .message-text img')) fail('markup in a message became elements');
  if (await b.page.evaluate(() => window.__injected)) fail('markup in a message ran a script');

  await b.page.reload();
  await waitForSplashToLeave(b.page);
  // The reloaded tab comes back on the group it showed.
  await enterGroup(b.page, GROUP_NAME);
  await expectMessage(b.page, 'Hola desde A', STEP_TIMEOUT_MS, 'after a reload the history is gone');
  await expectMessage(b.page, 'Hola, aquí B', STEP_TIMEOUT_MS, 'after a reload the own reply is gone');
  await expectInfoPanel(b.page, 'B', 3);

  for (const { page, label } of [a, b]) await openGroup(page, OWN_GROUPS[label]);
  await joinWith(c.page, invitation);
  const enteredAt = Date.now();
  await expectMembers(c.page, 'C (the last to join)', 3, LAST_JOINER_COUNT_MS);
  console.log(`C, the last to join, reads 3 members ${Date.now() - enteredAt} ms after entering`);
  for (const { page, label } of [a, b]) {
    await openGroup(page, GROUP_NAME);
    await expectMembers(page, `${label} (back in the group)`, 3, LAST_JOINER_COUNT_MS);
  }
  console.log(`A and B, back in the group, read 3 members ${Date.now() - enteredAt} ms after C entered`);

  await a.page.screenshot({ path: join(artifacts, 'milestone-A.png') });
  await b.page.screenshot({ path: join(artifacts, 'milestone-B.png') });
  await c.page.screenshot({ path: join(artifacts, 'milestone-C.png') });
});
