#!/usr/bin/env node
// Someone who saw one start's printed address gets that start alone, in a real browser against the
// real program in browser mode.
//
// Ana's page is open in her group "Vecinos" at her program's first start; she reloads it and opens
// the address in a second tab of the same browser. Someone else on the machine saw the address (a
// browser's command line in /proc, a shared screen) and uses its key as curl would, with node's
// fetch: he asks /hello, opens an event stream, calls a command (good for that start) and tries to
// take the start, keeping every 64-hex value he is answered, as a secret he may use later. Ana
// quits; she types a draft with her program off, and he listens on the port at once: he answers
// /hello with proofs of the key he holds and, in turn, with every value he kept (as the secret of
// the account and as the start's ticket), replays the answers the program gave him, and answers a
// stream and a claim under the key. Neither tab loads again (so neither loads his page), nor sends
// him more than a /hello, nor the draft. He leaves, and Ana starts her program again, on the same
// port with a new key: with whatever he kept he unwraps no key from its /hello, and no call of his
// is answered (none reads the draft), with the old key, the old token or anything he unwrapped;
// while both of Ana's tabs meet the new start by themselves, at its new address, and the draft is
// back in her composer. He sees that address too; Ana opens it in a third tab, and her program
// quits between the tab's /hello, which it answered, and the tab's stream, which reaches him once
// he holds the port: its heartbeat proves the key, not the ticket her browser holds, so the tab
// drops it, claims nothing toward him and calls him no more (the test holds the tab's /hello back
// until he listens, so the order is the test's, not luck's).
//
// Each step's time is printed. With a secret that outlives the start on the stream opened with the
// key (as before), he answers /hello as her account and her tab loads his page; at the next start
// he unwraps its key and reads her draft. With a stream trusted on the key alone, the third tab
// claims the start toward him and sends him its calls.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { TICKETS_KEY } from '../../ui/src/lib/page_tickets.js';
import { COMPOSER, composerText, draftIsBack, keptInPage } from './composer_steps.mjs';
import { STEP_TIMEOUT_MS, fail, interfaceAddress, leaveConnectionLayers, startBackend, waitForSplashToLeave, watchPage } from './harness.mjs';
import { openGroupNamed } from './live_album_steps.mjs';
import { STORAGE_THIEF_PAGE, holdPort } from './port_holder_steps.mjs';
import { seconds, sleep, until } from './program_lost_steps.mjs';
import { createGroup, exited, onboard, runPrograms, startNode } from './two_nodes.mjs';

const GROUP = 'Vecinos';
const DRAFT = 'Borrador que solo es de Ana';
// He holds the port at least this long, and until he has tried every value he kept.
const HELD_MS = 20000;
const HELD_AT_MOST_MS = 90000;
const HEX64 = /[0-9a-f]{64}/g;

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const mac = (keyHex, text) => createHmac('sha256', Buffer.from(keyHex, 'hex')).update(text).digest('hex');
const line = (label, port, nonce, start) => [label, port, nonce, start].join('\n');
const xor = (aHex, bHex) => hex(Buffer.from(aHex, 'hex').map((byte, i) => byte ^ Buffer.from(bHex, 'hex')[i]));
const keyOf = (address) => new URLSearchParams(new URL(address).hash.slice(1)).get('key');

