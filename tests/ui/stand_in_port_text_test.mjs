#!/usr/bin/env node
// A text sent from a tab on a stand-in port, in a real browser against the real program in browser
// mode: the usual port held by someone else at one start, the page served elsewhere for it.
//
// Ana's tab is open on her usual port, past her first start, in her group "Vecinos". She quits, and
// someone else's listener takes that port: her next start serves its page on another port, and she
// opens the file it names in a new tab, which takes that start, and opens her group there. Her
// program stops (SIGSTOP) and she sends a text from that tab: it waits as "Esperando al programa",
// and neither the strip nor the bubble's title promises that it goes once the program starts again
// (the program will not follow a stand-in port's page). The program is ended while stopped
// (SIGKILL: a frozen program is not asked), the listener leaves, and her next start gets the usual
// port back: the stand-in tab's strip still says that this page will not follow the program, and
// the text comes back to its composer, with words that say so. The store holds the text once at
// most; never twice.
//
// Before, such a tab read "No hay conexión con el programa. Si sigue abierto, esta página vuelve
// sola…" for good, and its text waited for ever as "Esperando al programa" and never reached the
// store.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { LOST_AFTER_MS, PROGRAM_LOST_TEXT, PROGRAM_LOST_UNFOLLOWED_TEXT } from '../../ui/src/lib/program_presence.js';
import { LEFT_BEHIND_TEXT, waitingMark } from '../../ui/src/lib/text_sends.js';
import { COMPOSER, composerText } from './composer_steps.mjs';
import { STEP_TIMEOUT_MS, fail, leaveConnectionLayers } from './harness.mjs';
import { launchBrowser, newTab, openPrintedFile, saysLost, startPrinting, waitUntil, wordsOf, wordsShown } from './page_trust_steps.mjs';
import { holdPort } from './port_holder_steps.mjs';
import { seconds } from './program_lost_steps.mjs';
import { createGroup, enterGroup, exited, onboard, runPrograms, send } from './two_nodes.mjs';

const GROUP = 'Vecinos';
const TEXT = 'Enviado desde el puerto suplente';
// Words of a waiting text's title that promise it goes after the program starts again.
const PROMISES = ['cuando vuelvas a abrirla', 'sin escribirlo de nuevo'];

// The waiting bubble showing `text`: its mark and the mark's title; null when none shows it.
const waitingBubble = (page, text) =>
  page.evaluate(
    (text) => {
      const bubble = [...document.querySelectorAll('[data-waiting-text]')].find((found) => found.querySelector('.waiting-text')?.textContent.trim() === text);
      const mark = bubble?.querySelector('[data-waiting-mark]');
      return mark ? { mark: mark.textContent.trim(), title: mark.title } : null;
    },
    text,
  );

// The composer's text and the screen's alert, if one shows.
const composerAndAlert = (page) =>
  page.evaluate((composer) => ({ composer: document.querySelector(composer)?.value ?? null, alert: document.querySelector('[role=alertdialog] p')?.textContent.trim() ?? null }), COMPOSER);

