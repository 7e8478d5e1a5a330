#!/usr/bin/env node
// The Baúl refuses the program's own files, whichever road they come by, and shows and removes
// whatever it took. One real program, Ana's:
//  1. in a browser, "identity.key", "identity.mnemonic" and "corvetail.log" of her data folder,
//     each dropped on the Baúl and each picked with "Subir al baúl" (the page uploads the bytes
//     alone; a log line that outran a pick has it picked again): each is refused with the
//     program's reason, and Recientes and the backup tray stay
//     empty;
//  2. a note of her own that is no photo ("notas.txt"): picked and changed before "Subir", the
//     page says it changed and takes nothing; then dropped: Recientes shows it with "📄" and
//     counts it, the tray lists it waiting for a node, and "Borrar del baúl" removes it from both;
//  3. in the program's window (WebKitGTK, read through its remote inspector), her program started
//     again with its data folder typed with a trailing "/", each dropped from the desktop (XDND,
//     as a file manager drops): another note of hers is taken; the phrase file of the data
//     folder, a link outside it to the phrase file, the key file through a link outside to the
//     whole folder, the note's stored object in the data folder and a link outside to it are
//     each refused with the same reason, and Recientes and the tray list the note alone.
// Runs on a display (run_under_xvfb.sh).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, the program's logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fileChanged } from '../../ui/src/lib/loopback_calls.js';
import { uploadFailure } from '../../ui/src/lib/vault_logic.js';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { filesUnder } from './files_under.mjs';
import { exited, logOf, onboard, runPrograms, startNode, stopKeepingData, untilLogged, waitFor } from './two_nodes.mjs';
import { textOf, toVault, trayHeaderText, trayLines } from './backup_tray_steps.mjs';
import { dropFiles, tileOf, vaultNotice } from './vault_steps.mjs';
import { openWindowInspector } from './window_inspector.mjs';

const REFUSAL = 'Error al subir: Ese archivo está en la carpeta de datos del programa: no se añade al Baúl.';
const TAKEN = '1 archivo subido a Recientes · solo en este equipo hasta que haya un nodo de respaldo';
const OWN_FILES = ['identity.key', 'identity.mnemonic', 'corvetail.log'];
const SAFE = 'Todo a salvo';
const SYSTEM_PYTHON = '/usr/bin/python3';
const XDND_DROP = fileURLToPath(new URL('./xdnd_drop.py', import.meta.url));
const WINDOW_MS = 60000;
const PICKS = 6;

