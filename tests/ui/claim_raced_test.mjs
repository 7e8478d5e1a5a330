#!/usr/bin/env node
// A claim made with only the printed key, before the person's tab or after it, in a real browser
// against the real program in browser mode, with a plain HTTP client beside the tab.
//
// Before the tab: the client claims the start with the key as soon as the program prints its line
// and takes it. Ana's tab, opened from the file, says "Otra página tomó ya este arranque del
// programa" with what to do (close the program and start it again), shows no screen, and its claim
// tells the client's stream that this start follows nobody now. Ana quits and starts again, on the
// same port: the client's credential claims nothing, /hello proves nothing of it, and no call or
// stream of his is answered, with the token he held or one he would make now; Ana's tab, opened
// from the new file, takes the start, and her first start, her group and her draft work, none of
// which the client reads.
//
// After the tab: Ana's tab took the start, and the client's claim with the key is refused (409);
// the tab is told that the program will not follow it: with the program stopped (SIGSTOP, 20 s)
// its strip says that it will not come back by itself once the program closes, never that it
// comes back alone. At the next start the tab says "Esta página ya no sigue al programa" and to open
// the address the program writes, which, opened, takes the new start; the client gets nothing.
//
// Before, the tab opened after the client found the start taken with no word of it, and at the
// next start the client's credential, followed there, took it again.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { addressTroubleText } from '../../ui/src/lib/address_trouble.js';
import { LOST_AFTER_MS, PROGRAM_LOST_TEXT, PROGRAM_LOST_UNFOLLOWED_TEXT } from '../../ui/src/lib/program_presence.js';
import { COMPOSER, composerText } from './composer_steps.mjs';
import { STEP_TIMEOUT_MS, fail, pageCall } from './harness.mjs';
import { newHex, pageClient } from './page_client_steps.mjs';
import {
  LOST,
  clientStream,
  launchBrowser,
  newTab,
  openPrintedFile,
  saysLost,
  saysTrouble,
  startPrinting,
  triesAtThisStart,
  wordsOf,
  wordsShown,
} from './page_trust_steps.mjs';
import { seconds, sleep, until } from './program_lost_steps.mjs';
import { createGroup, exited, onboard, runPrograms } from './two_nodes.mjs';

const GROUP = 'Vecinos';
const DRAFT = 'Borrador de Ana tras volver a abrir';
const STOPPED_MS = 20000;
const TAKEN = addressTroubleText('taken', 0);
const LEFT = addressTroubleText('left', 0);

// Fails unless the client's tries at this start were all refused; prints them.
function nothingFor(tries, when) {
  console.log(`${when}, the client tried: ${tries.said.join('; ')}`);
  if (tries.answered.length > 0) fail(`${when} the client was answered: ${tries.answered.join('; ')}`);
}

// The program ends (SIGTERM) and starts again on its data folder; fails unless it serves the same port.
async function quitAndStart(node, nodes) {
  const { port } = node;
  node.backend.kill('SIGTERM');
  await exited(node.backend, `${node.label}'s program`);
  await startPrinting(node, nodes, node.place);
  if (node.port !== port) fail(`the next start serves its page on port ${node.port}, not on ${port}`);
}

// Ana's group with a draft typed, once the program keeps it; answers the group's id.
async function groupWithDraft(page) {
  await createGroup(page, GROUP);
  await composerText(page);
  await page.type(COMPOSER, DRAFT);
  const groupId = JSON.parse((await pageCall(page, 'list_groups')).text).find((group) => group.name === GROUP)?.id;
  if (!groupId) fail(`Ana's groups hold no "${GROUP}"`);
  await until(async () => (await pageCall(page, 'get_composer_draft', { groupId })).text.includes(DRAFT), STEP_TIMEOUT_MS, 'the program never kept her draft');
  return groupId;
}

