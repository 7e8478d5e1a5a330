// What the interface's browser tests share: starting a node (or the stand-in backend) and reading
// the address it prints, Chromium through puppeteer-core, watching a page for policy violations
// and errors, waiting for the page's own reloads, and walking the first start.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const STEP_TIMEOUT_MS = 20000;
const HOLD_MS = 1500;
// The program prints the forwarding file that opens its page, never the page's key itself; the
// file holds the keyed address (app/shell/browser/page_file.hpp).
const INTERFACE_LINE = /^Interfaz: (.*)$/;
const FILE_URL = /^file:\/\/\/\S+$/;
const KEYED_ADDRESS = /http:\/\/127\.0\.0\.1:\d+\/#key=[0-9a-f]{64}/;

export function fail(reason) {
  console.error(`FAIL: ${reason}`);
  process.exitCode = 1;
  throw new Error(reason);
}

export function loadPuppeteer() {
  const require = createRequire(fileURLToPath(new URL('../../ui/package.json', import.meta.url)));
  try {
    return require('puppeteer-core');
  } catch {
    return fail('puppeteer-core is missing from ui/node_modules: run scripts/install-deps');
  }
}

// The browser the tests drive; fails naming the packages when it is missing.
export function chromiumPath() {
  const chromium = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';
  if (!existsSync(chromium)) fail(`no Chromium at ${chromium}: run scripts/install-deps (Debian packages chromium and chromium-driver)`);
  return chromium;
}

// The folder the screenshots go to, made when missing.
export function artifactsFolder() {
  const artifacts = process.env.CORVETAIL_UI_ARTIFACTS ?? join(tmpdir(), 'corvetail-ui-artifacts');
  mkdirSync(artifacts, { recursive: true });
  return artifacts;
}

// The stand-in backend serving the built interface in `dist`; it prints its address as the program does.
export function startStandIn(dist) {
  const mock = fileURLToPath(new URL('./mock_backend.mjs', import.meta.url));
  return spawn(process.execPath, [mock, '--dist', dist], { stdio: ['ignore', 'pipe', 'inherit'] });
}

// `within`: the command that runs the program somewhere else (a network namespace), `env`:
// variables added to the program's environment, `args`: arguments after the usual ones (an
// invitation file, a link), and `ownSession`: the program in a session of its own, for a test
// that stops it. The runner gives each test a session whose process group has no
// parent outside it, and the system hangs up on a stopped member of such a group as soon as any
// other member ends: the program would die of its freeze for the test's own reasons.
export function startBackend(dataDir, { within = [], env = {}, args: more = [], ownSession = false } = {}) {
  const bin = process.env.CORVETAIL_BIN;
  if (bin) {
    const [command, ...args] = [...within, bin, '--browser', '--data-dir', dataDir, '--ui-port', '0', ...more];
    return spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env }, detached: ownSession });
  }
  const dist = process.env.CORVETAIL_UI_DIST;
  if (!dist || !existsSync(join(dist, 'index.html'))) fail(`no built interface at CORVETAIL_UI_DIST=${dist}: build first`);
  return startStandIn(dist);
}

// The keyed address in the forwarding file a program's "Interfaz: file://…" line names, as whoever
// needs it (a tunnel) reads it: the file is the user's own.
export function addressInPageFile(fileUrl) {
  const text = readFileSync(fileURLToPath(fileUrl), 'utf8');
  const address = KEYED_ADDRESS.exec(text)?.[0];
  if (!address) fail(`the forwarding file ${fileUrl} holds no keyed address: ${text.slice(0, 200)}`);
  return address;
}

// The keyed address of the page a program started (or the stand-in backend) prints the file of:
// what a person's browser reaches once it opened that file.
export async function interfaceAddress(child) {
  return addressInPageFile(await interfaceFile(child));
}

// What follows "Interfaz: " in the next such line the program prints, whatever it names.
export function printedInterface(child) {
  return new Promise((resolve, reject) => {
    let pending = '';
    const timer = setTimeout(() => reject(new Error('no "Interfaz: ..." line within 30 s')), 30000);
    child.on('exit', (code) => reject(new Error(`the backend ended (exit ${code}) before printing its address`)));
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        process.stdout.write(`backend: ${line}\n`);
        const match = INTERFACE_LINE.exec(line.trim());
        if (match) {
          clearTimeout(timer);
          resolve(match[1]);
        }
      }
    });
  });
}

