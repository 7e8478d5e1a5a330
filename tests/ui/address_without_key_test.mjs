#!/usr/bin/env node
// The printed address without its key or with a wrong key, each in a browser that never opened the
// program, or at "localhost", in a real browser against the real program in browser mode: each
// page says, in place of every screen, that it cannot call its program and why, and that the
// address the program printed opens it; none shows Explorar, nor, once the program has been silent
// for longer than the page waits, that it lost the program. At "localhost" its button opens the
// same address at 127.0.0.1, which is the program's page, met by the credential the person's
// browser holds. A page at the printed address shows none of it, and once the program quits it
// says it lost it, as before.
//
// Before, each of the three loaded an empty Explorar ("versión:" blank, "0 usuarios"), and the
// first two added "No hay conexión con el programa…" a while later with the program running.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { addressTroubleText, printedAddress } from '../../ui/src/lib/address_trouble.js';
import { LOST_AFTER_MS } from '../../ui/src/lib/program_presence.js';
import { STEP_TIMEOUT_MS, fail, waitForSplashToLeave, watchPage } from './harness.mjs';
import { PROGRAM_LOST, seconds, sleep, until } from './program_lost_steps.mjs';
import { exited, runPrograms, startProgram, waitFor } from './two_nodes.mjs';

const TROUBLE = '[data-address-trouble]';
const SCREENS = '[data-screen], [data-layer=onboarding]';

// What `page` shows: the kind of trouble it says, its words, and whether a screen or the word that
// the program was lost shows beside them.
const shown = (page) =>
  page.evaluate(
    (trouble, screens, lost) => ({
      why: document.querySelector(trouble)?.dataset.addressTrouble ?? null,
      words: document.querySelector(trouble)?.innerText ?? '',
      screen: Boolean(document.querySelector(screens)),
      lost: Boolean(document.querySelector(lost)),
    }),
    TROUBLE,
    SCREENS,
    PROGRAM_LOST,
  );

runPrograms('address-without-key', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startProgram('A', run.nodes);
  const printed = new URL(a.address);
  const port = printed.port;
  a.browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--window-size=1100,700'],
    defaultViewport: { width: 1100, height: 700 },
  });
  // A browser of its own, that never opened the program: it holds no credential the program knows.
  const elsewhere = () => a.browser.createBrowserContext();
  const open = async (address, browser = a.browser) => {
    const page = await browser.newPage();
    watchPage(page, run.problems);
    await page.goto(address);
    await waitForSplashToLeave(page);
    return page;
  };

  const cases = [
    { why: 'missing', address: `http://127.0.0.1:${port}/`, browser: await elsewhere() },
    { why: 'wrong', address: `http://127.0.0.1:${port}/#key=${randomBytes(32).toString('hex')}`, browser: await elsewhere() },
    { why: 'host', address: a.address.replace('127.0.0.1', 'localhost') },
  ];
  const openedAt = Date.now();
  for (const c of cases) c.page = await open(c.address, c.browser);
  a.page = await open(a.address);
  await waitFor(a.page, '[data-layer=onboarding], [data-screen=explorar]', 'the page at the printed address shows no screen');
  // Every page stays open past the time a page waits before it says it lost its program.
  await sleep(Math.max(0, LOST_AFTER_MS + 5000 - (Date.now() - openedAt)));
  for (const c of cases) {
    await c.page.bringToFront();
    const now = await shown(c.page);
    await c.page.screenshot({ path: join(artifacts, `address-${c.why}.png`) });
    console.log(`${c.address.replace(/[0-9a-f]{64}/, '<key>')} says, ${seconds(Date.now() - openedAt)} after it opened: ${JSON.stringify(now.words)}`);
    const expected = addressTroubleText(c.why, port);
    if (now.why !== c.why) fail(`${c.address} says ${now.why ?? 'nothing'} of its address, not ${c.why}`);
    if (!now.words.includes(expected.title) || !now.words.includes(printedAddress(port))) fail(`${c.address} reads "${now.words}"`);
    if (now.screen) fail(`${c.address} shows a screen beside its word`);
    if (now.lost) fail(`${c.address} says it lost its program, which runs`);
  }
  const right = await shown(a.page);
  if (right.why !== null || right.lost) fail(`the printed address says ${JSON.stringify(right)}`);

  // At localhost, its button opens the program's own page, which takes the start again by the
  // browser's credential and lets the key go from its address.
  const host = cases.find((c) => c.why === 'host').page;
  await host.bringToFront();
  await host.click(`${TROUBLE} a`);
  await until(() => host.url() === `${printed.origin}/`, STEP_TIMEOUT_MS, `the button at localhost went to ${host.url()}, not to ${printed.origin}`);
  await waitForSplashToLeave(host);
  await waitFor(host, '[data-layer=onboarding], [data-screen=explorar]', "the button at localhost did not open the program's page");
  console.log('at localhost the button opened the printed address, which shows its screens');

  // The right key with the program off: the page says it lost it, as before.
  a.backend.kill('SIGTERM');
  await exited(a.backend, 'the program');
  await a.page.bringToFront();
  const said = await until(async () => (await shown(a.page)).lost, LOST_AFTER_MS + STEP_TIMEOUT_MS, 'with the program off the page at its address never said it lost it');
  if ((await shown(a.page)).why !== null) fail('with the program off the page at its address speaks of its address');
  console.log(`with the program off the page at its address said it lost it ${seconds(said)} later`);
});
