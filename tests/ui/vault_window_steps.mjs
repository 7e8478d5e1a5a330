// The Baúl in the program's window, whose shell the test plays: the page's window transport posts
// each call to a stand-in message handler that carries it to the real program, answers the file
// dialog itself (as the shell does) and records every call; the test raises the shell's events as
// the shell would: a drop from the desktop as its paths, a file now whole on this device, a change
// of the vault made on another device of the account. The program takes only the paths its shell
// handed over (chosen or dropped in this session), so each file is handed over first. A followed
// album, which needs a
// second node and a Nostr relay, is added to the program's answers here, with its sync's answer.
import { STEP_TIMEOUT_MS, fail, pageToken, waitForSplashToLeave, watchPage } from './harness.mjs';
import { ask } from './media_steps.mjs';
import { waitFor } from './two_nodes.mjs';
import { handOver, pause, vaultNotice } from './vault_steps.mjs';

const FOLLOWED = { id: 'seguido-vacio', name: 'Faro ajeno', file_count: 0, live_kind: 'foreign', live_ver: 2, parent_id: '' };

// The window's page of the browser whose tab took the start: the stand-in handler calls with the
// token of that start.
async function openWindowPage(browser, address, token, problems) {
  const page = await browser.newPage();
  watchPage(page, problems);
  await page.evaluateOnNewDocument((token) => {
    window.__calls = [];
    window.__dialog = { answer: null, asked: [] };
    window.__followed = { albums: [], sync: {} };
    const answer = async (name, args) => {
      if (name === 'plugin:dialog:open') {
        window.__dialog.asked.push(args);
        return { ok: true, value: window.__dialog.answer };
      }
      if (name === 'sync_live_album' && Object.hasOwn(window.__followed.sync, args.albumId)) {
        const synced = window.__followed.sync[args.albumId];
        if (synced?.retired) window.__followed.albums = window.__followed.albums.filter((album) => album.id !== args.albumId);
        return { ok: true, value: synced };
      }
      const response = await fetch(`/ipc/${name}`, { method: 'POST', headers: { 'X-Corvetail-Token': token }, body: JSON.stringify(args) });
      const body = await response.text();
      if (!response.ok) return { ok: false, value: body };
      const value = body === '' ? null : JSON.parse(body);
      return { ok: true, value: name === 'get_shared_albums' && Array.isArray(value) ? [...value, ...window.__followed.albums] : value };
    };
    const postMessage = async (text) => {
      const { id, name, args } = JSON.parse(text);
      window.__calls.push({ name, args, at: performance.now() });
      const { ok, value } = await answer(name, args);
      window.__corvetailReply(id, ok, value);
    };
    window.webkit = { messageHandlers: { corvetail: { postMessage } } };
    // The program's heartbeat every 5 s, as the real window hands it on.
    setInterval(() => window.__corvetailEvent?.('program-alive', { start: 'ventana' }), 5000);
  }, token);
  await page.goto(address);
  await waitForSplashToLeave(page);
  return page;
}

// Raises an event as the shell does; answers the page's time at that instant.
const raise = (page, name, payload) =>
  page.evaluate((name, payload) => {
    const at = performance.now();
    window.__corvetailEvent(name, payload);
    return at;
  }, name, payload);

const callsSince = (page, mark, names) =>
  page.evaluate((mark, names) => window.__calls.filter((call) => call.at >= mark && names.includes(call.name)), mark, names);

async function waitForCalls(page, mark, names, what) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  for (;;) {
    const calls = await callsSince(page, mark, names);
    if (names.every((name) => calls.some((call) => call.name === name))) return calls;
    if (Date.now() > deadline) fail(`${what}: the page asked ${JSON.stringify(calls.map((call) => call.name))}, not ${JSON.stringify(names)}`);
    await pause(50);
  }
}

async function waitForTile(page, name, what) {
  await page
    .waitForFunction((name) => document.querySelector(`[data-screen=baul] .tile:has(.label[title="${name}"])`), { timeout: STEP_TIMEOUT_MS }, name)
    .catch(() => fail(`${what}: the Baúl shows no "${name}"`));
}

// The shell's file dialog, asked with the vault's title and kinds, brings a file to Recientes.
async function shellDialog(page, uploads) {
  await page.evaluate((paths) => (window.__dialog.answer = paths), [await handOver(page, uploads['faro-4.jpg'])]);
  await page.click('[data-screen=baul] [data-action=vault-upload]');
  await page.click('[data-layer=vault-upload] [data-action=choose-files]');
  await page
    .waitForFunction(() => document.querySelector('[data-upload-items]')?.textContent.includes('faro-4.jpg'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the upload dialog does not list the file the shell\'s dialog chose'));
  const asked = await page.evaluate(() => window.__dialog.asked);
  const expected = [{
    multiple: true,
    title: 'Subir al baúl',
    filters: [{ name: 'Archivos', extensions: ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'mp4', 'm4v', 'webm', 'mov', 'avi', 'mkv', 'flv', 'wmv', '3gp', 'ogv'] }],
  }];
  if (JSON.stringify(asked) !== JSON.stringify(expected)) fail(`the shell's file dialog was asked ${JSON.stringify(asked)}`);
  await page.click('[data-layer=vault-upload] [data-action=upload]');
  await vaultNotice(page, '1 archivo subido a Recientes · solo en este equipo hasta que haya un nodo de respaldo', "the upload from the shell's dialog");
  await waitForTile(page, 'faro-4.jpg', "the upload from the shell's dialog");
}

