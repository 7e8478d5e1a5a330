#!/usr/bin/env node
// Every screen of the product, walked by two people on two real programs, each driven by its own
// Chromium on the made LAN: the first start, Explorar, a group A creates and B joins, a chat both
// ways, a photo and a video (made here by ffmpeg) sent through Adjuntar, the photo opened in the
// viewer, saved to disk and kept in the Baúl, the video played and sought, then deleted for
// everyone by A; the Baúl, every Ajustes section and Chats. All along, every answer the programs
// give their pages is read: none may say "Función no disponible todavía", nor may a page show it
// or a part it says is not in this version. Afterwards neither program's log (its own and its
// page's) holds a line of a part that stands in for one not built, and neither console holds an
// error. A screenshot of every screen is kept, "screens-<screen>-<person>.png".
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail, leaveConnectionLayers, walkToConnectionOverlay } from './harness.mjs';
import { closeViewer, decodedTiles, deleteForEveryone, openTile, run, sendThroughAdjuntar, viewerPlaysPast } from './media_steps.mjs';
import { createGroup, expectMessage, joinWith, send, startNode, stopNodes, twoNodeSetup, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Todo el producto';
const DELIVERY_MS = 60000;
const PLAY_MS = 60000;
const SEEK_RESUME_MS = 10000;
const SAVED_MS = 30000;
const STOP_MS = 15000;
// What a page must never be told or show: a command the program has no body for.
const UNAVAILABLE = 'Función no disponible todavía';
// The lines a part of the program writes when it stands in for one not built: a service that
// only notes what it was asked, a fetch or lane that only notes the request, a task slot with
// nothing to start.
const STAND_IN_LINES = ['Servicio aún sin construir', 'todavía; se anota la petición', 'sin arrancar: su parte del nodo aún no existe'];
// Each screen's settings section, in the order Ajustes shows them.
const SETTINGS_SECTIONS = ['soporte', 'apariencia', 'identidad', 'moderacion', 'conexion', 'peers', 'infraestructura', 'nodos-manuales', 'contribuir', 'almacenamiento',
  'descargas'];

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

function makeFixtures(folder) {
  const photo = join(folder, 'faro.jpg');
  const video = join(folder, 'marea.mp4');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720', '-frames:v', '1', '-q:v', '3', photo]);
  // Long enough to seek to its middle and play on from there.
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440', '-t', '20',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '50', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video]);
  return { photo, video };
}

// Every answer the page's program gives it, read as it comes: a command answered as unavailable
// joins `unavailable` with its name. Console errors join `problems`, and each dialog (the
// confirmation of a deletion for everyone) is accepted as a person would.
function watchAnswers(node, unavailable, problems) {
  node.asking = new Set();
  const asked = (request) => new URL(request.url()).pathname.startsWith('/ipc/');
  node.page.on('request', (request) => asked(request) && node.asking.add(request));
  for (const end of ['requestfinished', 'requestfailed']) node.page.on(end, (request) => node.asking.delete(request));
  node.page.on('response', async (response) => {
    const { pathname } = new URL(response.url());
    if (!pathname.startsWith('/ipc/')) return;
    const text = await response.text().catch(() => '');
    if (text.includes(UNAVAILABLE)) unavailable.add(`${node.label}: ${pathname.slice('/ipc/'.length)} answered "${text.slice(0, 120)}"`);
  });
  node.page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`${node.label} console error: ${message.text()} (${message.location()?.url ?? 'no address'})`);
  });
  node.page.on('dialog', (dialog) => dialog.accept());
}

