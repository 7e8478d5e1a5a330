// What the interface tests of the Baúl share: dropping files on it as the desktop hands them to
// the page, dragging with the mouse past the drag threshold, and making an album by its button.
import { readFileSync } from 'node:fs';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { waitFor } from './two_nodes.mjs';

// Drops files on the Baúl the way the browser hands a drag from the desktop to the page.
export async function dropFiles(page, files) {
  const payload = files.map((file) => ({ name: file.split('/').pop(), data: readFileSync(file).toString('base64') }));
  await page.evaluate((payload) => {
    const transfer = new DataTransfer();
    for (const { name, data } of payload) {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const target = document.querySelector('[data-screen=baul] [data-media-root]');
    target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, payload);
}

async function centre(page, selector) {
  const element = await waitFor(page, selector, `${selector} is not on the screen`);
  const box = await element.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// A press, a move in steps past the drag threshold, and a release over the target.
export async function drag(page, fromSelector, toSelector) {
  const from = await centre(page, fromSelector);
  const to = await centre(page, toSelector);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 12, from.y + 12, { steps: 3 });
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
}

// The album's row in the Baúl's tree, once it is there.
export async function albumSelector(page, name) {
  const id = await page
    .waitForFunction(
      (name) => [...document.querySelectorAll('[data-screen=baul] .tree li')].find((li) => li.querySelector('.name')?.textContent === name)?.dataset.albumId,
      { timeout: STEP_TIMEOUT_MS },
      name,
    )
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`the album "${name}" is not in the tree`));
  return `[data-screen=baul] .tree li[data-album-id="${id}"]`;
}

export async function createAlbum(page, name) {
  await page.click('[data-screen=baul] button[title="Nuevo álbum"]');
  await page.type('[data-screen=baul] input[placeholder="Nombre del álbum"]', name);
  await page.keyboard.press('Enter');
  await page
    .waitForFunction((name) => document.querySelector('[data-notice]')?.textContent.includes(`Álbum «${name}» creado`), { timeout: STEP_TIMEOUT_MS }, name)
    .catch(() => fail(`no notice for the album "${name}"`));
  return albumSelector(page, name);
}

// The tile of a file of the Baúl's open view, by its name.
export async function tileOf(page, filename) {
  const cid = await page
    .waitForFunction(
      (filename) => document.querySelector(`[data-screen=baul] .tile:has(.label[title="${filename}"])`)?.dataset.cid,
      { timeout: STEP_TIMEOUT_MS },
      filename,
    )
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`the Baúl shows no file "${filename}"`));
  return { cid, selector: `[data-screen=baul] .tile[data-cid="${cid}"]` };
}
