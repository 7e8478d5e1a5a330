#!/usr/bin/env node
// "Renovar enlace" where no inbox node can be reached, on one real program in a network of its
// own: the share dialog says the program's reason for not renewing, not the general sentence,
// and keeps saying it; the link shown stays. A screenshot of the dialog is kept.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshot goes
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail, walkOnboarding } from './harness.mjs';
import { runPrograms, startNode, waitFor } from './two_nodes.mjs';

const REASON = 'No hay nodos disponibles para renovar tu buzón. Inténtalo en unos minutos.';
// Longer than a notice lasts (2.6 s): the reason is not one that flashes and goes.
const STAYS_MS = 4000;

const dialogText = (page) => page.$eval('[data-dialog=share-link]', (dialog) => dialog.innerText).catch(() => '');

runPrograms('link-renewal', [], async (programs) => {
  const a = await startNode('A', programs.puppeteer, programs.chromium, programs.nodes, programs.problems);
  await walkOnboarding(a.page, 'Ana');
  await a.page.click('button[title="Tus chats con una persona"]');
  await waitFor(a.page, '[data-screen=chats]', 'A never showed the Chats screen');
  await a.page.click('[data-action=share-link]');
  await waitFor(a.page, '[data-dialog=share-link] [data-action=renew-inbox]:not([disabled])', `A's share dialog offers no renewal: ${await dialogText(a.page)}`);
  const shown = await a.page.$eval('[data-field=link-url]', (url) => url.textContent).catch(() => '');
  await a.page.click('[data-action=renew-inbox]');
  await a.page
    .waitForFunction((reason) => document.querySelector('[data-dialog=share-link] [role=alert]')?.textContent.trim() === reason, { timeout: STEP_TIMEOUT_MS }, REASON)
    .catch(async () => fail(`A's renewal without an inbox node says: ${await dialogText(a.page)}`));
  await new Promise((resolve) => setTimeout(resolve, STAYS_MS));
  const still = await a.page.$eval('[data-dialog=share-link] [role=alert]', (alert) => alert.textContent.trim()).catch(() => '');
  if (still !== REASON) fail(`${STAYS_MS / 1000} s later A's share dialog says "${still}", not the reason`);
  const after = await a.page.$eval('[data-field=link-url]', (url) => url.textContent).catch(() => '');
  if (after !== shown) fail(`the refused renewal changed the link shown from "${shown}" to "${after}"`);
  await a.page.screenshot({ path: join(programs.artifacts, 'link-renewal-A.png') });
  console.log(`A's renewal without an inbox node says why: ${REASON}`);
});