// Until no command the page asked has been waiting for its answer for 500 ms, STEP_TIMEOUT_MS at
// most: a section's figures have come. The page's event stream, which stays open, is no command.
async function answersSettled(node) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  let quietSince = Date.now();
  while (Date.now() < deadline) {
    if (node.asking.size > 0) quietSince = Date.now();
    else if (Date.now() - quietSince >= 500) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The screenshot of a screen, and what it shows checked for an unavailable function or a part
// it says is not in this version.
async function keepScreen(node, screen, unavailable, element = null) {
  await (element ?? node.page).screenshot({ path: join(node.artifacts, `screens-${screen}-${node.label}.png`), ...(element ? {} : { fullPage: true }) });
  const { text, notYet } = await node.page.evaluate(() => ({
    text: document.body.innerText,
    notYet: [...document.querySelectorAll('[data-not-yet]')].map((element) => element.dataset.notYet),
  }));
  if (text.includes(UNAVAILABLE)) unavailable.add(`${node.label}: the screen "${screen}" shows "${UNAVAILABLE}"`);
  for (const part of notYet) unavailable.add(`${node.label}: the screen "${screen}" says data-not-yet="${part}" is not in this version`);
}

// The first start, with the connection overlay kept as its screen.
async function onboard(node, name, unavailable) {
  await walkToConnectionOverlay(node.page, name);
  await keepScreen(node, 'inicio', unavailable);
  await leaveConnectionLayers(node.page);
  await waitFor(node.page, '[data-screen=explorar]', `${node.label} never reached Explorar`);
  await keepScreen(node, 'explorar', unavailable);
}

// Waits until the viewer's notice holds `text`; fails saying `what` and what the notice says.
async function viewerNotice(page, text, what) {
  await page
    .waitForFunction((text) => document.querySelector('[data-viewer-notice]')?.textContent.includes(text), { timeout: SAVED_MS }, text)
    .catch(async () => fail(`${what}: the viewer says "${await page.$eval('[data-viewer-notice]', (p) => p.textContent).catch(() => 'nothing')}"`));
}

// B opens the photo whole, saves it to disk (the file is the original's bytes) and to the Baúl.
async function openAndSavePhoto(b, cid, original, downloads, unavailable) {
  await openTile(b.page, cid, 'the photo');
  const selector = `[data-viewer-image="${cid}"]`;
  await b.page
    .waitForFunction(
      (selector, cid) => {
        const img = document.querySelector(selector);
        return img && new URL(img.src).pathname.endsWith(`/media/${cid}`) && img.complete && img.naturalWidth > 0;
      },
      { timeout: DELIVERY_MS, polling: 250 },
      selector,
      cid,
    )
    .catch(() => fail('the viewer never showed the photo whole from its media address'));
  await keepScreen(b, 'visor-foto', unavailable);
  await b.page.click('[data-viewer] [data-action=device]');
  await viewerNotice(b.page, 'Guardado en disco', 'saving the photo to disk');
  const files = readdirSync(downloads);
  if (files.length !== 1 || sha256(readFileSync(join(downloads, files[0]))) !== original) fail(`the download folder holds ${JSON.stringify(files)}, not the photo's bytes`);
  await b.page.click('[data-viewer] [data-action=vault]');
  await viewerNotice(b.page, 'Guardado en Almacenamiento', 'keeping the photo in the Baúl');
  await closeViewer(b.page);
}

// B plays the video in the viewer past one second, seeks to its middle and playback goes on there.
async function playAndSeekVideo(b, cid, unavailable) {
  const selector = await viewerPlaysPast(b.page, cid, 1, PLAY_MS);
  const middle = await b.page.$eval(selector, (video) => (video.currentTime = video.duration / 2));
  if (!(middle > 5)) fail(`the video's duration in the player is ${middle * 2} s`);
  await b.page
    .waitForFunction(
      (selector, middle) => {
        const video = document.querySelector(selector);
        return !video.paused && video.currentTime > middle + 0.5 && video.currentTime < middle + 10;
      },
      { timeout: SEEK_RESUME_MS },
      selector,
      middle,
    )
    .catch(async () => fail(`playback did not go on at ${middle.toFixed(1)} s within 10 s of the seek (at ${await b.page.$eval(selector, (v) => v.currentTime)} s)`));
  await keepScreen(b, 'visor-video', unavailable);
  await closeViewer(b.page);
}

// A deletes its video for everyone from the viewer; the tile leaves both screens.
async function deleteVideo(a, b, cid) {
  await openTile(a.page, cid, "A's video");
  await waitFor(a.page, '[data-viewer] [data-action=delete]', 'the viewer offers A no deletion of its own video');
  await deleteForEveryone(a.page, '[data-viewer] [data-action=delete]');
  for (const { page, label } of [a, b]) {
    await page
      .waitForFunction((cid) => !document.querySelector(`[data-media-tile="${cid}"]`), { timeout: STEP_TIMEOUT_MS }, cid)
      .catch(() => fail(`the deleted video stays on ${label}'s screen`));
  }
  if (await a.page.$('[data-viewer]')) await closeViewer(a.page);
}

async function visitVault(node, photoCid, unavailable) {
  await node.page.click('button[title="Toda tu media en la red"]');
  await waitFor(node.page, '[data-screen=baul]', `${node.label}'s Baúl never opened`);
  if (photoCid) await waitFor(node.page, `[data-screen=baul] .tile[data-cid="${photoCid}"]`, `${node.label}'s Baúl does not show the photo kept there`);
  await keepScreen(node, 'baul', unavailable);
}

// Each section opened in turn and kept once the figures it asked for have come.
async function visitSettings(node, unavailable) {
  await node.page.click('button[title=Ajustes]');
  await waitFor(node.page, '[data-screen=ajustes]', `${node.label}'s Ajustes never opened`);
  for (const name of SETTINGS_SECTIONS) {
    const head = await waitFor(node.page, `[data-section=${name}] button.head`, `Ajustes has no section ${name}`);
    if ((await head.evaluate((button) => button.getAttribute('aria-expanded'))) !== 'true') await head.click();
    await answersSettled(node);
    await keepScreen(node, `ajustes-${name}`, unavailable, await node.page.$(`[data-section=${name}]`));
  }
  await node.page.click('[data-action=close-settings]');
}

async function visitChats(node, unavailable) {
  await node.page.click('button[title="Tus chats con una persona"]');
  await waitFor(node.page, '[data-screen=chats]', `${node.label}'s Chats never opened`);
  await answersSettled(node);
  await keepScreen(node, 'chats', unavailable);
}

// Every file of the program's logs under its data root (its own, rotated, and its page's).
function logFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return logFiles(path);
    return /^corvetail.*\.log$/.test(entry.name) ? [path] : [];
  });
}