runPrograms('claim-raced', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;

  // ==== The client claims before Ana's tab ===========================================================
  const a = await startPrinting({ label: 'A' }, run.nodes);
  const client = pageClient(a.port);
  const raced = await client.claimWithKey(a.key);
  console.log(`the client claimed with the key right after the line: ${raced.status} ${raced.text.slice(0, 100)}`);
  if (raced.status !== 200) fail(`the client's claim before any page was refused (${raced.status}): this test needs him to take the start`);
  const heard = await clientStream(a.port, client.token, newHex());
  const phrase = await client.call('get_seed_phrase');
  console.log(`during the start he took, his get_seed_phrase answered ${phrase.status}`);

  a.browser = await launchBrowser(puppeteer, chromium);
  a.page = await newTab(a.browser, run.problems);
  const opened = Date.now();
  await a.page.goto(a.fileUrl, { waitUntil: 'domcontentloaded' });
  const words = await saysTrouble(a.page, 'taken', "Ana's tab opened after the client's claim");
  console.log(`Ana's tab said, ${seconds(Date.now() - opened)} after she opened the file: ${JSON.stringify(words)}`);
  if (!words.includes(TAKEN.title) || !words.includes('cierra el programa y vuelve a abrirlo')) fail(`Ana's tab reads "${words}"`);
  if ((await wordsOf(a.page)).screen) fail("Ana's tab shows a screen beside its words");
  const told = await heard.heard('page-unfollowed', STEP_TIMEOUT_MS);
  console.log(`the client's stream heard that his start follows nobody ${seconds(told)} after the tab said it was taken`);
  heard.close();
  await a.page.screenshot({ path: join(artifacts, 'claim-raced-taken.png') });

  // ---- Ana quits and starts again --------------------------------------------------------------------
  const firstKey = a.key;
  await quitAndStart(a, run.nodes);
  nothingFor(await triesAtThisStart(client, a.port, { key: firstKey }), 'at the next start');
  const since = Date.now();
  await openPrintedFile(a.page, a.fileUrl);
  await onboard(a, 'Ana');
  console.log(`Ana's tab, opened from the new file, took the start and her first start was done in ${seconds(Date.now() - since)}`);
  const groupId = await groupWithDraft(a.page);
  nothingFor(await triesAtThisStart(client, a.port, { key: firstKey, groupId }), "once Ana's tab took the next start");
  await a.page.screenshot({ path: join(artifacts, 'claim-raced-next-start.png') });

  // ==== Ana's tab first, the client's claim after ======================================================
  const b = await startPrinting({ label: 'B' }, run.nodes, { ownSession: true });
  b.browser = await launchBrowser(puppeteer, chromium);
  b.page = await newTab(b.browser, run.problems);
  const seen = await wordsShown(b.page);
  await openPrintedFile(b.page, b.fileUrl);
  await onboard(b, 'Ana');
  const late = pageClient(b.port);
  const refused = await late.claimWithKey(b.key);
  console.log(`the client's claim with the key after Ana's tab: ${refused.status} ${refused.text}`);
  if (refused.status !== 409 || refused.text !== TAKEN.title) fail(`the client's claim after the tab was answered ${refused.status} "${refused.text}", not 409 "${TAKEN.title}"`);
  nothingFor(await triesAtThisStart(late, b.port), 'during the start the tab took');

  // The program stopped: the tab says it will not follow it once it closes. A run that fails while
  // it is stopped wakes it at the end, so that it ends as told.
  run.atEnd.push(() => b.backend.kill('SIGCONT'));
  b.backend.kill('SIGSTOP');
  const stoppedAt = Date.now();
  const strip = await saysLost(b.page, "Ana's tab with the program stopped", LOST_AFTER_MS + STEP_TIMEOUT_MS);
  console.log(`with the program stopped, Ana's tab said after ${seconds(Date.now() - stoppedAt)}: ${JSON.stringify(strip)}`);
  await sleep(Math.max(0, STOPPED_MS - (Date.now() - stoppedAt)));
  b.backend.kill('SIGCONT');
  if (strip !== PROGRAM_LOST_UNFOLLOWED_TEXT) fail(`the tab the program will not follow said "${strip}", not "${PROGRAM_LOST_UNFOLLOWED_TEXT}"`);
  const back = await until(async () => !(await b.page.$(LOST)), STEP_TIMEOUT_MS, 'the tab never found its program again once it went on');
  console.log(`the program went on, and the tab found it again ${seconds(back)} later`);

  // The next start: the tab is left behind, and says so.
  const tookKey = b.key;
  await quitAndStart(b, run.nodes);
  const left = await saysTrouble(b.page, 'left', "Ana's tab at the next start");
  console.log(`at the next start Ana's tab said: ${JSON.stringify(left)}`);
  if (!left.includes(LEFT.title) || !left.includes('Abre la dirección que escribe el programa')) fail(`Ana's tab reads "${left}"`);
  console.log(`every word the tab showed: ${JSON.stringify(seen)}`);
  if (seen.some((text) => text === PROGRAM_LOST_TEXT || text.includes('vuelve sola'))) fail('the tab the program does not follow said it comes back alone');
  nothingFor(await triesAtThisStart(late, b.port, { key: tookKey }), "at the start after the tab's");
  await b.page.screenshot({ path: join(artifacts, 'claim-raced-left.png') });
  // What it says to do opens the page again.
  await openPrintedFile(b.page, b.fileUrl);
  await b.page.waitForSelector('[data-screen=explorar]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the address the program wrote did not open Ana\'s page again'));
  console.log('the address the program wrote, opened in the tab, took the new start');
});