// The messages of `dataDir`'s store holding exactly `text`.
function storedTimes(dataDir, text) {
  const answer = spawnSync('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), `SELECT count(*) FROM messages WHERE text = '${text}'`], { encoding: 'utf8' });
  if (answer.status !== 0) fail(`sqlite3 could not read the store: ${answer.stderr}`);
  return Number(answer.stdout.trim());
}

runPrograms('stand-in-port-text', ['sqlite3'], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startPrinting({ label: 'A' }, run.nodes, { ownSession: true });
  a.browser = await launchBrowser(puppeteer, chromium);
  a.page = await newTab(a.browser, run.problems);
  await openPrintedFile(a.page, a.fileUrl);
  await onboard(a, 'Ana');
  await createGroup(a.page, GROUP);
  const usual = a.port;

  // ---- Someone else holds the usual port at her next start ------------------------------------------
  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  const holder = await holdPort(Number(usual), (request, response) => {
    response.writeHead(404);
    response.end();
  }).catch((error) => fail(`the listener could not take port ${usual}: ${error.message}`));
  run.atEnd.push(() => holder.close());
  await startPrinting(a, run.nodes, a.place);
  console.log(`with port ${usual} held by someone else the program served on ${a.port}`);
  if (a.port === usual) fail(`the program served on port ${usual}, which the listener held`);

  const tab = await newTab(a.browser, run.problems);
  const seen = await wordsShown(tab);
  await openPrintedFile(tab, a.fileUrl);
  await leaveConnectionLayers(tab);
  await enterGroup(tab, GROUP);
  await composerText(tab);

  // ---- The program stops, and she sends a text from the stand-in tab ------------------------------
  // A run that fails while the program is stopped wakes it at the end, so that it ends as told.
  run.atEnd.push(() => a.backend.kill('SIGCONT'));
  a.backend.kill('SIGSTOP');
  const stoppedAt = Date.now();
  await send(tab, TEXT);
  const strip = await saysLost(tab, 'the stand-in tab with the program stopped', LOST_AFTER_MS + STEP_TIMEOUT_MS);
  console.log(`with the program stopped, the stand-in tab said after ${seconds(Date.now() - stoppedAt)}: ${JSON.stringify(strip)}`);
  if (strip !== PROGRAM_LOST_UNFOLLOWED_TEXT) fail(`the stand-in tab said "${strip}", not "${PROGRAM_LOST_UNFOLLOWED_TEXT}"`);
  const expected = waitingMark(true, { follows: false });
  await waitUntil(
    async () => (await waitingBubble(tab, TEXT))?.mark === expected.text,
    STEP_TIMEOUT_MS,
    async () => `the text never waited as "${expected.text}": ${JSON.stringify(await waitingBubble(tab, TEXT))}`,
  );
  const bubble = await waitingBubble(tab, TEXT);
  console.log(`the text waits as "${bubble.mark}", titled "${bubble.title}"`);
  const promised = PROMISES.filter((words) => bubble.title.includes(words));
  if (promised.length > 0 || bubble.title !== expected.title) fail(`the waiting text's title promises it goes after a restart: "${bubble.title}"`);
  await tab.screenshot({ path: join(artifacts, 'stand-in-waiting.png') });

  // ---- Ended while stopped; the next start gets the usual port back ---------------------------------
  a.backend.kill('SIGKILL');
  await exited(a.backend, "Ana's program");
  const endedAt = Date.now();
  await holder.close();
  await startPrinting(a, run.nodes, a.place);
  if (a.port !== usual) fail(`once the listener left the program served on ${a.port}, not on ${usual}`);
  await waitUntil(
    async () => {
      const shown = await composerAndAlert(tab);
      return shown.composer?.includes(TEXT) && shown.alert === LEFT_BEHIND_TEXT;
    },
    STEP_TIMEOUT_MS,
    async () => `the text never came back to the stand-in tab's composer with its words: ${JSON.stringify(await composerAndAlert(tab))}, waiting ${JSON.stringify(await waitingBubble(tab, TEXT))}`,
  );
  console.log(`${seconds(Date.now() - endedAt)} after the program was ended the text was back in the composer, with: ${JSON.stringify(LEFT_BEHIND_TEXT)}`);
  const now = await wordsOf(tab);
  if (now.lost !== PROGRAM_LOST_UNFOLLOWED_TEXT) fail(`the stand-in tab's strip reads "${now.lost}" at the start on the usual port`);
  if ((await waitingBubble(tab, TEXT)) !== null) fail('the text still waits beside its copy in the composer');
  console.log(`every word the stand-in tab showed: ${JSON.stringify(seen)}`);
  if (seen.some((text) => text === PROGRAM_LOST_TEXT || text.includes('vuelve sola'))) fail('the stand-in tab said it comes back by itself');
  await tab.screenshot({ path: join(artifacts, 'stand-in-given-back.png') });

  const stored = storedTimes(a.dataDir, TEXT);
  console.log(`the store holds the text ${stored} time(s)`);
  if (stored > 1) fail(`the store holds the text ${stored} times`);
});
