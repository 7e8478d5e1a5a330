// Steps of the tests that walk who the page's port answers (app/shell/browser/page_trust.hpp): a
// browser of its own for each person or stranger, the printed file opened as a person opens it, the
// page's own words (why its address cannot call, that it lost its program) as they come and go, the
// claims it makes, and what a stranger on the machine could read of the key.
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, addressInPageFile, fail, interfaceFile, startBackend, waitForSplashToLeave, watchPage } from './harness.mjs';
import { mac, partsOf, texts } from './page_client_steps.mjs';

/** Where the page says its address cannot call its program, and the strip that says it lost it. */
export const TROUBLE = '[data-address-trouble]';
export const LOST = '[data-program-lost]';

/**
 * A program started on `node.dataDir` (a fresh one when none), `node` then holding what it printed:
 * `fileUrl` (the forwarding file), and what the file holds, `address`, `port` and `key`. `place`:
 * startBackend's options (`env`, `ownSession`). A new node joins `nodes`, whose programs the run stops.
 */
export async function startPrinting(node, nodes, place = {}) {
  node.dataDir ??= mkdtempSync(join(tmpdir(), `corvetail-trust-${node.label}-`));
  node.place = place;
  node.backend = startBackend(node.dataDir, place);
  if (!nodes.includes(node)) nodes.push(node);
  node.fileUrl = await interfaceFile(node.backend).catch((error) => fail(`${node.label}: ${error.message}`));
  node.address = addressInPageFile(node.fileUrl);
  Object.assign(node, partsOf(node.address));
  return node;
}

/** A Chromium of its own, with a profile of its own (puppeteer makes a fresh one at each launch). */
export function launchBrowser(puppeteer, chromium, args = []) {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--window-size=1100,700', ...args],
    defaultViewport: { width: 1100, height: 700 },
  });
}

/** A new tab of `browser`, its problems joining `problems`. */
export async function newTab(browser, problems) {
  const page = await browser.newPage();
  watchPage(page, problems);
  return page;
}

/**
 * Opens the forwarding file `fileUrl` in `page`, as a person opens the file the program names: the
 * file sends the browser on to the page. Answers once the page there is past its splash, with the
 * milliseconds that took.
 */
export async function openPrintedFile(page, fileUrl) {
  const since = Date.now();
  await page.goto(fileUrl, { waitUntil: 'domcontentloaded' });
  await landed(page, fileUrl);
  return Date.now() - since;
}

/** Waits until `page`, given the file `fileUrl`, has left it for the page at 127.0.0.1, past the splash. */
export async function landed(page, fileUrl) {
  await page
    .waitForFunction(() => location.protocol === 'http:' && location.hostname === '127.0.0.1' && document.readyState === 'complete', { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail(`${fileUrl} never led the browser to the page (it is at ${page.url()})`));
  await waitForSplashToLeave(page);
}

/** What `page` says now: why its address cannot call (and its words), the strip's words, and whether a screen shows. */
export function wordsOf(page) {
  return page.evaluate(
    (trouble, lost) => ({
      why: document.querySelector(trouble)?.dataset.addressTrouble ?? null,
      trouble: document.querySelector(trouble)?.innerText.trim() ?? '',
      lost: document.querySelector(lost)?.textContent.trim() ?? '',
      screen: Boolean(document.querySelector('[data-screen], [data-layer=onboarding]')),
    }),
    TROUBLE,
    LOST,
  );
}

/** Waits until `page` says `why` of its address, at most `within` ms; answers its words, or fails saying `who`. */
export async function saysTrouble(page, why, who, within = STEP_TIMEOUT_MS) {
  await page
    .waitForFunction((selector, why) => document.querySelector(selector)?.dataset.addressTrouble === why, { timeout: within }, TROUBLE, why)
    .catch(async () => fail(`${who} never said "${why}" of its address: it shows ${JSON.stringify(await wordsOf(page).catch(() => null))}`));
  return (await wordsOf(page)).trouble;
}

/** Waits until `page`'s strip says it lost its program, at most `within` ms; answers its words, or fails saying `who`. */
export async function saysLost(page, who, within) {
  await page
    .waitForFunction((selector) => document.querySelector(selector), { timeout: within }, LOST)
    .catch(async () => fail(`${who} never said it lost its program: it shows ${JSON.stringify(await wordsOf(page).catch(() => null))}`));
  return (await wordsOf(page)).lost;
}

/**
 * Every text `page` shows in its strip or in place of its screens, from now on and across its own
 * reloads, each once, in the order first shown: a word shown for a moment between two readings is
 * caught too.
 */
export async function wordsShown(page) {
  const seen = [];
  await page.exposeFunction('__trustWordShown', (text) => !seen.includes(text) && seen.push(text));
  const watch = (selectors) => {
    const look = () => {
      for (const element of document.querySelectorAll(selectors)) {
        const text = element.innerText?.trim() || element.textContent.trim();
        if (text) window.__trustWordShown(text);
      }
    };
    new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
    look();
  };
  const selectors = `${LOST}, ${TROUBLE}`;
  await page.evaluateOnNewDocument(watch, selectors);
  await page.evaluate(watch, selectors);
  return seen;
}

/** The status of every claim `page` makes of its program's start, in order, and whether one is still out. */
export function claimsOf(page) {
  const claims = { statuses: [], out: 0 };
  const isClaim = (request) => request.method() === 'POST' && new URL(request.url()).pathname === '/claim';
  page.on('request', (request) => isClaim(request) && (claims.out += 1));
  page.on('requestfinished', (request) => {
    if (!isClaim(request)) return;
    claims.out -= 1;
    claims.statuses.push(request.response()?.status() ?? 0);
  });
  page.on('requestfailed', (request) => {
    if (!isClaim(request)) return;
    claims.out -= 1;
    claims.statuses.push(`cut (${request.failure()?.errorText ?? '?'})`);
  });
  return claims;
}

/** Each process on the machine whose command line holds `secret`: "<pid> <command line>". */
export function commandLinesHolding(secret) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let line;
    try {
      line = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    } catch {
      continue; // gone meanwhile
    }
    if (line.includes(secret)) found.push(`${pid} ${line.slice(0, 200)}`);
  }
  return found;
}

