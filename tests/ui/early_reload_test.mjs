#!/usr/bin/env node
// A tab reloaded in the first moments of its start, its claim perhaps still out, in a real browser
// against the real program in browser mode.
//
// Ana's account is made once. Then, for each row of the table, her program starts again (same data
// folder, same port), a fresh browser opens the file it names, and the tab is reloaded: that many
// milliseconds after the page's address was reached, or, in the last row, once the program has
// answered the tab's first claim but before the tab reads the answer (the test holds it back). The
// reloaded tab takes the start; she opens her group and types a draft. The program quits and starts
// again (SIGTERM, same port): the tab meets that next start by itself, its group open with the draft
// in the composer, within MEET_MS, and no claim of it was refused (no 409, on the wire nor in its
// console). Each row prints whether the first claim was still out at the reload.
//
// Before, a tab reloaded while its first claim was out claimed again as another page, was refused
// and left behind: at the next start it read "No hay conexión con el programa. Si sigue abierto,
// esta página vuelve sola…" for good.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { COMPOSER, composerText, typeOver } from './composer_steps.mjs';
import { STEP_TIMEOUT_MS, fail, leaveConnectionLayers, pageCall, waitForSplashToLeave } from './harness.mjs';
import { claimsOf, launchBrowser, newTab, openPrintedFile, startPrinting, waitUntil, wordsOf } from './page_trust_steps.mjs';
import { seconds, until } from './program_lost_steps.mjs';
import { createGroup, enterGroup, exited, onboard, runPrograms } from './two_nodes.mjs';

const GROUP = 'Vecinos';
const MEET_MS = 15000;
const ROWS = [
  ...[0, 50, 100, 200, 300, 500].map((delay) => ({ name: `${delay} ms after the address was reached`, delay })),
  { name: 'with the answer to its first claim held back', holdAnswer: true },
];

// The program ends (SIGTERM) and starts again on its data folder; fails unless it serves the same port.
async function quitAndStart(node, nodes) {
  const { port } = node;
  node.backend.kill('SIGTERM');
  await exited(node.backend, "Ana's program");
  await startPrinting(node, nodes);
  if (node.port !== port) fail(`the next start serves its page on port ${node.port}, not on ${port}`);
}

// What the group screen shows: its name and the composer's text (null when no group is open).
const groupShown = (page) =>
  page.evaluate((composer) => ({ name: document.querySelector('[data-screen=group] h1')?.textContent ?? null, draft: document.querySelector(`${composer}:not([aria-busy=true])`)?.value ?? null }), COMPOSER);

// Opens `fileUrl` in `page` and reloads it as `row` says, the first claim's answer held back for
// the last row (the program has taken the claim; the tab never reads its answer). Answers, once the
// reload began, what `claims` (claimsOf) held just before it: how many were out and their answers.
async function openAndReload(page, fileUrl, row, claims) {
  let atReload = null;
  let reloaded;
  const reloading = new Promise((resolve) => (reloaded = resolve));
  const reload = () => {
    if (atReload) return;
    atReload = { out: claims.out, answered: [...claims.statuses] };
    reloaded(page.reload({ waitUntil: 'domcontentloaded' }));
  };
  if (row.holdAnswer) {
    const session = await page.createCDPSession();
    await session.send('Fetch.enable', { patterns: [{ urlPattern: '*/claim', requestStage: 'Response' }] });
    session.on('Fetch.requestPaused', ({ requestId }) => {
      if (atReload) return session.send('Fetch.continueRequest', { requestId }).catch(() => {});
      reload();
      session.send('Fetch.disable').catch(() => {});
    });
  } else {
    const arrived = (frame) => {
      if (frame !== page.mainFrame() || !frame.url().startsWith('http://127.0.0.1:')) return;
      page.off('framenavigated', arrived);
      setTimeout(reload, row.delay);
    };
    page.on('framenavigated', arrived);
  }
  await page.goto(fileUrl, { waitUntil: 'domcontentloaded' });
  const began = await Promise.race([reloading.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), STEP_TIMEOUT_MS))]);
  if (!began) fail(`reloaded ${row.name}: the reload never came (the tab is at ${page.url()})`);
  return atReload;
}

