// What the interface tests of live albums share: the test's own Nostr relay and data folders that
// name it alone, photos made with ffmpeg, the Baúl and a group opened by name, an album sent live
// to a group from its gallery, the card of an album in the open group, a card kept (followed)
// and captured as one's own album, and the pictures of an open vault gallery's tiles.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { STEP_TIMEOUT_MS, byText, fail, interfaceAddress, startBackend } from './harness.mjs';
import { ask, run, wholeHere } from './media_steps.mjs';
import { waitFor } from './two_nodes.mjs';
import { drag, dropFiles, tileOf, vaultNotice } from './vault_steps.mjs';

// The relays are checked 3 s after the start and every 5 s after that.
const RELAY_TIMEOUT_MS = 30000;
const RELAY = fileURLToPath(new URL('../nostr_relay/relay.mjs', import.meta.url));

// Fails saying what to run when the relay's npm packages are not installed.
export function relayPackagesPresent() {
  if (!existsSync(new URL('../nostr_relay/node_modules/ws', import.meta.url))) fail("the test relay's npm packages are missing: run scripts/install-deps");
}

export function makePhoto(folder, name, pattern) {
  const photo = join(folder, name);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `${pattern}=size=640x480`, '-frames:v', '1', '-q:v', '3', photo]);
  return photo;
}

// The test's relay on loopback, pushed to `children` (to stop at the end); its ws:// address.
export function startRelay(children) {
  const relay = spawn(process.execPath, [RELAY, '--host', '127.0.0.1', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(relay);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test relay printed no port within 10 s')), 10000);
    relay.on('exit', (code) => reject(new Error(`the test relay ended (exit ${code})`)));
    relay.stdout.setEncoding('utf8');
    relay.stdout.once('data', (line) => {
      clearTimeout(timer);
      const match = /^listening (\d+)/.exec(line);
      if (match) resolve(`ws://127.0.0.1:${match[1]}`);
      else reject(new Error(`the test relay said "${line.trim()}"`));
    });
  }).catch((error) => fail(error.message));
}

// The relays live only in the account's store (setting "nostr:relays"): a first start makes the
// account's store, and with the program stopped the setting names the test relay alone.
export async function dataDirWithRelay(label, relay) {
  const dataDir = mkdtempSync(join(tmpdir(), `corvetail-live-album-${label}-`));
  const first = startBackend(dataDir);
  const stopped = new Promise((resolve) => first.on('exit', resolve));
  await interfaceAddress(first).catch((error) => fail(`${label}'s first start: ${error.message}`));
  first.kill('SIGTERM');
  await stopped;
  run('sqlite3', [join(dataDir, 'db', 'corvetail.db'), `INSERT OR REPLACE INTO config (key, value) VALUES ('nostr:relays', '${relay}')`]);
  return dataDir;
}