/** A request of a stranger on the machine, as curl would make it: {status, text}. */
export async function rawRequest(port, path, { method = 'GET', headers = {}, body } = {}) {
  const response = await fetch(`http://127.0.0.1:${port}${path}`, { method, headers, body, signal: AbortSignal.timeout(STEP_TIMEOUT_MS) });
  const text = path.startsWith('/events') && response.ok ? '(a stream)' : await response.text();
  if (path.startsWith('/events') && response.ok) await response.body.cancel();
  return { status: response.status, text };
}

/**
 * The event stream a client opens with `token` on `port`, read as it comes: `names` lists the
 * events heard, in order; `heard(name, within)` waits for one (failing after `within` ms);
 * `close()` ends it. Fails when the stream is refused.
 */
export async function clientStream(port, token, nonce) {
  const stop = new AbortController();
  const response = await fetch(`http://127.0.0.1:${port}/events?token=${token}&nonce=${nonce}`, { signal: stop.signal });
  if (!response.ok) fail(`the client's stream was refused (${response.status})`);
  const names = [];
  let text = '';
  (async () => {
    const decoder = new TextDecoder();
    for await (const chunk of response.body) {
      text += decoder.decode(chunk, { stream: true });
      const frames = text.split('\n\n');
      text = frames.pop();
      for (const frame of frames) {
        const name = /^event: (.*)$/m.exec(frame)?.[1];
        if (name) names.push(name);
      }
    }
  })().catch(() => {});
  return {
    names,
    async heard(name, within) {
      const since = Date.now();
      while (!names.includes(name)) {
        if (Date.now() - since > within) fail(`the client's stream never heard "${name}" within ${within} ms (heard: ${names.join(', ')})`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return Date.now() - since;
    },
    close: () => stop.abort(),
  };
}

/**
 * Everything `client` (a pageClient of `port` that took or tried to take an earlier start) tries at
 * the start running now: whether its /hello proves his credential, a claim with it and one with
 * `key` (an earlier start's, when given), and with the token he held and the one he would make for
 * this start, the recovery phrase, the groups, `groupId`'s draft (when given) and the stream. Answers
 * each try as "<what>: <status>", and those answered (200, or a /hello proving him) apart.
 */
export async function triesAtThisStart(client, port, { key = null, groupId = null } = {}) {
  const tries = [];
  const hello = await client.hello();
  const proven = (hello.pages ?? []).includes(mac(client.credential, texts.pageHello(port, hello.nonce, hello.start)));
  tries.push({ what: '/hello proving his credential', status: proven ? 200 : 'no' });
  const held = client.token;
  tries.push({ what: 'a claim with his credential', status: (await client.claimWithCredential()).status });
  if (key) tries.push({ what: "a claim with the earlier start's key", status: (await client.claimWithKey(key)).status });
  const tokens = [
    ['the token he held', held],
    ['the token of his credential for this start', mac(client.credential, texts.calls(port, hello.start))],
  ].filter(([, token]) => token);
  const calls = [['get_seed_phrase', {}], ['list_groups', {}], ...(groupId ? [['get_composer_draft', { groupId }]] : [])];
  for (const [which, token] of tokens) {
    for (const [name, args] of calls) tries.push({ what: `${name} with ${which}`, status: (await client.call(name, args, token)).status });
    tries.push({ what: `the stream with ${which}`, status: (await client.firstBeat(token)).status });
  }
  const said = tries.map((one) => `${one.what}: ${one.status}`);
  return { said, answered: said.filter((_, i) => tries[i].status === 200) };
}

/**
 * Waits until `holds()` is true, at most `within` ms; answers the time it took, or fails with what
 * `what()` answers then (the page as it is at the end of the wait, not at its start).
 */
export async function waitUntil(holds, within, what) {
  const since = Date.now();
  while (!(await holds())) {
    if (Date.now() - since > within) fail(await what());
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return Date.now() - since;
}