// The "file://…" URL of the next "Interfaz: …" line the program prints.
export async function interfaceFile(child) {
  const named = await printedInterface(child);
  if (!FILE_URL.test(named)) throw new Error(`the "Interfaz:" line names no forwarding file: "${named}"`);
  return named;
}

// Every problem the page reports: policy violations and uncaught errors.
export function watchPage(page, problems) {
  page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__policyViolations = [...(window.__policyViolations ?? []), `${event.violatedDirective} ${event.blockedURI}`];
    });
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
}

// The page reloads itself at times: in a browser, once the program it asked to restart answers
// again, it reloads to meet the new start. A reading of the page that such a reload cuts short is
// taken again from the new document once it has loaded (within STEP_TIMEOUT_MS); only readings go
// through here, as the evaluation may run twice.
const CUT_BY_NAVIGATION = /Execution context was destroyed|Cannot find context with specified id/;

export async function evaluateSettled(page, reading, ...args) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  for (;;) {
    try {
      return await page.evaluate(reading, ...args);
    } catch (error) {
      if (!CUT_BY_NAVIGATION.test(String(error?.message)) || Date.now() > deadline) throw error;
      await page.waitForFunction(() => document.readyState === 'complete', { timeout: Math.max(deadline - Date.now(), 1) }).catch(() => {});
    }
  }
}

// Runs `action`, after which the page reloads itself (the program restarts, say), and waits for
// that reload and for the splash to leave the new document, `within` ms at most; fails saying
// `what` (or what the function `what` answers, read from the page then). The wait starts before
// the action, so a reload that comes at once is not missed.
export async function reloadsAfter(page, action, what, within = STEP_TIMEOUT_MS) {
  const reloaded = page.waitForNavigation({ timeout: within }).then(
    () => true,
    () => false,
  );
  await action();
  if (!(await reloaded)) fail(typeof what === 'function' ? await what() : what);
  await waitForSplashToLeave(page);
}

// Opens the address a program printed in `page`'s tab, as a person does, and waits for the page
// it loads to be past the splash. A program started again serves its page where it did, with a
// new key. A tab that took an earlier start there holds no key in its address any more, and meets
// the new start by itself when that start follows its browser: it loads again, and the person
// opens nothing (STEP_TIMEOUT_MS at most; after that she opens the address). Otherwise the address
// is opened in the tab: when it differs from the tab's only in the fragment, which loads nothing,
// the page loads again by itself to take the key. The old document is told apart by a mark. A
// page still at that very address (not past its claim yet) stays.
export async function openAddress(page, address) {
  await page.evaluate(() => (window.__leftBehind = true)).catch(() => {});
  const loadedAgain = (within) =>
    page.waitForFunction(() => !window.__leftBehind && document.readyState === 'complete', { timeout: within }).then(
      () => true,
      () => false,
    );
  if (page.url() === address) {
    await waitForSplashToLeave(page);
    return;
  }
  const at = new URL(page.url());
  if (at.origin === new URL(address).origin && !at.hash.includes('key=') && (await loadedAgain(STEP_TIMEOUT_MS))) {
    await waitForSplashToLeave(page);
    return;
  }
  await page.goto(address);
  if (!(await loadedAgain(STEP_TIMEOUT_MS))) fail(`the page never loaded ${address}`);
  await waitForSplashToLeave(page);
}

export async function policyViolations(page) {
  return evaluateSettled(page, () => window.__policyViolations ?? []);
}

export const byText = (text) => `::-p-text(${text})`;

export async function click(page, text) {
  const button = await page.waitForSelector(`button${byText(text)}`, { timeout: STEP_TIMEOUT_MS });
  await button.click();
}

// Holds the button `selector` pressed `ms` milliseconds, as a person confirms by holding it.
export async function holdButton(page, selector, ms, what) {
  const button = await page.waitForSelector(selector, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(what));
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await new Promise((resolve) => setTimeout(resolve, ms));
  await page.mouse.up();
}

export async function waitForText(page, text) {
  await page.waitForSelector(byText(text), { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`"${text}" never appeared`));
}

