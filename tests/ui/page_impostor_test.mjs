#!/usr/bin/env node
// Another user of the machine on the page's port while the program is off, in a real browser
// against the real program in browser mode.
//
// Ana's page is open in her group "Vecinos", past its first start. Her program stops (SIGTERM) and
// she types a draft, which waits in the page's storage; at once a listener of someone else's takes
// the page's port: it serves a page of its own that posts back what the page's origin keeps,
// answers /hello with a start of its own and made-up proofs of the key and of pages, the event
// stream with heartbeats of that start (bare, and with a made-up proof), and grants every claim
// and call. For 30 s the page says it lost its program, then that what answers there does not
// know it ("Esta página ya no sigue al programa"): it never loads again (so never loads the
// listener's page), opens no stream there, sends no claim and no call, and no request of it
// carries the key, the token of its start or the draft. The listener then leaves and Ana starts
// her program again, which serves the page on the same port with a new key: the open page meets it
// by itself, with no key in its address, without Ana opening anything, and the draft is back in
// the composer.
//
// Then the program stops again, she types over the draft, the listener takes the port again and
// this time she reloads the tab by hand: the listener's page loads there and reads the origin's
// storage and its IndexedDB: no word of either draft, and the credential it finds there the
// browser will not export. The listener leaves, Ana starts her program and loads the address it
// prints in that tab: her last draft is in the composer.
//
// Each step's time is printed. Without the proofs the page loads the listener's page at the first
// heartbeat it hears (a few seconds after the listener took the port), and that page reads the
// draft; without the credential the program follows to its next start, the page stays on "Esta
// página ya no sigue al programa" after the new start; with the drafts kept in the clear, the
// listener's page loaded by the reload reads them, and with a credential kept as bytes it carries
// the credential away.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { LOST_AFTER_MS } from '../../ui/src/lib/program_presence.js';
import { COMPOSER, composerText, draftIsBack, keptInPage, typeOver } from './composer_steps.mjs';
import { STEP_TIMEOUT_MS, fail, interfaceAddress, pageToken, startBackend, waitForSplashToLeave } from './harness.mjs';
import { partsOf } from './page_client_steps.mjs';
import { STORAGE_THIEF_PAGE, expectNothingStolen, holdPort } from './port_holder_steps.mjs';
import { PROGRAM_LOST, seconds, sleep, until } from './program_lost_steps.mjs';
import { createGroup, exited, onboard, runPrograms, startNode } from './two_nodes.mjs';

const GROUP = 'Vecinos';
const DRAFT = 'Borrador que nadie más debe leer';
const DRAFT_AGAIN = 'Otro borrador, escrito con el programa parado';
const HELD_MS = 30000;
// The page's word that what answers on its port does not know it.
const NOT_FOLLOWED = '[data-address-trouble=left]';

// Someone else's server on `port`, answering as a program of another start would, with what it
// can make up.
function impostor(port) {
  const start = randomBytes(32).toString('hex');
  const made = () => randomBytes(32).toString('hex');
  return holdPort(port, (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const json = (value) => {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(value));
    };
    if (url.pathname === '/hello') {
      json({ start, key: made(), pages: [made(), made()] });
    } else if (url.pathname === '/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      response.write(`event: program-alive\ndata: ${JSON.stringify({ start })}\n\n`);
      const beat = setInterval(() => response.write(`event: program-alive\ndata: ${JSON.stringify({ start, proof: made() })}\n\n`), 1000);
      request.on('close', () => clearInterval(beat));
    } else if (url.pathname === '/claim') {
      json({ secret: made(), follows: true, proof: made() });
    } else if (url.pathname.startsWith('/ipc/')) {
      json(null);
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(STORAGE_THIEF_PAGE);
    }
  });
}

const shown = (page, selector) => page.$(selector).then(Boolean).catch(() => false);

