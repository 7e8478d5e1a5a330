#!/usr/bin/env node
// The interface in a real browser: a node in browser mode on a fresh data folder (or, until the
// program serves the page itself, the stand-in backend), Debian's Chromium driven headless. It
// opens the file the program names as a person does, walks the first start (create the identity,
// see the 12 words, acknowledge, give a name), sees the key gone from the page's address, reloads
// and expects the frame, saves screenshots, then opens the page once more through the window's
// message-handler transport.
//   CORVETAIL_UI_DIST        the built interface (for the stand-in backend)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CORVETAIL_BIN            the program; when set, it is started with --browser instead of the stand-in
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  STEP_TIMEOUT_MS,
  byText,
  addressInPageFile,
  fail,
  interfaceFile,
  loadPuppeteer,
  pageToken,
  policyViolations,
  startBackend,
  waitForSplashToLeave,
  walkOnboarding,
  watchPage,
} from './harness.mjs';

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
// window.__corvetailReply; here a stand-in handler carries the calls to the same backend, with the
// token of the start the browser's tab took, so the page's window transport runs end to end.
async function openAsWindow(browser, address, token, problems) {
  const page = await browser.newPage();
  watchPage(page, problems);
  await page.evaluateOnNewDocument((token) => {
    const postMessage = async (text) => {
      const { id, name, args } = JSON.parse(text);
      const response = await fetch(`/ipc/${name}`, { method: 'POST', headers: { 'X-Corvetail-Token': token }, body: JSON.stringify(args) });
      const body = await response.text();
      window.__corvetailReply(id, response.ok, response.ok ? JSON.parse(body) : body);
    };
    window.webkit = { messageHandlers: { corvetail: { postMessage } } };
    // The program's heartbeat every 5 s, as the real window hands it on.
    setInterval(() => window.__corvetailEvent?.('program-alive', { start: 'ventana' }), 5000);
  }, token);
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
    const file = await interfaceFile(backend).catch((error) => fail(error.message));
    const address = addressInPageFile(file);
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

    // Opened as a person opens it: the printed file, which sends the browser on to the page.
    await page.goto(file);
    await page
      .waitForFunction((origin) => location.origin === origin && document.readyState === 'complete', { timeout: STEP_TIMEOUT_MS }, new URL(address).origin)
      .catch(() => fail(`the printed file ${file} never led to the page`));
    await walkOnboarding(page);
    if (page.url() !== new URL('/', address).href) fail(`once the page took its start its address reads ${page.url()}, its key still in it`);
    await expectFrame(page);
    await page.screenshot({ path: join(artifacts, 'after-onboarding.png') });
    problems.push(...(await policyViolations(page)).map((violation) => `policy violation: ${violation}`));

    await page.reload();
    await expectFrame(page);
    await page.screenshot({ path: join(artifacts, 'frame-after-reload.png') });

    problems.push(...(await policyViolations(page)).map((violation) => `policy violation: ${violation}`));

    const windowPage = await openAsWindow(browser, address, await pageToken(page), problems);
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