runPrograms('early-reload', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startPrinting({ label: 'A' }, run.nodes);
  a.browser = await launchBrowser(puppeteer, chromium);
  a.page = await newTab(a.browser, run.problems);
  await openPrintedFile(a.page, a.fileUrl);
  await onboard(a, 'Ana');
  await createGroup(a.page, GROUP);
  await a.browser.close();
  a.browser = null;
  a.page = null;

  const figures = [];
  for (const row of ROWS) {
    await quitAndStart(a, run.nodes);
    a.browser = await launchBrowser(puppeteer, chromium);
    const page = await newTab(a.browser, run.problems);
    a.page = page;
    const claims = claimsOf(page);
    const refusals = [];
    const consoleLines = [];
    page.on('console', (message) => {
      consoleLines.push(`${message.type()}: ${message.text()}`);
      if (message.text().includes('409')) refusals.push(message.text());
    });
    page.on('response', (response) => response.status() === 409 && refusals.push(`${response.request().method()} ${response.url()}: 409`));
    let loads = 0;
    page.on('framenavigated', (frame) => frame === page.mainFrame() && frame.url().startsWith('http://127.0.0.1:') && (loads += 1));

    // ---- The reload, then her group and a draft ------------------------------------------------------
    const atReload = await openAndReload(page, a.fileUrl, row, claims);
    await waitForSplashToLeave(page);
    await page.waitForSelector('[data-screen=explorar], [data-screen=group], [data-address-trouble]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`reloaded ${row.name} the tab shows nothing`));
    const said = await wordsOf(page);
    if (said.why) fail(`reloaded ${row.name} the tab says "${said.trouble}"`);
    await leaveConnectionLayers(page);
    await enterGroup(page, GROUP);
    await composerText(page);
    const draft = `Borrador tras recargar ${row.name}`;
    await typeOver(page, draft);
    const groupId = JSON.parse((await pageCall(page, 'list_groups')).text).find((group) => group.name === GROUP)?.id;
    await until(async () => (await pageCall(page, 'get_composer_draft', { groupId })).text.includes(draft), STEP_TIMEOUT_MS, `reloaded ${row.name}, the program never kept the tab's draft`);

    // ---- The next start ---------------------------------------------------------------------------------
    await quitAndStart(a, run.nodes);
    const loadsBefore = loads;
    const first = atReload.out > 0 ? 'still out' : `answered ${atReload.answered.join(', ') || 'none made yet'}`;
    const met = await waitUntil(
      async () => {
        if (loads === loadsBefore) return false;
        const shown = await groupShown(page).catch(() => null);
        return shown?.name === GROUP && shown.draft === draft;
      },
      MEET_MS,
      async () => {
        await page.screenshot({ path: join(artifacts, `early-reload-stranded.png`) }).catch(() => {});
        return `reloaded ${row.name} (first claim ${first}; claims ${claims.statuses.join(', ')}; ${loads - loadsBefore} load(s) since the next start), the tab never met the next start with its group and draft within ${seconds(MEET_MS)}: it shows ${JSON.stringify(await wordsOf(page).catch(() => null))}, ${JSON.stringify(await groupShown(page).catch(() => null))}; its console: ${consoleLines.join(' | ').slice(-1500)}`;
      },
    );
    const line = `reloaded ${row.name} (first claim ${first}): claims ${claims.statuses.join(', ')}; met the next start ${seconds(met)} after its line`;
    console.log(line);
    figures.push(line);
    if (refusals.length > 0) fail(`reloaded ${row.name} the tab was refused: ${refusals.join(' | ')}`);
    await a.browser.close();
    a.browser = null;
    a.page = null;
  }
  console.log(`every row:\n  ${figures.join('\n  ')}`);
});