function ended(backend) {
  if (backend.exitCode !== null || backend.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), STOP_MS);
    backend.once('exit', () => (clearTimeout(timer), resolve(true)));
    backend.kill('SIGTERM');
  });
}

// The browsers closed and the programs ended, so every line is in the files; then each log's
// stand-in lines.
async function standInLines(nodes) {
  const found = [];
  for (const node of nodes) {
    await node.browser.close();
    node.browser = null;
    if (!(await ended(node.backend))) fail(`${node.label}'s program did not end within ${STOP_MS / 1000} s of SIGTERM`);
    const files = logFiles(node.dataDir);
    if (!files.some((path) => path.endsWith('/corvetail.log'))) fail(`${node.label}'s data root holds no corvetail.log`);
    for (const path of files) {
      for (const line of readFileSync(path, 'utf8').split('\n')) {
        if (STAND_IN_LINES.some((text) => line.includes(text))) found.push(`${node.label} ${path.split('/').pop()}: ${line.trim()}`);
      }
    }
  }
  return found;
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['ffmpeg']);
  const work = mkdtempSync(join(tmpdir(), 'corvetail-screens-'));
  const problems = [];
  const unavailable = new Set();
  const nodes = [];
  try {
    const { photo, video } = makeFixtures(work);
    // The task slots tell of one with nothing to start at debug level.
    const place = (label) => ({ env: { SPDLOG_LEVEL: 'debug', XDG_DOWNLOAD_DIR: join(work, `descargas-${label}`) } });
    for (const label of ['A', 'B']) mkdirSync(join(work, `descargas-${label}`));
    // Answers are read from the first load on: the watch is set before the page is opened.
    const a = await startNode('A', puppeteer, chromium, nodes, problems, place('A'));
    const b = await startNode('B', puppeteer, chromium, nodes, problems, place('B'));
    for (const node of [a, b]) {
      node.artifacts = artifacts;
      watchAnswers(node, unavailable, problems);
      // Reloaded at once, as a person may: a reload before the first claim's answer claims the
      // start again with the credential the tab keeps pending meanwhile, so nothing is refused.
      await node.page.reload();
    }
    await Promise.all([onboard(a, 'Ana', unavailable), onboard(b, 'Beto', unavailable)]);

    await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
    await send(a.page, '¡Hola, Beto! Esto es todo el producto.');
    await expectMessage(b.page, 'Esto es todo el producto', DELIVERY_MS, "A's message never reached B");
    await send(b.page, '¡Hola, Ana! Lo veo.');
    await expectMessage(a.page, 'Lo veo', DELIVERY_MS, "B's answer never reached A");

    let bShows;
    await sendThroughAdjuntar(a.page, [photo, video], () => {
      bShows = decodedTiles(b.page, Date.now() + DELIVERY_MS);
      bShows.catch(() => {}); // awaited below; a failure meanwhile must not end the run unreported
    });
    const sent = await a.page.evaluate(() =>
      [...document.querySelectorAll('[data-media-tile]')].map((tile) => ({ cid: tile.dataset.mediaTile, video: Boolean(tile.querySelector('video')) })),
    );
    const photoCid = sent.find((tile) => !tile.video)?.cid;
    const videoCid = sent.find((tile) => tile.video)?.cid;
    if (!photoCid || !videoCid) fail(`A's screen does not show one photo and one video: ${JSON.stringify(sent)}`);
    const onB = await bShows;
    if (![photoCid, videoCid].every((cid) => onB.includes(cid))) fail(`B shows ${JSON.stringify(onB)}, not A's ${photoCid} and ${videoCid}`);
    for (const node of [a, b]) await keepScreen(node, 'grupo', unavailable);

    await openAndSavePhoto(b, photoCid, sha256(readFileSync(photo)), join(work, 'descargas-B'), unavailable);
    await playAndSeekVideo(b, videoCid, unavailable);
    await deleteVideo(a, b, videoCid);
    console.log('photo opened, saved and kept; video played, sought and deleted');

    await visitVault(b, photoCid, unavailable);
    await visitVault(a, null, unavailable);
    for (const node of [a, b]) {
      await visitSettings(node, unavailable);
      await visitChats(node, unavailable);
    }

    for (const { page, label } of nodes) {
      const violations = await page.evaluate(() => window.__policyViolations ?? []);
      problems.push(...violations.map((violation) => `${label} policy violation: ${violation}`));
    }
    const findings = [...problems, ...unavailable, ...(await standInLines(nodes))];
    if (findings.length > 0) fail(findings.join('\n'));
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts, 'screens');
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