// The Baúl's notice closed, so that the next one is the next road's.
async function closeNotice(page) {
  await page.click('[data-screen=baul] [data-action=close-notice]');
  await page
    .waitForFunction(() => !document.querySelector('[data-screen=baul] [data-notice]'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('"Cerrar" did not close the Baúl\'s notice'));
}

// Through "Subir al baúl": the browser's chooser given `file`, then `beforeUpload()`, then "Subir".
async function pick(page, file, beforeUpload = () => {}) {
  await page.click('[data-screen=baul] [data-action=vault-upload]');
  await waitFor(page, '[data-layer=vault-upload]', 'the upload dialog did not open');
  const [chooser] = await Promise.all([
    page.waitForFileChooser({ timeout: STEP_TIMEOUT_MS }),
    page.click('[data-layer=vault-upload] [data-action=choose-files]'),
  ]);
  await chooser.accept([file]);
  const name = file.split('/').pop();
  await page
    .waitForFunction((name) => document.querySelector('[data-upload-items]')?.textContent.includes(name), { timeout: STEP_TIMEOUT_MS }, name)
    .catch(() => fail(`the upload dialog does not list ${name}`));
  await beforeUpload();
  await page.click('[data-layer=vault-upload] [data-action=upload]');
}

// `file` picked until the Baúl says `text`: her log gets a line every few seconds, and a pick that
// line outran is one the browser no longer reads, so she chooses it again, as the page asks.
async function pickedSays(page, file, text, what) {
  const changed = uploadFailure(fileChanged(file.split('/').pop()));
  for (let picks = 1; ; picks += 1) {
    await pick(page, file);
    const said = await page
      .waitForFunction((texts) => texts.find((text) => text === document.querySelector('[data-screen=baul] [data-notice]')?.textContent), { timeout: STEP_TIMEOUT_MS }, [text, changed])
      .then((handle) => handle.jsonValue())
      .catch(async () => fail(`${what}: the Baúl did not say "${text}" (it says "${await textOf(page, '[data-screen=baul] [data-notice]')}")`));
    if (said === text) return;
    if (picks === PICKS) fail(`${what}: ${PICKS} picks in a row changed before they were read`);
    console.log(`${what}: it changed after it was picked, picked again`);
    await closeNotice(page);
  }
}

// Recientes holds nothing and the tray has nothing to back up.
async function nothingTaken(page, when) {
  await page.click('[data-screen=baul] button[data-place=recent]');
  await page
    .waitForFunction(() => document.querySelector('[data-screen=baul] [data-total]')?.textContent === '0 archivos', { timeout: STEP_TIMEOUT_MS })
    .catch(async () => fail(`${when}: Recientes reads "${await textOf(page, '[data-screen=baul] [data-total]')}", not "0 archivos"`));
  if (await page.$('[data-screen=baul] [data-media-root] .tile')) fail(`${when}: Recientes shows a file`);
  await page
    .waitForFunction((safe) => document.querySelector('[data-tray=backup] [data-tray-header]')?.textContent === safe, { timeout: STEP_TIMEOUT_MS }, SAFE)
    .catch(async () => fail(`${when}: the backup tray reads "${await trayHeaderText(page)}": ${JSON.stringify(await trayLines(page))}`));
}

// 1. Each of her program's own files, dropped and picked in the browser.
async function browserRoads(page, dataDir, artifacts) {
  for (const name of OWN_FILES) {
    const file = join(dataDir, name);
    if (!existsSync(file)) fail(`Ana's data folder holds no ${name}: ${filesUnder(dataDir).filter((entry) => !entry.includes('/')).join(', ')}`);
    await dropFiles(page, [file]);
    await vaultNotice(page, REFUSAL, `${name} dropped on the Baúl`);
    if (name === OWN_FILES[0]) await page.screenshot({ path: join(artifacts, 'baul-own-files-browser-refused.png') });
    await closeNotice(page);
    await pickedSays(page, file, REFUSAL, `${name} picked with "Subir al baúl"`);
    await closeNotice(page);
  }
  await nothingTaken(page, 'after the browser brought her own files');
  console.log(`browser: ${OWN_FILES.join(', ')} refused, dropped and picked; Recientes and the tray empty`);
}

// 2. A file of her own that is no photo: shown, counted, listed for backup, and removed.
async function documentShownAndRemoved(page, folder) {
  const note = join(folder, 'notas.txt');
  writeFileSync(note, 'La lista de la compra\n');
  await pick(page, note, () => appendFileSync(note, 'pan\n'));
  await vaultNotice(page, uploadFailure(fileChanged('notas.txt')), 'the note changed after it was picked');
  await closeNotice(page);
  await nothingTaken(page, 'after the note changed before its upload');
  await dropFiles(page, [note]);
  await vaultNotice(page, TAKEN, 'the note dropped on the Baúl');
  const { selector } = await tileOf(page, 'notas.txt');
  const face = await page.$eval(selector, (tile) => ({ placeholder: tile.querySelector('.no-cover')?.textContent, picture: Boolean(tile.querySelector('img')) }));
  if (face.placeholder !== '📄' || face.picture) fail(`the note's tile shows ${JSON.stringify(face)}, not the 📄 placeholder`);
  const total = await textOf(page, '[data-screen=baul] [data-total]');
  if (total !== '1 archivo') fail(`with the note Recientes reads "${total}"`);
  await page
    .waitForFunction(() => [...document.querySelectorAll('[data-tray=backup] [data-tray-item]')].some((item) => item.textContent.includes('notas.txt')), { timeout: STEP_TIMEOUT_MS })
    .catch(async () => fail(`the tray does not list the note: ${JSON.stringify(await trayLines(page))}`));
  const box = await (await page.$(selector)).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await waitFor(page, '[data-selection]', 'holding the note\'s tile never selected it');
  await page.mouse.up();
  await page.click('[data-selection] button::-p-text(Borrar del baúl)');
  await nothingTaken(page, 'after the note was removed');
  console.log('a note of her own: shown with 📄, counted "1 archivo", listed in the tray, and removed from both');
}

// The display as it is, for a person reading the run (ImageMagick); the checks are the test's.
function screenshot(file) {
  try {
    execFileSync('import', ['-window', 'root', file], { stdio: 'ignore', timeout: 20000 });
  } catch {
    console.log(`no picture of the display at ${file}`);
  }
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

// `js` text for the element of `selector`, as the window's page evaluates it.
const element = (selector) => `document.querySelector(${JSON.stringify(selector)})`;

// The window's Baúl notice once the upload it follows has ended ("Subiendo…" before); its text.
const windowNotice = (inspector, what) =>
  inspector.waitFor(
    `(() => { const text = ${element('[data-screen=baul] [data-notice]')}?.textContent ?? ''; return !text.startsWith('Subiendo') && text; })()`,
    `${what}: the window's Baúl gave no notice`,
  );

// 3. Her program in its window, its data folder typed with a trailing "/"; each file dropped from
// the desktop on Recientes.
async function windowRoads(ana, folder, artifacts, atEnd) {
  const port = await freePort();
  const before = logOf(ana.dataDir).length;
  const windowed = spawn(process.env.CORVETAIL_BIN, ['--data-dir', `${ana.dataDir}/`], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
  });
  atEnd.push(async () => {
    windowed.kill('SIGTERM');
    await exited(windowed, 'Ana\'s program in its window');
  });
  await untilLogged(ana.dataDir, (log) => log.slice(before).includes('[VENTANA] interfaz en su ventana') || windowed.exitCode !== null, WINDOW_MS, "Ana's window never opened");
  if (windowed.exitCode !== null) fail(`Ana's program ended (exit ${windowed.exitCode}) instead of opening its window`);
  const page = await openWindowInspector(port);
  atEnd.push(() => page.close());
  await page.waitFor(`Boolean(${element('button[title="Toda tu media en la red"]')}) && !document.getElementById('boot')`, "the window's page never showed its screens", WINDOW_MS);
  await page.evaluate(`${element('button[title="Toda tu media en la red"]')}.click()`);
  await page.waitFor(element('[data-screen=baul] [data-media-root]'), "the window's Baúl never opened");

  // Dropped from the desktop on Recientes; what the Baúl then says.
  const drop = async (what, path) => {
    const { x, y } = await page.evaluate(
      `(() => { const box = ${element('[data-screen=baul] [data-media-root]')}.getBoundingClientRect(); return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) }; })()`,
    );
    try {
      execFileSync(SYSTEM_PYTHON, [XDND_DROP, String(windowed.pid), String(x), String(y), path], { stdio: ['ignore', 'pipe', 'pipe'], timeout: 30000, encoding: 'utf8' });
    } catch (error) {
      fail(`${what}: the drop on the window failed: ${error.stderr || error.message}`);
    }
    return windowNotice(page, what);
  };
  const closeWindowNotice = async (what) => {
    await page.evaluate(`${element('[data-screen=baul] [data-action=close-notice]')}?.click()`);
    await page.waitFor(`!${element('[data-screen=baul] [data-notice]')}`, `${what}: "Cerrar" did not close the notice`);
  };

  // A note of her own goes in, and its stored object lies in the data folder.
  const note = join(folder, 'notas-ventana.txt');
  writeFileSync(note, 'Llamar a Beto el lunes\n');
  const taken = await drop('her note', note);
  if (taken !== TAKEN) fail(`her note, dropped on the window's Baúl: it said "${taken}"`);
  await closeWindowNotice('her note');
  const cid = await page.waitFor(`${element('[data-screen=baul] .tile:has(.label[title="notas-ventana.txt"])')}?.dataset.cid`, "the window's Recientes does not show her note");
  const stored = filesUnder(ana.dataDir).find((name) => name.endsWith(`/${cid}`));
  if (!stored) fail(`her note ${cid} has no stored object in the data folder`);

  const phraseLink = join(folder, 'palabras.txt');
  symlinkSync(join(ana.dataDir, 'identity.mnemonic'), phraseLink);
  const folderLink = join(folder, 'carpeta');
  symlinkSync(ana.dataDir, folderLink);
  const objectLink = join(folder, 'objeto');
  symlinkSync(join(ana.dataDir, stored), objectLink);
  const roads = [
    ['the phrase file of the data folder', join(ana.dataDir, 'identity.mnemonic')],
    ['a link outside to the phrase file', phraseLink],
    ['the key file through a link to the data folder', join(folderLink, 'identity.key')],
    ["the note's stored object of the data folder", join(ana.dataDir, stored)],
    ["a link outside to the note's stored object", objectLink],
  ];
  for (const [road, path] of roads) {
    const said = await drop(road, path);
    if (said !== REFUSAL) fail(`${road}, dropped on the window's Baúl: it said "${said}"`);
    if (path === phraseLink) screenshot(join(artifacts, 'baul-own-files-window-refused.png'));
    await closeWindowNotice(road);
  }
  await page.waitFor(`${element('[data-screen=baul] [data-total]')}?.textContent === '1 archivo'`, "the window's Recientes counts more than her note after the drops");
  const tiles = await page.evaluate(`[...document.querySelectorAll('[data-screen=baul] [data-media-root] .tile .label')].map((label) => label.title)`);
  if (JSON.stringify(tiles) !== JSON.stringify(['notas-ventana.txt'])) fail(`the window's Recientes shows ${JSON.stringify(tiles)} after the drops`);
  const tray = await page.waitFor(
    `(() => { const names = [...document.querySelectorAll('[data-tray=backup] [data-tray-item] .name')].map((name) => name.textContent.trim()); return names.length > 0 && names; })()`,
    "the window's backup tray does not list her note",
  );
  if (JSON.stringify(tray) !== JSON.stringify(['notas-ventana.txt'])) fail(`the window's backup tray lists ${JSON.stringify(tray)} after the drops`);
  screenshot(join(artifacts, 'baul-own-files-window.png'));
  console.log(`window, its data folder typed "${ana.dataDir}/": her note taken; ${roads.map(([road]) => road).join('; ')}: each dropped and refused`);
}

runPrograms('baul-own-files', [], async ({ puppeteer, chromium, artifacts, nodes, problems, atEnd }) => {
  if (!process.env.DISPLAY) fail("Ana's window needs a display: run the test under run_under_xvfb.sh");
  try {
    execFileSync(SYSTEM_PYTHON, ['-c', 'import Xlib'], { stdio: 'ignore' });
  } catch {
    fail(`${SYSTEM_PYTHON} cannot import Xlib: scripts/install-deps installs python3-xlib`);
  }
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-own-files-'));
  atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  const ana = await startNode('Ana', puppeteer, chromium, nodes, problems);
  await onboard(ana, 'Ana');
  await toVault(ana.page);
  await browserRoads(ana.page, ana.dataDir, artifacts);
  await documentShownAndRemoved(ana.page, folder);
  await ana.page.screenshot({ path: join(artifacts, 'baul-own-files-browser.png') });

  await stopKeepingData(nodes, [ana]);
  let passed = false;
  atEnd.push(() => {
    // The data folder left the nodes with its program: kept logs of a failure, then removed.
    if (!passed) {
      mkdirSync(artifacts, { recursive: true });
      for (const name of filesUnder(ana.dataDir).filter((entry) => /(^|\/)corvetail\.log/.test(entry))) {
        copyFileSync(join(ana.dataDir, name), join(artifacts, `baul-own-files-Ana-window-${name.replaceAll('/', '-')}`));
      }
    }
    rmSync(ana.dataDir, { recursive: true, force: true });
  });
  await windowRoads(ana, folder, artifacts, atEnd);
  passed = true;
});
