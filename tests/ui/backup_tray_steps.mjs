// What the end-to-end tests of the Baúl's backup tray share: own photos and a clip made by ffmpeg,
// the Baúl opened, the tray read as a person reads it (its header, and each row with its group
// and its line), every text its header takes recorded, the own files freed by the storage
// section's two holds, and a poll with a deadline.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { ask, run } from './media_steps.mjs';
import { hold, toStorage } from './storage_steps.mjs';
import { waitFor } from './two_nodes.mjs';

/** What a row of a piece neither here nor on a backup node says after its size and group. */
export const ABSENT = 'no está en este equipo ni en ningún nodo de respaldo';

/** What a piece's row says after its size and group while it waits for a node to back it up. */
export const WAITING = 'esperando un nodo';

/** Two photos and a 4 s clip in `folder`, one more photo to send later, and one for the Baúl alone. */
export function makeFixtures(folder) {
  const still = (name, size) => {
    const file = join(folder, name);
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${size}`, '-frames:v', '1', '-q:v', '2', file]);
    return file;
  };
  const clip = join(folder, 'ana-paseo.mp4');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-t', '4', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-g', '50', '-pix_fmt', 'yuv420p', clip]);
  return {
    sola: still('ana-sola.jpg', '1600x1200'),
    playa: still('ana-playa.jpg', '1280x960'),
    clip,
    later: still('ana-luego.jpg', '1024x768'),
    baul: still('ana-baul.jpg', '800x600'),
  };
}

export const textOf = (page, selector) => page.$eval(selector, (element) => element.textContent.replace(/\s+/g, ' ').trim()).catch(() => '');

/** Polls `read` until `done` holds of what it gives, every 250 ms; fails with `what` and the last reading. */
export async function until(read, done, what, timeout = STEP_TIMEOUT_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > deadline) fail(`${what}: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

export async function toVault(page) {
  await page.click('button[title="Toda tu media en la red"]');
  await waitFor(page, '[data-screen=baul] [data-summary]', 'the Baúl shows no summary');
}

export const trayNames = (page) => page.$$eval('[data-tray=backup] [data-tray-item] .name', (names) => names.map((name) => name.textContent.trim()));

/** Each row of the tray as {name, group, detail}. */
export const trayLines = (page) =>
  page.$$eval('[data-tray=backup] [data-tray-item]', (items) =>
    items.map((item) => ({
      name: item.querySelector('.name').textContent.trim(),
      group: item.closest('[data-tray-group]').dataset.trayGroup,
      detail: item.querySelector('.detail').textContent.trim(),
    })),
  );

export const trayHeaderText = (page) => textOf(page, '[data-tray=backup] [data-tray-header]');

/** Records in `window.trayTexts` every text the tray's header and its empty state take from now on, however briefly. */
export const recordTrayTexts = (page) =>
  page.evaluate(() => {
    window.trayTexts = [];
    const note = () => {
      for (const element of document.querySelectorAll('[data-tray=backup] [data-tray-header], [data-tray=backup] [data-tray-empty]')) {
        const text = element.textContent.replace(/\s+/g, ' ').trim();
        if (window.trayTexts.at(-1) !== text) window.trayTexts.push(text);
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    note();
  });

/**
 * Whether the header counts what the rows show: the pieces on their way (copying and pending
 * rows) and those neither here nor on a node (absent rows), and "Todo a salvo" with neither.
 */
export function headerAgrees(header, lines) {
  const count = (pattern) => Number(pattern.exec(header)?.[1] ?? 0);
  const waiting = lines.filter((line) => line.group === 'copying' || line.group === 'pending').length;
  const absent = lines.filter((line) => line.group === 'absent').length;
  if (waiting === 0 && absent === 0) return header === 'Todo a salvo';
  return count(/(\d+) piezas? pendientes? de respaldo/) === waiting && count(/(\d+) piezas? sin copia aquí ni en ningún nodo/) === absent;
}

/** Whether each of the ids is whole on the disk of the page's program. */
export async function onDiskHere(page, cids) {
  const sources = await ask(page, 'get_media_sources', { cids });
  return Object.fromEntries(cids.map((cid) => [cid, sources?.[cid]?.in_disk === true]));
}

// What Ajustes' clean-up offers to delete of the user's own files kept back; '' when nothing.
export const offerText = (page) => textOf(page, '[data-section=almacenamiento] [data-kept-own]');

/**
 * "Borrar toda la media" in Ajustes, which keeps the own files nobody else is known to have and
 * offers a second hold naming them; that hold held. A partial download is left in the media
 * folder of `dataDir` first, so that the first hold has something to delete. Answers the offer's
 * words and the notice; Ajustes stays open.
 */
export async function freeOwnFiles(page, dataDir, names) {
  writeFileSync(join(dataDir, 'media', `${'e'.repeat(64)}.part`), Buffer.alloc(8192, 1));
  await toStorage(page);
  await hold(page, '[data-action=delete-all-media] button.hold');
  const offered = await until(() => offerText(page), (text) => text !== '', 'the clean-up offered no second hold');
  if (!names.every((name) => offered.includes(name))) fail(`the second hold reads "${offered}"`);
  await hold(page, '[data-kept-own] button.hold');
  const told = await until(() => textOf(page, '[data-section=almacenamiento] [data-notice]'), (text) => text.startsWith('✓'), 'the second hold said nothing');
  return { offered, told };
}
