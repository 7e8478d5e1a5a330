#!/usr/bin/env node
// The interface in a real browser: a node in browser mode on a fresh data folder (or, until the
// program serves the page itself, the stand-in backend), Debian's Chromium driven headless. It
// walks the first start (create the identity, see the 12 words, acknowledge, give a name),
// reloads and expects the frame, saves screenshots, then opens the page once more through the
// window's message-handler transport.
//   CORVETAIL_UI_DIST        the built interface (for the stand-in backend)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CORVETAIL_BIN            the program; when set, it is started with --browser instead of the stand-in
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const STEP_TIMEOUT_MS = 20000;
const HOLD_MS = 1500;
const INTERFACE_LINE = /^Interfaz: (http:\/\/127\.0\.0\.1:\d+\/#key=[0-9a-f]{64})$/;

function fail(reason) {
  console.error(`FAIL: ${reason}`);
  process.exitCode = 1;
  throw new Error(reason);
}

function loadPuppeteer() {
  const require = createRequire(fileURLToPath(new URL('../../ui/package.json', import.meta.url)));
  try {
    return require('puppeteer-core');
  } catch {
    return fail('puppeteer-core is missing from ui/node_modules: run scripts/install-deps');
  }
}

function startBackend(dataDir) {
  const bin = process.env.CORVETAIL_BIN;
  if (bin) return spawn(bin, ['--browser', '--data-dir', dataDir, '--ui-port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const dist = process.env.CORVETAIL_UI_DIST;
  if (!dist || !existsSync(join(dist, 'index.html'))) fail(`no built interface at CORVETAIL_UI_DIST=${dist}: build first`);
  const mock = fileURLToPath(new URL('./mock_backend.mjs', import.meta.url));
  return spawn(process.execPath, [mock, '--dist', dist], { stdio: ['ignore', 'pipe', 'inherit'] });
}

function interfaceAddress(child) {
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

// Every problem the page reports: policy violations and uncaught errors.
function watchPage(page, problems) {
  page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__policyViolations = [...(window.__policyViolations ?? []), `${event.violatedDirective} ${event.blockedURI}`];
    });
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
}

async function policyViolations(page) {
  return page.evaluate(() => window.__policyViolations ?? []);
}

const byText = (text) => `::-p-text(${text})`;

async function click(page, text) {
  const button = await page.waitForSelector(`button${byText(text)}`, { timeout: STEP_TIMEOUT_MS });
  await button.click();
}

async function waitForText(page, text) {
  await page.waitForSelector(byText(text), { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`"${text}" never appeared`));
}

// The splash covers the page until the application is ready; clicks before then hit the splash.
async function waitForSplashToLeave(page) {
  await page.waitForFunction(() => !document.getElementById('boot'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the splash never left'));
}

async function walkOnboarding(page) {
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
  await page.type('input[placeholder="Escribe tu nombre..."]', '  Ana  ');
  await click(page, 'Continuar');

  await waitForText(page, 'Accediendo a la Red');
  await click(page, 'Usar en modo local');
  await waitForText(page, 'Modo local');
  await click(page, 'Entendido, continuar');
}

async function expectFrame(page) {
  await waitForSplashToLeave(page);
  const version = await page
    .waitForFunction(() => /^versión: [0-9a-f]{10}$/.exec(document.querySelector('.top-bar .version')?.textContent?.trim() ?? '')?.[0], {
      timeout: STEP_TIMEOUT_MS,
    })
    .catch(() => fail('the top bar never showed "versión: " and the 10-character revision'));
  console.log(`frame shows ${await version.jsonValue()}`);
  for (const tab of ['Explorar', 'Baúl', 'Chats', 'Ajustes']) {
    if (!(await page.$(`nav.tab-bar button${byText(tab)}`))) fail(`the tab bar has no "${tab}"`);
  }
  if (await page.$('[data-layer=onboarding]')) fail('the onboarding came back after it was finished');
  const avatar = await page.$eval('.top-bar .avatar', (element) => element.textContent.trim());
  if (avatar !== 'A') fail(`the avatar shows "${avatar}", expected the initial of the saved name`);
  const theme = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  if (theme !== 'dark' && theme !== 'light') fail(`the page's theme script did not run (data-theme=${theme})`);
}

// The program's window posts each call to a WebKit message handler and answers through
// window.__corvetailReply; here a stand-in handler carries the calls to the same backend, so the
// page's window transport runs end to end.
async function openAsWindow(browser, address, problems) {
  const page = await browser.newPage();
  watchPage(page, problems);
  const key = new URL(address).hash.replace('#key=', '');
  await page.evaluateOnNewDocument((key) => {
    const postMessage = async (text) => {
      const { id, name, args } = JSON.parse(text);
      const response = await fetch(`/ipc/${name}`, { method: 'POST', headers: { 'X-Corvetail-Key': key }, body: JSON.stringify(args) });
      const body = await response.text();
      window.__corvetailReply(id, response.ok, response.ok ? JSON.parse(body) : body);
    };
    window.webkit = { messageHandlers: { corvetail: { postMessage } } };
  }, key);
  await page.goto(new URL('/', address).href);
  return page;
}

async function expectWindowTransport(page) {
  await expectFrame(page);
  // The Nostr status is the one figure the stand-in's polled answers never overwrite.
  await page.evaluate(() => window.__corvetailEvent('nostr-status', 'Conectado (2 relays)'));
  await page
    .waitForSelector('.top-bar .chip[title="Conectado (2 relays)"]', { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('an event delivered through the window did not reach the top bar'));
}

async function main() {
  const chromium = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';
  if (!existsSync(chromium)) fail(`no Chromium at ${chromium}: run scripts/install-deps (Debian packages chromium and chromium-driver)`);
  const puppeteer = loadPuppeteer();
  const artifacts = process.env.CORVETAIL_UI_ARTIFACTS ?? join(tmpdir(), 'corvetail-ui-artifacts');
  mkdirSync(artifacts, { recursive: true });

  const dataDir = mkdtempSync(join(tmpdir(), 'corvetail-ui-'));
  const backend = startBackend(dataDir);
  let browser;
  try {
    const address = await interfaceAddress(backend).catch((error) => fail(error.message));
    const runningAsRoot = process.getuid?.() === 0;
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      args: [...(runningAsRoot ? ['--no-sandbox'] : []), '--window-size=1100,700'],
      defaultViewport: { width: 1100, height: 700 },
    });
    const page = await browser.newPage();
    const problems = [];
    watchPage(page, problems);

    await page.goto(address);
    await walkOnboarding(page);
    await expectFrame(page);
    await page.screenshot({ path: join(artifacts, 'after-onboarding.png') });
    problems.push(...(await policyViolations(page)).map((violation) => `policy violation: ${violation}`));

    await page.reload();
    await expectFrame(page);
    await page.screenshot({ path: join(artifacts, 'frame-after-reload.png') });

    problems.push(...(await policyViolations(page)).map((violation) => `policy violation: ${violation}`));

    const windowPage = await openAsWindow(browser, address, problems);
    await expectWindowTransport(windowPage);
    problems.push(...(await policyViolations(windowPage)).map((violation) => `policy violation: ${violation}`));
    if (problems.length > 0) fail(problems.join('\n'));
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await browser?.close();
    backend.kill('SIGTERM');
    rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