// A plain HTTP client holding a printed key, as curl would: every 64-hex value it is answered is
// kept in `kept`, besides the key itself.
function seenKeyClient(port, key) {
  const base = `http://127.0.0.1:${port}`;
  const kept = new Set([key]);
  const keep = (text) => (String(text).match(HEX64) ?? []).forEach((value) => kept.add(value));
  return {
    kept,
    async hello(nonce = hex(randomBytes(32))) {
      const text = await (await fetch(`${base}/hello?nonce=${nonce}`)).text();
      keep(text);
      return { nonce, ...JSON.parse(text) };
    },
    // The stream's first heartbeat (its text), or its refusal's status.
    async firstBeat(credential) {
      const response = await fetch(`${base}/events?key=${credential}&nonce=${hex(randomBytes(32))}`, { signal: AbortSignal.timeout(STEP_TIMEOUT_MS) });
      if (!response.ok) return { status: response.status, beat: '' };
      const reader = response.body.getReader();
      let text = '';
      while (!/event: program-alive\ndata: [^\n]*\n\n/.test(text)) {
        const { value, done } = await reader.read();
        if (done) break;
        text += Buffer.from(value).toString('utf8');
      }
      await reader.cancel();
      const beat = /event: program-alive\ndata: ([^\n]*)\n/.exec(text)?.[1] ?? '';
      keep(beat);
      return { status: response.status, beat };
    },
    async call(credential, name, args = {}) {
      const response = await fetch(`${base}/ipc/${name}`, { method: 'POST', headers: { 'X-Corvetail-Key': credential, 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
      return { status: response.status, text: await response.text() };
    },
    async claim(credential) {
      const response = await fetch(`${base}/claim`, { method: 'POST', headers: { 'X-Corvetail-Key': credential, 'Content-Type': 'application/json' }, body: JSON.stringify({ nonce: hex(randomBytes(32)) }) });
      const text = await response.text();
      keep(text);
      return { status: response.status, text };
    },
  };
}

// The client on the port while the program is off, answering as start `start` of the key it holds,
// with each value it kept in turn as the account's handover secret and as the start's ticket, and
// the program's own answers replayed. `tried` counts the values it has tried.
function standIn(port, key, start, kept, replayed) {
  const candidates = [...kept];
  const tried = new Set();
  let round = 0;
  let lastStart = start;
  const made = () => hex(randomBytes(32));
  const holder = holdPort(port, (request, response, body) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const json = (value) => {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(value));
    };
    if (url.pathname === '/hello') {
      const nonce = url.searchParams.get('nonce') ?? '';
      const secret = candidates[round % candidates.length];
      const old = replayed[round % replayed.length];
      lastStart = round % 2 ? start : made();
      round += 1;
      tried.add(secret);
      const at = (label) => line(label, port, nonce, lastStart);
      json({
        ...old,
        start: lastStart,
        proof: mac(key, at('corvetail hello')),
        ticket_proof: round % 3 ? mac(secret, at('corvetail ticket')) : old.ticket_proof,
        account: mac(secret, at('corvetail account')),
        key: xor(made(), mac(secret, at('corvetail key'))),
        ticket: xor(made(), mac(secret, at('corvetail ticket pad'))),
      });
    } else if (url.pathname === '/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const nonce = url.searchParams.get('nonce') ?? '';
      response.write(`event: program-alive\ndata: ${JSON.stringify({ start: lastStart, proof: mac(key, line('corvetail stream', port, nonce, lastStart)) })}\n\n`);
    } else if (url.pathname === '/claim') {
      const nonce = JSON.parse(body || '{}').nonce ?? '';
      const values = { secret: made(), handover: made(), ticket: made() };
      json({ ...values, proof: mac(key, [line('corvetail claimed', port, nonce, lastStart), values.secret, values.handover, values.ticket].join('\n')) });
    } else if (url.pathname.startsWith('/ipc/')) {
      json(null);
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(STORAGE_THIEF_PAGE);
    }
  });
  return holder.then((held) => ({ ...held, triedAll: () => tried.size === candidates.length, tried: () => tried.size, of: candidates.length }));
}

runPrograms('seen-key-one-start', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startNode('A', puppeteer, chromium, run.nodes, run.problems);
  await onboard(a, 'Ana');
  await createGroup(a.page, GROUP);
  await composerText(a.page);
  const first = a.page.url();
  const port = new URL(first).port;
  const key1 = keyOf(first);
  const tookStart = (page, who) =>
    page.waitForFunction((name) => localStorage.getItem(name) !== null, { timeout: STEP_TIMEOUT_MS }, TICKETS_KEY).catch(() => fail(`${who} never took the start`));
  await tookStart(a.page, "Ana's tab");

  // ---- A reload and a second tab of her browser during the first start -------------------------------
  await a.page.reload();
  await waitForSplashToLeave(a.page);
  await leaveConnectionLayers(a.page);
  await openGroupNamed(a.page, GROUP);
  await composerText(a.page);
  const tab2 = await a.browser.newPage();
  watchPage(tab2, run.problems);
  await tab2.goto(first);
  await waitForSplashToLeave(tab2);
  console.log('Ana reloaded her tab and opened the address in a second tab');

  // ---- Someone with the first start's key, as curl would ---------------------------------------------
  const client = seenKeyClient(port, key1);
  const replayed = [await client.hello(), await client.hello(), await client.hello()];
  const start1 = replayed[0].start;
  const token1 = mac(key1, ['corvetail calls', port, start1].join('\n'));
  const stream = await client.firstBeat(key1);
  if (stream.status !== 200) fail(`a stream opened with the printed key was refused (${stream.status}) during its own start`);
  const listed = await client.call(key1, 'list_groups');
  if (listed.status !== 200) fail(`a call with the printed key was refused (${listed.status}) during its own start`);
  const groupId = JSON.parse(listed.text).find((group) => group.name === GROUP)?.id;
  if (!groupId) fail(`the client's list of groups has no "${GROUP}": ${listed.text.slice(0, 200)}`);
  const claims = [await client.claim(key1), await client.claim(token1)];
  console.log(`with the printed key the client opened a stream (first heartbeat ${stream.beat}), called list_groups (200), and claimed the start: ${claims.map((c) => c.status).join(', ')}`);
  if (claims.some((claim) => claim.status === 200)) fail(`the client took a start Ana's tab had taken: ${claims.find((c) => c.status === 200).text}`);
  console.log(`he kept ${client.kept.size} values of 64 hex digits`);

  // ---- Ana quits; he holds the port --------------------------------------------------------------
  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  let loads = 0;
  for (const tab of [a.page, tab2]) tab.on('framenavigated', (frame) => frame === tab.mainFrame() && (loads += 1));
  await a.page.type(COMPOSER, DRAFT);
  await keptInPage(a.page);
  const holder = await standIn(port, key1, start1, client.kept, replayed).catch((error) => fail(`the client could not take port ${port}: ${error.message}`));
  run.atEnd.push(() => holder.close());
  const tookAt = Date.now();
  const askedBeyond = () => holder.heard.some((request) => !(request.method === 'GET' && request.url.startsWith('/hello?')));
  const heldLongEnough = () => Date.now() - tookAt >= HELD_MS && holder.triedAll();
  while (Date.now() - tookAt < HELD_AT_MOST_MS && !heldLongEnough() && loads === 0 && !askedBeyond()) await sleep(250);
  await a.page.screenshot({ path: join(artifacts, 'seen-key-held.png') });
  const asked = holder.heard.map((request) => `${request.method} ${new URL(request.url, 'http://x').pathname}`);
  console.log(`in ${seconds(Date.now() - tookAt)} he tried ${holder.tried()} of the ${holder.of} values he kept; the tabs asked him: ${[...new Set(asked)].map((what) => `${asked.filter((one) => one === what).length}× ${what}`).join(', ') || 'nothing'}`);
  if (loads > 0) fail(`a tab of Ana's loaded again while he held the port: ${a.page.url()} / ${tab2.url()}`);
  if (holder.heard.some((request) => JSON.stringify(request).includes(DRAFT))) fail('he heard the draft');
  const beyond = asked.filter((what) => what !== 'GET /hello');
  if (beyond.length > 0) fail(`the tabs asked him more than a proof: ${[...new Set(beyond)].join(', ')}`);
  if (!holder.triedAll()) fail(`he tried only ${holder.tried()} of the ${holder.of} values he kept in ${seconds(HELD_AT_MOST_MS)}`);
  const storage = await a.page.evaluate(() => JSON.stringify({ ...localStorage }));
  if (storage.includes(DRAFT)) fail('the draft typed with the program off is kept in the clear');
  await holder.close();

  // ---- Ana's next start, a new key -----------------------------------------------------------------
  a.backend = startBackend(a.dataDir);
  const second = await interfaceAddress(a.backend).catch((error) => fail(`the next start: ${error.message}`));
  const startedAt = Date.now();
  if (new URL(second).port !== port) fail(`the next start serves its page on ${second}, not on port ${port}`);
  const key2 = keyOf(second);
  if (key2 === key1) fail('the next start has the same key');
  const hello2 = await client.hello();
  const at = (label) => line(label, port, hello2.nonce, hello2.start);
  const unwrapped = typeof hello2.key === 'string' ? [...client.kept].map((secret) => xor(hello2.key, mac(secret, at('corvetail key')))) : [];
  if (unwrapped.includes(key2)) fail("with what he kept the client unwrapped the next start's key from its /hello");
  const credentials = [key1, token1, ...unwrapped];
  const answered = [];
  for (const credential of credentials) {
    const drafted = await client.call(credential, 'get_composer_draft', { groupId });
    if (drafted.status === 200) answered.push(drafted.text);
    if ((await client.claim(credential)).status === 200) answered.push('a claim');
    if ((await client.firstBeat(credential)).status === 200) answered.push('a stream');
  }
  console.log(`at the next start he tried ${credentials.length} credentials (the old key, its token, ${unwrapped.length} unwrapped): ${answered.length} answered`);
  if (answered.length > 0) fail(`the next start answered him: ${answered.join(' | ').slice(0, 300)}`);

  for (const [tab, which] of [
    [a.page, 'her tab'],
    [tab2, 'her second tab'],
  ]) {
    await until(() => tab.url() === second, STEP_TIMEOUT_MS, `${which} never met the next start by itself (it is at ${tab.url()})`);
  }
  console.log(`both of Ana's tabs met the next start by themselves ${seconds(Date.now() - startedAt)} after it printed its address`);
  // A tab in the background draws nothing: each is looked at in front.
  for (const tab of [tab2, a.page]) {
    await tab.bringToFront();
    await waitForSplashToLeave(tab);
  }
  await draftIsBack(a.page, GROUP, DRAFT, 'once her tab met the next start');
  console.log('the draft typed with the program off is back in the composer');
  await a.page.screenshot({ path: join(artifacts, 'seen-key-met.png') });

  // ---- Her program quits between a third tab's /hello and its stream, and he takes the port ---------
  // The program's answer to the tab's /hello reaches the tab once he holds the port.
  const idOf2 = createHash('sha256').update(Buffer.from(key2, 'hex')).digest('hex');
  const ticketHeld = await a.page.evaluate((name, id) => JSON.parse(localStorage.getItem(name) ?? '[]').some((entry) => entry.key === id), TICKETS_KEY, idOf2);
  if (!ticketHeld) fail("Ana's browser holds no ticket of the second start");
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
  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  const start2 = hello2.start;
  const taker = await holdPort(port, (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const nonce = url.searchParams.get('nonce') ?? '';
      response.write(`event: program-alive\ndata: ${JSON.stringify({ start: start2, proof: mac(key2, line('corvetail stream', port, nonce, start2)) })}\n\n`);
    } else if (url.pathname === '/hello') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ start: start2, proof: mac(key2, line('corvetail hello', port, url.searchParams.get('nonce') ?? '', start2)) }));
    } else {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end('null');
    }
  }).catch((error) => fail(`the client could not take port ${port}: ${error.message}`));
  run.atEnd.push(() => taker.close());
  const heldAt = Date.now();
  await asked3.request.respond({ status: 200, contentType: 'application/json', headers: { 'Cache-Control': 'no-store' }, body: answer3 });
  // After the stream, the tab either claims the start or asks /hello again (twice, to see it call
  // nobody between).
  const hellosAfterStream = () => sent.slice(sent.indexOf('GET /events') + 1).filter((what) => what === 'GET /hello').length;
  await until(() => sent.includes('POST /claim') || (sent.includes('GET /events') && hellosAfterStream() >= 2), STEP_TIMEOUT_MS, `the third tab neither claimed nor asked again: ${sent.join(', ')}`);
  const streamReachedHim = taker.heard.some((request) => request.url.startsWith('/events?'));
  const afterDrop = sent.slice(sent.indexOf('GET /hello', sent.indexOf('GET /events')) + 1);
  console.log(`in ${seconds(Date.now() - heldAt)} the third tab sent: ${[...new Set(sent)].map((what) => `${sent.filter((one) => one === what).length}× ${what}`).join(', ')}`);
  if (!streamReachedHim) fail("the third tab's stream did not reach him");
  if (sent.includes('POST /claim')) fail('the third tab trusted his stream and claimed the start toward him');
  const calledAfter = afterDrop.filter((what) => what.startsWith('POST /ipc/'));
  if (calledAfter.length > 0) fail(`the third tab went on calling him once it had asked /hello again: ${calledAfter.join(', ')}`);
  await tab3.close();
  await taker.close();
});
