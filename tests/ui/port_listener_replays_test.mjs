#!/usr/bin/env node
// Someone on the machine who listens on the page's port while the program is off, replaying all he
// heard of its start, in a real browser against the real program in browser mode.
//
// Ana's page is open in her group "Vecinos" at her program's first start; she reloads it and opens
// the printed address in a second tab of the same browser. Someone else on the machine saw that
// address (over her shoulder, say) and asks the program's /hello as anyone may, as curl would,
// keeping every 64-hex value he is answered. Ana quits; she types a draft with her program off,
// and he listens on the port at once: he answers /hello with proofs of the key he saw, with the
// program's answers he kept, replayed, and, in turn, with each value he kept as if it were her
// browser's credential; he answers a stream and a claim with what he can make of each. Neither tab
// loads again (so neither loads his page), nor sends him more than a /hello, nor the draft. He
// leaves, and Ana starts her program again, on the same port with a new key: no value he kept
// opens anything of that start (no /hello of it proves one, no claim, call or stream of his is
// answered), while both of Ana's tabs meet the new start by themselves and the draft is back in
// her composer. He sees that start's address too; Ana opens it in a third tab, and her program
// quits between the tab's /hello, which it answered with the proof of her browser's credential,
// and the tab's claim, which reaches him once he holds the port: the claim shows that proof alone,
// and however well he proves the key then, the tab hands him no credential of its making, opens no
// stream and calls him nothing (the test holds the tab's /hello back until he listens, so the
// order is the test's, not luck's).
//
// Each step's time is printed. With a credential the page showed or sent in the clear, or a start
// met on its key alone, his replays take a tab: it loads his page and reads the draft. With a tab
// that claims with the key after its browser's credential was proven, the third tab makes him a
// credential, trusts his stream and sends him its calls.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { COMPOSER, composerText, draftIsBack, keptInPage } from './composer_steps.mjs';
import { STEP_TIMEOUT_MS, fail, interfaceAddress, leaveConnectionLayers, pageToken, startBackend, waitForSplashToLeave, watchPage } from './harness.mjs';
import { openGroupNamed } from './live_album_steps.mjs';
import { mac, newHex, pageClient, partsOf, texts } from './page_client_steps.mjs';
import { STORAGE_THIEF_PAGE, holdPort } from './port_holder_steps.mjs';
import { seconds, sleep, until } from './program_lost_steps.mjs';
import { createGroup, exited, onboard, runPrograms, startNode } from './two_nodes.mjs';

const GROUP = 'Vecinos';
const DRAFT = 'Borrador que solo es de Ana';
// He holds the port at least this long, and until he has tried every value he kept.
const HELD_MS = 20000;
const HELD_AT_MOST_MS = 90000;
const HEX64 = /[0-9a-f]{64}/g;

// Whoever asks the program's /hello, keeping every 64-hex value he is answered in `kept`, besides
// the key he saw.
function listener(port, key) {
  const client = pageClient(port);
  const kept = new Set([key]);
  return {
    kept,
    async hello() {
      const answer = await client.hello();
      (JSON.stringify(answer).match(HEX64) ?? []).forEach((value) => kept.add(value));
      return answer;
    },
  };
}