// The splash covers the page until the application is ready; clicks before then hit the splash.
export async function waitForSplashToLeave(page) {
  await page.waitForFunction(() => !document.getElementById('boot'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the splash never left'));
}

// The first start up to the connection overlay, which the frame shows once the name is given;
// answers the 12 words of the recovery phrase shown.
export async function walkToConnectionOverlay(page, name = 'Ana') {
  await waitForSplashToLeave(page);
  await waitForText(page, 'Bienvenido a');
  await click(page, 'Crear Usuario Nuevo');
  await page.waitForSelector('[data-layer=onboarding] ol li', { timeout: STEP_TIMEOUT_MS });
  const words = await page.$$eval('[data-layer=onboarding] ol li', (items) => items.map((item) => item.textContent.trim()));
  if (words.length !== 12 || words.some((word) => !/^\p{L}+$/u.test(word))) fail(`expected the 12 words, saw ${JSON.stringify(words)}`);

  // Letting go early must not acknowledge.
  const hold = await page.waitForSelector('button.hold');
  const box = await hold.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await new Promise((resolve) => setTimeout(resolve, HOLD_MS / 3));
  await page.mouse.up();
  await new Promise((resolve) => setTimeout(resolve, HOLD_MS));
  if (!(await page.$('[data-layer=onboarding] [data-stage=phrase]'))) fail('a short press acknowledged the phrase');

  await page.mouse.down();
  await new Promise((resolve) => setTimeout(resolve, HOLD_MS + 400));
  await page.mouse.up();
  await waitForText(page, 'Tu nombre de usuario');
  await page.type('input[placeholder="Escribe tu nombre..."]', `  ${name}  `);
  await click(page, 'Continuar');

  await waitForText(page, 'Accediendo a la Red');
  return words.join(' ');
}

// The overlay and then the local-mode card, each left by its button; either closes by itself
// once someone is connected (a peer on the LAN counts), so a layer may be gone before its click.
export async function leaveConnectionLayers(page) {
  const buttons = { 'connection-overlay': 'Usar en modo local', 'local-mode': 'Entendido, continuar' };
  for (;;) {
    const layer = await page.$eval('[data-layer=connection-overlay], [data-layer=local-mode]', (element) => element.dataset.layer).catch(() => null);
    if (layer === null) return;
    await page.click(`[data-layer=${layer}] button${byText(buttons[layer])}`).catch(() => {});
    await page
      .waitForFunction((shown) => !document.querySelector(`[data-layer=${shown}]`), { timeout: STEP_TIMEOUT_MS }, layer)
      .catch(() => fail(`the ${layer} layer never closed`));
  }
}

export async function walkOnboarding(page, name = 'Ana') {
  const phrase = await walkToConnectionOverlay(page, name);
  await leaveConnectionLayers(page);
  return phrase;
}

// The token calls show for the start now running, as `page` makes it: with its browser's credential
// (ui/src/lib/page_credential.js, key_store.js), read from the page's own storage, over the start's
// id its /hello answers. A page whose claim is still out holds none yet: it is read again until
// it does, STEP_TIMEOUT_MS at most, and then throws. The token opens calls and uploads of that
// start to whoever shows it, a node-side client of the test as well as the page.
export function pageToken(page) {
  return page.evaluate(async (within) => {
    const read = () =>
      new Promise((resolve, reject) => {
        const opened = indexedDB.open('corvetail', 1);
        opened.onerror = () => reject(opened.error);
        opened.onupgradeneeded = () => opened.result.createObjectStore('keys');
        opened.onsuccess = () => {
          const database = opened.result;
          const asked = database.transaction('keys').objectStore('keys').get('page-credential');
          asked.onsuccess = () => resolve(asked.result);
          asked.onerror = () => reject(asked.error);
          asked.transaction.oncomplete = () => database.close();
        };
      });
    const until = Date.now() + within;
    let record = await read();
    while (!record?.key && Date.now() < until) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      record = await read();
    }
    if (!record?.key) throw new Error('this page holds no credential');
    const hex = (bytes) => [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
    const hello = await (await fetch(`/hello?nonce=${hex(crypto.getRandomValues(new Uint8Array(32)))}`)).json();
    const text = `corvetail calls\n${location.port}\n${hello.start}`;
    return hex(new Uint8Array(await crypto.subtle.sign('HMAC', record.key, new TextEncoder().encode(text))));
  }, STEP_TIMEOUT_MS);
}

// A command called from inside `page`, as the page itself calls it: with the token of the start
// its browser's credential took (pageToken). Answers {status, text}; throws when the page holds no
// credential.
export async function pageCall(page, command, args = {}) {
  const token = await pageToken(page);
  return page.evaluate(
    async (command, args, token) => {
      const response = await fetch(`/ipc/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvetail-Token': token },
        body: JSON.stringify(args),
      });
      return { status: response.status, text: await response.text() };
    },
    command,
    args,
    token,
  );
}
