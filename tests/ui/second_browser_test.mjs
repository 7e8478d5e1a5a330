#!/usr/bin/env node
// The printed file opened in a second browser while the first holds the start, in real browsers
// (two Chromiums, each with a profile of its own) against the real program in browser mode.
//
// Ana's first browser opens the file, goes through the first start and makes her group. The same
// file opened in a second browser says "Otra página tomó ya este arranque del programa", that if
// it was another browser of hers she goes on in that one, and shows no screen. Its claim tells the
// first that the program will not follow it: once the program quits, the first's strip says that
// this page will not follow it and to open the address it writes when it starts again, and at the
// next start (same port) it says "Esta página ya no sigue al programa" and to open the address the
// program writes. Never, from first to last, that it comes back by itself ("vuelve sola").
//
// Before, the second browser worked for that start as the first did, and at the next start both were
// stranded on "No hay conexión con el programa. Si sigue abierto, esta página vuelve sola…" for as
// long as the program ran.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { addressTroubleText } from '../../ui/src/lib/address_trouble.js';
import { PROGRAM_LOST_TEXT, PROGRAM_LOST_UNFOLLOWED_TEXT } from '../../ui/src/lib/program_presence.js';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { launchBrowser, newTab, openPrintedFile, saysLost, saysTrouble, startPrinting, wordsOf, wordsShown } from './page_trust_steps.mjs';
import { seconds } from './program_lost_steps.mjs';
import { createGroup, exited, onboard, runPrograms } from './two_nodes.mjs';

const TAKEN = addressTroubleText('taken', 0);
const LEFT = addressTroubleText('left', 0);

runPrograms('second-browser', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startPrinting({ label: 'A' }, run.nodes);
  a.browser = await launchBrowser(puppeteer, chromium);
  a.page = await newTab(a.browser, run.problems);
  const seen = await wordsShown(a.page);
  await openPrintedFile(a.page, a.fileUrl);
  await onboard(a, 'Ana');
  await createGroup(a.page, 'Vecinos');

  // ---- The same file in a second browser ---------------------------------------------------------------
  const second = await launchBrowser(puppeteer, chromium);
  run.atEnd.push(() => second.close());
  const other = await newTab(second, run.problems);
  const opened = Date.now();
  await other.goto(a.fileUrl, { waitUntil: 'domcontentloaded' });
  const taken = await saysTrouble(other, 'taken', 'the second browser');
  console.log(`the second browser said, ${seconds(Date.now() - opened)} after it opened the file: ${JSON.stringify(taken)}`);
  if (!taken.includes(TAKEN.title) || !taken.includes('Si fue otro navegador tuyo, sigue en él')) fail(`the second browser reads "${taken}"`);
  if ((await wordsOf(other)).screen) fail('the second browser shows a screen beside its words');
  await other.screenshot({ path: join(artifacts, 'second-browser-taken.png') });

  // ---- Ana quits: the first browser will not follow --------------------------------------------------
  await a.page.bringToFront();
  const { port } = a;
  a.backend.kill('SIGTERM');
  const quitAt = Date.now();
  await exited(a.backend, "Ana's program");
  const strip = await saysLost(a.page, 'the first browser once the program quit', STEP_TIMEOUT_MS);
  console.log(`the first browser said, ${seconds(Date.now() - quitAt)} after the quit: ${JSON.stringify(strip)}`);
  if (strip !== PROGRAM_LOST_UNFOLLOWED_TEXT) fail(`the first browser said "${strip}", not "${PROGRAM_LOST_UNFOLLOWED_TEXT}"`);

  await startPrinting(a, run.nodes);
  const startedAt = Date.now();
  if (a.port !== port) fail(`the next start serves on port ${a.port}, not on ${port}`);
  const left = await saysTrouble(a.page, 'left', 'the first browser at the next start');
  console.log(`at the next start the first browser said, ${seconds(Date.now() - startedAt)} after the line: ${JSON.stringify(left)}`);
  if (!left.includes(LEFT.title) || !left.includes('Abre la dirección que escribe el programa')) fail(`the first browser reads "${left}"`);
  console.log(`every word the first browser showed: ${JSON.stringify(seen)}`);
  if (seen.some((text) => text === PROGRAM_LOST_TEXT || text.includes('vuelve sola'))) fail('the first browser said it comes back by itself, which it will not');
  console.log(`the second browser says at the next start: ${JSON.stringify((await wordsOf(other)).trouble)}`);
  await a.page.screenshot({ path: join(artifacts, 'second-browser-left.png') });
});
