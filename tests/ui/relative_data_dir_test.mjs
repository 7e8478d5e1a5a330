#!/usr/bin/env node
// Two real programs started as the README's "Try it" starts them: from one working folder, each
// with its data folder typed relative ("--data-dir data-ana", as `make run DATA_DIR=data-ana
// ARGS=--browser` hands it over). Ana attaches a photo (made here by ffmpeg) in the group through
// Adjuntar and Beto's screen shows it; she drops another on the Baúl and it is listed. Then her
// program cannot keep uploads (its upload folder is made a file): a photo dropped on the Baúl is
// refused, and the Baúl says why, in Spanish, until she closes it.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { decodedTiles, run, sendThroughAdjuntar } from './media_steps.mjs';
import { createGroup, joinWith, onboardBoth, runPrograms, startNode, waitFor } from './two_nodes.mjs';
import { dropFiles, pause, vaultNotice } from './vault_steps.mjs';

const DELIVERY_MS = 60000;
const LONGER_THAN_A_NOTICE_MS = 6000;

function makePhoto(folder, name, pattern) {
  const photo = join(folder, name);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `${pattern}=size=800x600`, '-frames:v', '1', '-q:v', '3', photo]);
  return photo;
}

// The Baúl's notice once it starts with `start`: its whole text.
async function noticeStartingWith(page, start, what) {
  return page
    .waitForFunction((start) => {
      const text = document.querySelector('[data-screen=baul] [data-notice]')?.textContent ?? '';
      return text.startsWith(start) ? text : null;
    }, { timeout: STEP_TIMEOUT_MS }, start)
    .then((handle) => handle.jsonValue())
    .catch(async () => {
      const said = await page.$eval('[data-screen=baul] [data-notice]', (notice) => notice.textContent).catch(() => 'nothing');
      return fail(`${what}: the Baúl said "${said}", not "${start}…"`);
    });
}

runPrograms('relative-data-dir', ['ffmpeg'], async ({ puppeteer, chromium, nodes, problems, atEnd }) => {
  // The folder the person runs `make run` from: the programs and this test share it, so the
  // relative data folders name the same place for both.
  const working = mkdtempSync(join(tmpdir(), 'corvetail-try-it-'));
  const started = process.cwd();
  process.chdir(working);
  atEnd.push(() => {
    process.chdir(started);
    rmSync(working, { recursive: true, force: true });
  });
  const photo = makePhoto(working, 'foto-playa.jpg', 'testsrc2');
  const kept = makePhoto(working, 'muelle.jpg', 'smptebars');
  const refused = makePhoto(working, 'faro.jpg', 'mandelbrot');

  const ana = await startNode('Ana', puppeteer, chromium, nodes, problems, { dataDir: 'data-ana' });
  const beto = await startNode('Beto', puppeteer, chromium, nodes, problems, { dataDir: 'data-beto' });
  await onboardBoth(ana, beto);
  await joinWith(beto.page, await createGroup(ana.page, 'Playa'));

  let betoShows;
  let sentAt;
  await sendThroughAdjuntar(ana.page, [photo], () => {
    sentAt = Date.now();
    betoShows = decodedTiles(beto.page, Date.now() + DELIVERY_MS, 1);
    betoShows.catch(() => {}); // awaited below; a failure meanwhile must not end the run unreported
  });
  await betoShows;
  console.log(`Beto showed the photo ${Date.now() - sentAt} ms after the send`);

  await ana.page.click('button[title="Toda tu media en la red"]');
  await waitFor(ana.page, '[data-screen=baul] [data-media-root]', "Ana's Baúl never opened");
  await dropFiles(ana.page, [kept]);
  await noticeStartingWith(ana.page, '1 archivo subido a Recientes', 'the photo dropped on the Baúl');
  await waitFor(ana.page, '[data-screen=baul] .tile:has(.label[title="muelle.jpg"])', 'the Baúl does not list the dropped photo');

  // Her program's upload folder, in the account folder at the top of her data folder.
  const uploads = join('data-ana', 'upload_staging');
  if (!existsSync(uploads) || !statSync(uploads).isDirectory()) fail(`no upload folder at ${uploads}`);
  rmSync(uploads, { recursive: true, force: true });
  writeFileSync(uploads, 'no es una carpeta');
  await dropFiles(ana.page, [refused]);
  const reason = 'Error al subir: No se pudo guardar la subida: la carpeta de subidas dentro de la carpeta de datos no se puede usar';
  await vaultNotice(ana.page, reason, 'the refused drop');
  // Longer than any passing notice lasts: the reason waits for her to close it.
  await pause(LONGER_THAN_A_NOTICE_MS);
  const still = await ana.page.$eval('[data-screen=baul] [data-notice]', (notice) => notice.textContent).catch(() => 'nothing');
  if (still !== reason) fail(`${LONGER_THAN_A_NOTICE_MS} ms after the refused drop the Baúl says "${still}"`);
  await ana.page.click('[data-screen=baul] [data-action=close-notice]');
  await ana.page
    .waitForFunction(() => !document.querySelector('[data-screen=baul] [data-notice]'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('"Cerrar" did not close the reason of the refused drop'));
});