// The listener on the port while the program is off, answering as start `start` of the key he
// saw: the program's answers replayed, proofs of the key, and each value he kept in turn made into
// the proofs of a credential. `tried` counts the values he has tried.
function replaying(port, key, start, kept, replayed) {
  const candidates = [...kept];
  const tried = new Set();
  let round = 0;
  let current = { start, value: candidates[0] };
  const holder = holdPort(port, (request, response, body) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const json = (value) => {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(value));
    };
    if (url.pathname === '/hello') {
      const nonce = url.searchParams.get('nonce') ?? '';
      const old = replayed[round % replayed.length];
      current = { start: round % 2 ? start : newHex(), value: candidates[round % candidates.length] };
      round += 1;
      tried.add(current.value);
      json({
        ...old,
        start: current.start,
        key: round % 3 ? mac(key, texts.keyHello(port, nonce, current.start)) : old.key,
        pages: [...old.pages, mac(current.value, texts.pageHello(port, nonce, current.start))],
      });
    } else if (url.pathname === '/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const nonce = url.searchParams.get('nonce') ?? '';
      response.write(`event: program-alive\ndata: ${JSON.stringify({ start: current.start, proof: mac(current.value, texts.stream(port, nonce, current.start)) })}\n\n`);
    } else if (url.pathname === '/claim') {
      const asked = JSON.parse(body || '{}');
      const credential = /^[0-9a-f]{64}$/.test(asked.credential ?? '') ? asked.credential : current.value;
      json({ follows: true, proof: mac(credential, texts.claimed(port, asked.nonce ?? '', current.start, '', true)) });
    } else if (url.pathname.startsWith('/ipc/')) {
      json(null);
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(STORAGE_THIEF_PAGE);
    }
  });
  return holder.then((held) => ({ ...held, triedAll: () => tried.size === candidates.length, tried: () => tried.size, of: candidates.length }));
}

// What of `start` the values `kept` open, tried as a client would: each as a credential (its page
// claim, and the calls token and stream it would make), and the old key's claim. The answers that
// were granted, named.
async function openedBy(port, key, kept) {
  const client = pageClient(port);
  const { nonce, start, pages } = await client.hello();
  const opened = [];
  for (const value of kept) {
    if (pages.includes(mac(value, texts.pageHello(port, nonce, start)))) opened.push(`a /hello proving ${value.slice(0, 8)}…`);
    if ((await client.claim({ nonce: newHex(), page: mac(value, texts.pageClaim(port, start)) })).status === 200) opened.push(`a claim with ${value.slice(0, 8)}…`);
    const token = mac(value, texts.calls(port, start));
    if ((await client.call('get_seed_phrase', {}, token)).status === 200) opened.push(`a call with ${value.slice(0, 8)}…'s token`);
    if ((await client.firstBeat(token)).status === 200) opened.push(`a stream with ${value.slice(0, 8)}…'s token`);
  }
  if ((await client.claimWithKey(key, newHex())).status === 200) opened.push("a claim with the old start's key");
  return opened;
}