export async function waitForRelay(node) {
  const started = Date.now();
  for (;;) {
    const status = await ask(node.page, 'get_nostr_status');
    if (status?.connected_relays === 1 && status.relays?.length === 1) return;
    if (Date.now() - started > RELAY_TIMEOUT_MS) fail(`${node.label} never connected to the test relay alone: ${JSON.stringify(status)}`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

export async function openBaul(page) {
  await page.click('button[title="Toda tu media en la red"]');
  await waitFor(page, '[data-screen=baul] [data-media-root]', 'the Baúl never opened');
}

// The group `name` opened from Explorar; `who` is named in a failure.
export async function openGroupNamed(page, name, who = '') {
  const whose = who ? `${who}'s ` : '';
  await page.click('button[title="Tus grupos e invitaciones"]');
  const row = await waitFor(page, `[data-screen=explorar] button${byText(name)}`, `${whose}Explorar does not list "${name}"`);
  // Clicked on the element, not at its place: the list moves the program's current group to the
  // top when its answer comes, and a group switched to by a command rather than on this page
  // would take the row's place between the pointer's aim and its press.
  await row.evaluate((button) => button.click());
  await page
    .waitForFunction((name) => document.querySelector('[data-screen=group] h1')?.textContent === name, { timeout: STEP_TIMEOUT_MS }, name)
    .catch(() => fail(`${whose || 'the '}group "${name}" never opened`));
}

// A photo dropped on the Baúl, then dragged into the album.
export async function putIntoAlbum(page, photo, album) {
  await page.click('[data-screen=baul] button[data-place=recent]');
  await dropFiles(page, [photo]);
  const tile = await tileOf(page, photo.split('/').pop());
  await drag(page, tile.selector, album);
  return tile.cid;
}

// The album (its tree row `album`, the Baúl open) sent live to the group `groupName` from its
// gallery; the gallery is closed again once the Baúl said so.
export async function sendAlbumLive(page, album, name, groupName) {
  await page.click(album);
  await waitFor(page, '[data-vault-gallery] [data-action=send-album]', `"${name}" did not open as a gallery`);
  await page.click('[data-vault-gallery] [data-action=send-album]');
  const box = await page
    .waitForFunction(
      (groupName) => [...document.querySelectorAll('[data-vault-gallery] [role=dialog] label')].find((label) => label.querySelector("span")?.textContent === groupName)?.querySelector('input[type=checkbox]'),
      { timeout: STEP_TIMEOUT_MS },
      groupName,
    )
    .catch(() => fail(`the group picker does not list "${groupName}"`));
  await box.click();
  await page.click('[data-vault-gallery] [role=dialog] button.primary');
  await page
    .waitForFunction(() => document.querySelector('[data-gallery-notice]')?.textContent === 'Album vivo enviado a 1 grupo', { timeout: STEP_TIMEOUT_MS })
    .catch(async () => fail(`"${name}" was not sent live: ${await page.$eval('[data-vault-gallery]', (g) => g.innerText).catch(() => '')}`));
  await page.click('[data-vault-gallery] header button');
}

// The card of the album `name` in the open group, once it is there, within `timeout` ms.
export async function cardNamed(page, name, timeout) {
  const id = await page
    .waitForFunction(
      (name) => [...document.querySelectorAll('[data-screen=group] [data-album-card]')].find((card) => card.textContent.includes(`${name} ·`))?.dataset.albumCard,
      { timeout },
      name,
    )
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`the group shows no card of "${name}"`));
  return `[data-screen=group] [data-album-card="${id}"]`;
}

// The card `card` of the album `name` opened and kept in the Baúl, which then follows it; the
// followed copy captured from the Baúl becomes an album of one's own holding `photoCid`. The
// program's own album id.
export async function keepAndCapture(page, card, name, photoCid) {
  await page.click(`${card} [data-action=open-album]`);
  await waitFor(page, `${card} [data-action=save-album]`, `the card of "${name}" offers no saving`);
  await page.click(`${card} [data-action=save-album]`);
  await waitFor(page, `${card} [data-in-vault]`, `keeping "${name}" in the Baúl did not mark the card`);

  await openBaul(page);
  const followedId = await page
    .waitForFunction(
      (name) => [...document.querySelectorAll('[data-screen=baul] .tree li')].find((li) => li.querySelector('.name')?.textContent === name && li.textContent.includes('sigue a su autor'))?.dataset.albumId,
      { timeout: STEP_TIMEOUT_MS },
      name,
    )
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`the Baúl has no followed album "${name}"`));
  await page.click(`[data-screen=baul] .tree li[data-album-id="${followedId}"]`);
  await waitFor(page, `[data-vault-gallery="${followedId}"] [data-action=capture-album]`, 'the followed album offers no capture');
  await page.click(`[data-vault-gallery="${followedId}"] [data-action=capture-album]`);
  await vaultNotice(page, `Captura guardada: «${name}» es ahora tuya (dejas de seguir al autor)`, 'the capture');

  // The program holds an own album of that name with the photo, and no followed one.
  const albums = await ask(page, 'get_shared_albums');
  const named = (Array.isArray(albums) ? albums : []).filter((entry) => entry.name === name);
  if (named.length !== 1 || named[0].id === followedId || named[0].live_kind === 'foreign' || named[0].file_count !== 1) {
    fail(`after the capture the program holds ${JSON.stringify(named)}`);
  }
  const own = named[0].id;
  // The new album is the one opened, with its photo, where the followed one was.
  await page
    .waitForFunction(
      (own, cid) => [...document.querySelectorAll(`[data-vault-gallery="${own}"] .tile`)].map((item) => item.dataset.cid).join() === cid,
      { timeout: STEP_TIMEOUT_MS },
      own,
      photoCid,
    )
    .catch(() => fail('the captured album did not open with its photo'));
  return own;
}

// A tile shows its picture this soon after its file is whole here.
const PICTURE_MS = 5000;

// Each tile of `cids` in the open vault gallery `gallery` shows its picture within PICTURE_MS of
// its file being whole on the node (within `within` ms); for each, when its file came whole and
// when its picture showed, in ms from the call.
export async function galleryPictures(page, gallery, cids, within, what) {
  const took = [];
  const asked = Date.now();
  for (const cid of cids) {
    await wholeHere(page, cid, within);
    const whole = Date.now();
    await page
      .waitForFunction(
        (selector) => {
          const img = document.querySelector(selector);
          return img?.complete && img.naturalWidth > 0;
        },
        { timeout: PICTURE_MS, polling: 100 },
        `${gallery} .tile[data-cid="${cid}"] img`,
      )
      .catch(async () => {
        const img = await page.$eval(`${gallery} .tile[data-cid="${cid}"] img`, (img) => `${img.src} (${img.complete ? 'loaded' : 'loading'}, ${img.naturalWidth} px)`).catch(() => 'no picture');
        fail(`${what}: ${PICTURE_MS / 1000} s after its file came whole, the tile of ${cid.slice(0, 8)} shows ${img}`);
      });
    took.push({ whole: whole - asked, shown: Date.now() - asked });
  }
  return took;
}