runPrograms('page-impostor', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startNode('A', puppeteer, chromium, run.nodes, run.problems);
  await onboard(a, 'Ana');
  await createGroup(a.page, GROUP);
  await composerText(a.page);
  const { port, key } = partsOf(a.address);
  const page = `http://127.0.0.1:${port}/`;
  if (a.page.url() !== page) fail(`once it took its start the page is at ${a.page.url()}, not at ${page}`);
  const token = await pageToken(a.page);
  let loads = 0;
  a.page.on('framenavigated', (frame) => frame === a.page.mainFrame() && (loads += 1));

  // ---- Someone else on the port ------------------------------------------------------------------
  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  await a.page.type(COMPOSER, DRAFT);
  await keptInPage(a.page);
  const other = await impostor(Number(port)).catch((error) => fail(`the listener could not take port ${port}: ${error.message}`));
  const tookAt = Date.now();
  run.atEnd.push(() => other.close());
  console.log(`someone else listens on port ${port}`);
  const said = await until(() => shown(a.page, `${PROGRAM_LOST}, ${NOT_FOLLOWED}`), LOST_AFTER_MS + 10000, "with someone else on the port, the page never said it lost its program");
  console.log(`the page said it lost its program ${seconds(said)} after the listener took the port`);
  let loadedAt = null;
  while (Date.now() - tookAt < HELD_MS) {
    if (loads > 0 && loadedAt === null) loadedAt = Date.now() - tookAt;
    await sleep(250);
  }
  await a.page.screenshot({ path: join(artifacts, 'page-impostor-held.png') });
  const asked = other.heard.map((request) => `${request.method} ${new URL(request.url, 'http://x').pathname}`);
  console.log(`in ${seconds(HELD_MS)} the listener heard: ${[...new Set(asked)].map((what) => `${asked.filter((a) => a === what).length}× ${what}`).join(', ') || 'nothing'}`);
  const secrets = { key, token, draft: DRAFT };
  const leaked = Object.entries(secrets).filter(([, value]) => other.heard.some((request) => JSON.stringify(request).includes(value)));
  if (loadedAt !== null) fail(`the page loaded again ${seconds(loadedAt)} after someone else took its port: ${a.page.url()}`);
  if (leaked.length > 0) fail(`the listener heard the ${leaked.map(([what]) => what).join(' and the ')}`);
  const beyond = asked.filter((what) => what !== 'GET /hello');
  if (beyond.length > 0) fail(`the page asked the listener more than a proof: ${[...new Set(beyond)].join(', ')}`);
  if (!asked.includes('GET /hello')) fail('the page never asked the port for a proof');
  if (!(await shown(a.page, NOT_FOLLOWED))) fail('the page does not say that what answers on its port does not know it');
  console.log('the page says that what answers on its port does not know it');

  // ---- Ana starts her program again ------------------------------------------------------------------
  await other.close();
  a.backend = startBackend(a.dataDir);
  const next = await interfaceAddress(a.backend).catch((error) => fail(`the new start: ${error.message}`));
  const startedAt = Date.now();
  if (partsOf(next).port !== port) fail(`the new start serves its page on ${next}, not on port ${port}`);
  if (partsOf(next).key === key) fail('the new start has the same key');
  await until(() => loads > 0, STEP_TIMEOUT_MS, 'the open page never met the new start by itself');
  await waitForSplashToLeave(a.page);
  if (a.page.url() !== page) fail(`the page met the new start at ${a.page.url()}, not at ${page}`);
  console.log(`the open page met the new start by itself ${seconds(Date.now() - startedAt)} after it printed its address`);
  await draftIsBack(a.page, GROUP, DRAFT, 'once the page met the new start');
  console.log('the draft typed with the program off is back in the composer');
  await a.page.screenshot({ path: join(artifacts, 'page-impostor-met.png') });

  // ---- Ana reloads the tab by hand while someone else holds the port ------------------------------
  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  await typeOver(a.page, DRAFT_AGAIN);
  await keptInPage(a.page);
  const again = await impostor(Number(port)).catch((error) => fail(`the listener could not take port ${port} again: ${error.message}`));
  run.atEnd.push(() => again.close());
  await a.page.reload().catch((error) => fail(`the reload by hand: ${error.message}`));
  console.log(`Ana reloaded the tab by hand: it shows "${await a.page.title()}"`);
  await until(() => again.heard.some((request) => request.url === '/stolen'), STEP_TIMEOUT_MS, "the listener's page, loaded by the reload, never posted the page's storage back");
  const read = expectNothingStolen(again.heard.find((request) => request.url === '/stolen').body, [DRAFT, DRAFT_AGAIN, 'Borrador que', 'Otro borrador']);
  console.log(`the listener's page read the origin's storage (${Object.keys(read.local).length} local, ${Object.keys(read.session).length} session entries) and found the credential, which the browser would not export: ${read.credential.refused}`);

  // ---- Ana's own next start, at the address it prints ----------------------------------------------
  await again.close();
  a.backend = startBackend(a.dataDir);
  const last = await interfaceAddress(a.backend).catch((error) => fail(`the next start: ${error.message}`));
  // Opened in that tab, the address changes only its fragment there, which loads nothing: she loads it.
  await a.page.goto(last);
  await a.page.reload();
  await waitForSplashToLeave(a.page);
  await until(() => a.page.url() === page, STEP_TIMEOUT_MS, `the tab shows ${a.page.url()}, not ${page} once it took the start`);
  await draftIsBack(a.page, GROUP, DRAFT_AGAIN, 'at the next start, opened by hand after the listener had the tab,');
  console.log("her last draft is back in the composer at her program's next start");
  await a.page.screenshot({ path: join(artifacts, 'page-impostor-draft-back.png') });
});