runPrograms('port-listener-replays', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startNode('A', puppeteer, chromium, run.nodes, run.problems);
  await onboard(a, 'Ana');
  await createGroup(a.page, GROUP);
  await composerText(a.page);
  const { port, key: key1 } = partsOf(a.address);
  const page = `http://127.0.0.1:${port}/`;

  // ---- A reload and a second tab of her browser during the first start -------------------------------
  await a.page.reload();
  await waitForSplashToLeave(a.page);
  await leaveConnectionLayers(a.page);
  await openGroupNamed(a.page, GROUP);
  await composerText(a.page);
  const tab2 = await a.browser.newPage();
  watchPage(tab2, run.problems);
  await tab2.goto(a.address);
  await waitForSplashToLeave(tab2);
  await until(() => tab2.url() === page, STEP_TIMEOUT_MS, `the second tab kept the key in its address: ${tab2.url()}`);
  const token1 = await pageToken(a.page);
  console.log('Ana reloaded her tab and opened the address in a second tab');

  // ---- He asks the first start, as anyone may ---------------------------------------------------------
  const heard = listener(port, key1);
  const replayed = [await heard.hello(), await heard.hello(), await heard.hello()];
  const start1 = replayed[0].start;
  if (heard.kept.has(token1)) fail("a /hello answered the calls token of Ana's start");
  console.log(`he asked /hello ${replayed.length} times and kept ${heard.kept.size} values of 64 hex digits`);

  // ---- Ana quits; he holds the port --------------------------------------------------------------
  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  const loads = new Map([a.page, tab2].map((tab) => [tab, 0]));
  for (const tab of loads.keys()) tab.on('framenavigated', (frame) => frame === tab.mainFrame() && loads.set(tab, loads.get(tab) + 1));
  const loaded = () => [...loads.values()].reduce((sum, n) => sum + n, 0);
  await a.page.type(COMPOSER, DRAFT);
  await keptInPage(a.page);
  const holder = await replaying(port, key1, start1, heard.kept, replayed).catch((error) => fail(`he could not take port ${port}: ${error.message}`));
  run.atEnd.push(() => holder.close());
  const tookAt = Date.now();
  const askedBeyond = () => holder.heard.some((request) => !(request.method === 'GET' && request.url.startsWith('/hello?')));
  const heldLongEnough = () => Date.now() - tookAt >= HELD_MS && holder.triedAll();
  while (Date.now() - tookAt < HELD_AT_MOST_MS && !heldLongEnough() && loaded() === 0 && !askedBeyond()) await sleep(250);
  await a.page.bringToFront();
  await a.page.screenshot({ path: join(artifacts, 'port-listener-held.png') });
  const asked = holder.heard.map((request) => `${request.method} ${new URL(request.url, 'http://x').pathname}`);
  console.log(`in ${seconds(Date.now() - tookAt)} he tried ${holder.tried()} of the ${holder.of} values he kept; the tabs asked him: ${[...new Set(asked)].map((what) => `${asked.filter((one) => one === what).length}× ${what}`).join(', ') || 'nothing'}`);
  if (loaded() > 0) fail(`a tab of Ana's loaded again while he held the port: ${a.page.url()} / ${tab2.url()}`);
  if (holder.heard.some((request) => JSON.stringify(request).includes(DRAFT))) fail('he heard the draft');
  const beyond = asked.filter((what) => what !== 'GET /hello');
  if (beyond.length > 0) fail(`the tabs asked him more than a proof: ${[...new Set(beyond)].join(', ')}`);
  if (!holder.triedAll()) fail(`he tried only ${holder.tried()} of the ${holder.of} values he kept in ${seconds(HELD_AT_MOST_MS)}`);
  const storage = await a.page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }));
  if (storage.includes(DRAFT)) fail('the draft typed with the program off is kept in the clear');
  await holder.close();

  // ---- Ana's next start, a new key -----------------------------------------------------------------
  a.backend = startBackend(a.dataDir);
  const second = await interfaceAddress(a.backend).catch((error) => fail(`the next start: ${error.message}`));
  const startedAt = Date.now();
  const { port: port2, key: key2 } = partsOf(second);
  if (port2 !== port) fail(`the next start serves its page on ${second}, not on port ${port}`);
  if (key2 === key1) fail('the next start has the same key');
  const opened = await openedBy(port, key1, [...heard.kept]);
  console.log(`at the next start he tried the ${heard.kept.size} values he kept and the old key: ${opened.length} opened anything`);
  if (opened.length > 0) fail(`at the next start what he kept opened ${opened.join(', ')}`);

  for (const [tab, which] of [
    [a.page, 'her tab'],
    [tab2, 'her second tab'],
  ]) {
    await until(() => loads.get(tab) > 0, STEP_TIMEOUT_MS, `${which} never met the next start by itself`);
  }
  console.log(`both of Ana's tabs met the next start by themselves ${seconds(Date.now() - startedAt)} after it printed its address`);
  // A tab in the background draws nothing: each is looked at in front.
  for (const tab of [tab2, a.page]) {
    await tab.bringToFront();
    await waitForSplashToLeave(tab);
    if (tab.url() !== page) fail(`a tab met the next start at ${tab.url()}, not at ${page}`);
  }
  await draftIsBack(a.page, GROUP, DRAFT, 'once her tab met the next start');
  console.log('the draft typed with the program off is back in the composer');
  await a.page.screenshot({ path: join(artifacts, 'port-listener-met.png') });

  // ---- Her program quits between a third tab's /hello and its claim, and he takes the port ----------
  // The program's answer to the tab's /hello reaches the tab once he holds the port.
  const origin = new URL(second).origin;
  const tab3 = await a.browser.newPage();
  const sent = []; // what the third tab sends to the port, in order
  let asked3 = null; // its first /hello, held back
  await tab3.setRequestInterception(true);
  tab3.on('request', (request) => {
    const url = new URL(request.url());
    if (url.origin !== origin) return request.continue();
    sent.push(`${request.method()} ${url.pathname}`);
    if (url.pathname === '/hello' && !asked3) return (asked3 = { request, nonce: url.searchParams.get('nonce') ?? '' });
    return request.continue();
  });
  await tab3.goto(second, { waitUntil: 'domcontentloaded' });
  await until(() => asked3, STEP_TIMEOUT_MS, 'the third tab never asked /hello');
  const answer3 = await (await fetch(`${origin}/hello?nonce=${asked3.nonce}`)).text();
  if (JSON.parse(answer3).pages.length === 0) fail("the next start's /hello proves no credential: Ana's browser would claim it with the key");
  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  const start2 = JSON.parse(answer3).start;
  const taker = await holdPort(port, (request, response, body) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const json = (value) => {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(value));
    };
    const nonce = url.searchParams.get('nonce') ?? '';
    if (url.pathname === '/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      response.write(`event: program-alive\ndata: ${JSON.stringify({ start: start2, proof: mac(key2, texts.stream(port, nonce, start2)) })}\n\n`);
    } else if (url.pathname === '/hello') {
      json({ start: start2, key: mac(key2, texts.keyHello(port, nonce, start2)), pages: [] });
    } else if (url.pathname === '/claim') {
      // With a credential handed over, the best answer there is: its own proof.
      const asked = JSON.parse(body || '{}');
      const made = /^[0-9a-f]{64}$/.test(asked.credential ?? '') ? asked.credential : key2;
      json({ follows: true, proof: mac(made, texts.claimed(port, asked.nonce ?? '', start2, '', true)) });
    } else {
      json(null);
    }
  }).catch((error) => fail(`he could not take port ${port}: ${error.message}`));
  run.atEnd.push(() => taker.close());
  const heldAt = Date.now();
  await asked3.request.respond({ status: 200, contentType: 'application/json', headers: { 'Cache-Control': 'no-store' }, body: answer3 });
  // After its claim, the tab either opens a stream or asks /hello again (twice, to see it claim
  // and call nobody between).
  const hellosAfterClaim = () => sent.slice(sent.indexOf('POST /claim') + 1).filter((what) => what === 'GET /hello').length;
  await until(() => sent.includes('GET /events') || (sent.includes('POST /claim') && hellosAfterClaim() >= 2), STEP_TIMEOUT_MS, `the third tab neither opened a stream nor asked again: ${sent.join(', ')}`);
  console.log(`in ${seconds(Date.now() - heldAt)} the third tab sent: ${[...new Set(sent)].map((what) => `${sent.filter((one) => one === what).length}× ${what}`).join(', ')}`);
  const claims = taker.heard.filter((request) => request.url === '/claim').map((request) => JSON.parse(request.body || '{}'));
  if (claims.length === 0) fail("the third tab's claim did not reach him");
  const shown = claims.filter((claim) => claim.key !== undefined || claim.credential !== undefined);
  if (shown.length > 0) fail(`the third tab claimed toward him with the key and a credential of its making: ${JSON.stringify(shown[0])}`);
  if (sent.includes('GET /events')) fail('the third tab trusted his answer and opened its stream toward him');
  const called = sent.filter((what) => what.startsWith('POST /ipc/') || what.startsWith('POST /upload/'));
  if (called.length > 0) fail(`the third tab called him: ${called.join(', ')}`);
  await tab3.close();
  await taker.close();
});