// A drop from the desktop: the shell hands its paths over, and they go to the album the drag was over.
async function shellDrop(page, uploads, subidas) {
  const row = `[data-screen=baul] .tree li[data-album-id="${subidas.id}"]`;
  await waitFor(page, row, 'the window\'s Baúl has no "Subidas"');
  await page.evaluate((row) => {
    const element = document.querySelector(row);
    const box = element.getBoundingClientRect();
    element.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2 }));
  }, row);
  await raise(page, 'file-drop', { paths: [await handOver(page, uploads['faro-3.jpg'])] });
  await vaultNotice(page, '1 archivo subido a Subidas · solo en este equipo hasta que haya un nodo de respaldo', 'the drop on "Subidas"');
  const count = await ask(page, 'get_shared_files_count', { albumId: subidas.id });
  if (count !== 3) fail(`after the drop "Subidas" holds ${count} files`);
}

// "media-ready" of an album's cover asks for the albums again; of any other file, it does not.
async function coverRefresh(page, subidas) {
  await page.click('[data-screen=baul] button[data-place=albums]');
  await waitFor(page, `[data-album-overview] [data-album-id="${subidas.id}"]`, 'the album overview has no "Subidas"');
  const albums = await ask(page, 'get_shared_albums');
  const cover = (Array.isArray(albums) ? albums : []).find((album) => album.id === subidas.id)?.cover_cid;
  if (!cover) fail(`"Subidas" has no cover: ${JSON.stringify(albums)}`);
  const other = await raise(page, 'media-ready', '0'.repeat(64));
  await pause(500);
  if ((await callsSince(page, other, ['get_shared_albums'])).length > 0) fail('a file that is no cover asked for the albums again');
  const mark = await raise(page, 'media-ready', cover);
  await waitForCalls(page, mark, ['get_shared_albums'], "the cover's media-ready");
}

// A change of the account elsewhere reloads the vault 400 ms later when it names the vault.
async function accountChanges(page) {
  await page.click('[data-screen=baul] button[data-place=recent]');
  await waitFor(page, '[data-screen=baul] [data-media-root] .tile', 'Recientes shows nothing in the window');
  await pause(300);
  const others = await raise(page, 'account-changed', ['groups', 'read']);
  await pause(800);
  const stray = await callsSince(page, others, ['get_shared_files', 'get_shared_albums']);
  if (stray.length > 0) fail(`a change of groups reloaded the vault: ${JSON.stringify(stray)}`);
  const mark = await raise(page, 'account-changed', ['vault']);
  const reloaded = await waitForCalls(page, mark, ['get_shared_files', 'get_shared_albums'], 'a change of the vault');
  const after = Math.min(...reloaded.map((call) => call.at)) - mark;
  if (after < 350) fail(`a change of the vault reloaded it ${Math.round(after)} ms after, not 400`);
}

// An empty followed album opened from Recientes syncs once, from the vault; its author closed it:
// the vault says so and goes back to Recientes.
async function emptyFollowedAlbum(page) {
  await page.evaluate((album) => {
    window.__followed.albums = [album];
    window.__followed.sync[album.id] = { retired: true };
  }, FOLLOWED);
  await raise(page, 'account-changed', ['vault']);
  const row = `[data-screen=baul] .tree li[data-album-id="${FOLLOWED.id}"]`;
  await waitFor(page, row, 'the followed album is not in the tree');
  const mark = await page.evaluate(() => performance.now());
  await page.click(row);
  await vaultNotice(page, `«${FOLLOWED.name}» fue cerrado por su autor — copia retirada (tus archivos quedan en Recientes)`, 'the empty followed album');
  await page
    .waitForFunction(() => document.querySelector('[data-screen=baul] button[data-place=recent]')?.classList.contains('current'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the retired album did not go back to Recientes'));
  await pause(300);
  const syncs = await callsSince(page, mark, ['sync_live_album']);
  if (syncs.length !== 1 || syncs[0].args.albumId !== FOLLOWED.id) fail(`opening the empty followed album synced ${JSON.stringify(syncs)}`);
}

export async function windowSteps(node, uploads, subidas, problems) {
  const page = await openWindowPage(node.browser, node.page.url(), await pageToken(node.page), problems);
  try {
    await page.click('button[title="Toda tu media en la red"]');
    await waitFor(page, '[data-screen=baul] [data-media-root]', "the window's Baúl never opened");
    await shellDialog(page, uploads);
    await shellDrop(page, uploads, subidas);
    await coverRefresh(page, subidas);
    await accountChanges(page);
    await emptyFollowedAlbum(page);
    console.log("window: the shell's dialog and drop bring files in, a cover's media-ready and a vault change reload, an empty followed album syncs once");
  } finally {
    await page.close();
  }
}
