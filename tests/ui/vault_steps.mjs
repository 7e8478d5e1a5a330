// What the interface tests of the Baúl share: dropping files on it as the desktop hands them to
// the page, handing a file over as the shell does, dragging with the mouse past the drag
// threshold, making an album by its button, the commands the page sends and its notice.
import { readFileSync } from 'node:fs';
import { STEP_TIMEOUT_MS, fail, pageToken } from './harness.mjs';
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

// Every command the page sends, in order, as the browser sees it leave: {name, args, at}.
export function recordCalls(page) {
  const calls = [];
  page.on('request', (request) => {
    const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
    if (name) calls.push({ name: decodeURIComponent(name), args: JSON.parse(request.postData() || '{}'), at: Date.now() });
  });
  return calls;
}

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The Baúl's notice, once it reads `text`.
export async function vaultNotice(page, text, what) {
  await page
    .waitForFunction((text) => document.querySelector('[data-screen=baul] [data-notice]')?.textContent === text, { timeout: STEP_TIMEOUT_MS }, text)
    .catch(async () => fail(`${what}: the Baúl did not say "${text}" (it says "${await page.$eval('[data-screen=baul] [data-notice]', (n) => n.textContent).catch(() => '')}")`));
}

// The file handed over to the program, as the shell does with what the user chose or dropped: the
// program takes only paths handed over in this session. In browser mode the file streams to the
// program, which answers the path it keeps; it goes with the token of the start `page`'s browser
// took.
export async function handOver(page, file) {
  const { origin } = new URL(page.url());
  const token = await pageToken(page);
  const name = file.split('/').pop();
  const response = await fetch(`${origin}/upload/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream', 'X-Corvetail-Token': token },
    body: readFileSync(file),
  });
  if (!response.ok) fail(`handing ${name} over answered ${response.status}: ${await response.text()}`);
  return (await response.json()).path;
}

