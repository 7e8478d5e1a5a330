#!/usr/bin/env node
// Following a friend's live album as it grows, on two real programs in browser mode, each driven
// by its own Chromium, with the test's Nostr relay on loopback as the only relay of both. Ana
// makes the album "Playa" of one photo in her Baúl and sends it live to the group she shares
// with Beto; Beto opens its card, keeps it in his Baúl (following it) and sees one photo. Ana
// adds a second photo; Beto's card, left open all the while, moves to version 2 with both
// photos; his followed copy, opened once, brings in the new one with its counts (the gallery's,
// the Baúl's and its tree's) saying two, each tile showing its photo within seconds of the file
// coming whole to Beto, and he opens it from his own Baúl. Beto proposes a
// photo of his own for the album; Ana's card shows the proposal's badge, and opened from it the
// gallery scrolls to the proposals and marks them for 1.4 s; the proposal names the photo, of
// which Ana has no picture yet. Ana accepts it and Beto's copy takes his photo in; Ana deletes
// the album and Beto's copy retires, leaving its photos in his Recientes. Ana sends a second live
// album, "Faro"; Beto keeps it and captures his followed copy: it becomes an album of his own
// (the followed one gone), opened in its place with the same way back, its tile showing its photo.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail } from './harness.mjs';
import {
  cardNamed,
  dataDirWithRelay,
  galleryPictures,
  keepAndCapture,
  makePhoto,
  openBaul,
  openGroupNamed,
  putIntoAlbum,
  relayPackagesPresent,
  sendAlbumLive,
  startRelay,
  waitForRelay,
} from './live_album_steps.mjs';
import { ask } from './media_steps.mjs';
import { createGroup, failOnProblems, joinWith, onboardBoth, startNode, twoNodeSetup, waitFor } from './two_nodes.mjs';
import { createAlbum, drag, tileOf } from './vault_steps.mjs';

const GROUP_NAME = 'Verano';
const ALBUM_NAME = 'Playa';
const CAPTURED_NAME = 'Faro';
// An open card asks the pointer again every 15 s, and a missing manifest is fetched from its
// author while the card asks again every 5 s.
const GROWTH_TIMEOUT_MS = 60000;
// The mark lasts 1.4 s; seen ending within this much more.
const FLASH_SLACK_MS = 3000;

// An edit of a live album is published in the background: the version counts once its pointer
// went to the relay, and a follower asking before then is rightly shown the version before.
async function waitForPublished(node, name, version) {
  const started = Date.now();
  for (;;) {
    const albums = await ask(node.page, 'get_shared_albums');
    const album = Array.isArray(albums) ? albums.find((a) => a.name === name) : null;
    if (album?.live_ver >= version) return album;
    if (Date.now() - started > GROWTH_TIMEOUT_MS) fail(`${node.label}'s "${name}" never reached version ${version}: ${JSON.stringify(album)}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

async function vaultNotice(page, text, what) {
  await page
    .waitForFunction((text) => document.querySelector('[data-notice]')?.textContent.includes(text), { timeout: STEP_TIMEOUT_MS }, text)
    .catch(async () => fail(`${what}: the Baúl did not say "${text}" (it says "${await page.$eval('[data-notice]', (n) => n.textContent).catch(() => '')}")`));
}

const card = '[data-screen=group] [data-album-card]';

// The card's gallery as the page shows it: its live version and status and its files.
const shownGallery = (page) =>
  page.evaluate((card) => {
    const gallery = document.querySelector(`${card} .album-gallery`);
    if (!gallery) return null;
    const cids = [...gallery.querySelectorAll('[data-media-tile]')].map((tile) => tile.dataset.mediaTile);
    return { ver: gallery.dataset.liveVer, status: gallery.dataset.liveStatus, cids: cids.sort() };
  }, card);

async function openCard(page, what) {
  await page
    .waitForFunction((card, name) => document.querySelector(card)?.textContent.includes(`${name} ·`), { timeout: STEP_TIMEOUT_MS }, card, ALBUM_NAME)
    .catch(() => fail(`${what}: the group shows no card of "${ALBUM_NAME}"`));
  await page.click(`${card} [data-action=open-album]`);
  await waitFor(page, `${card} .album-gallery`, `${what}: the card did not open as a gallery`);
}

// `explain` (optional) adds what the program says when the card is not as expected.
async function expectGallery(page, expected, timeout, what, explain = async () => '') {
  await page
    .waitForFunction(
      (card, expected) => {
        const gallery = document.querySelector(`${card} .album-gallery`);
        const cids = [...(gallery?.querySelectorAll('[data-media-tile]') ?? [])].map((tile) => tile.dataset.mediaTile).sort();
        return gallery?.dataset.liveStatus === expected.status && gallery.dataset.liveVer === expected.ver && JSON.stringify(cids) === JSON.stringify(expected.cids);
      },
      { timeout },
      card,
      { ...expected, cids: [...expected.cids].sort() },
    )
    .catch(async () => fail(`${what}: expected ${JSON.stringify(expected)}, the card shows ${JSON.stringify(await shownGallery(page))}${await explain()}`));
}

// What Beto's Baúl shows of the followed copy: its gallery's files and every count of it (the
// gallery's, the Baúl's header and the album's line in the tree).
const followedCopy = (page, album) =>
  page.evaluate((album) => {
    const gallery = document.querySelector('[data-vault-gallery]');
    const number = (selector) => Number.parseInt(document.querySelector(selector)?.textContent ?? '', 10);
    return {
      cids: [...(gallery?.querySelectorAll('.tile') ?? [])].map((item) => item.dataset.cid).sort(),
      gallery: number('[data-vault-gallery] [data-gallery-total]'),
      header: number('[data-screen=baul] [data-total]'),
      tree: number(`${album} .count`),
    };
  }, album);

// The followed copy in Beto's Baúl, opened once: it brings itself up to date beside its first
// page, and then holds `cids` with every count saying so.
async function expectFollowedCopy(page, album, cids, timeout) {
  // The Baúl lists its albums a moment after it opens.
  await waitFor(page, album, "Beto's Baúl does not list the followed album");
  await page.click(album);
  await waitFor(page, '[data-vault-gallery] .tile', "Beto's followed album did not open as a gallery");
  const n = cids.length;
  await page
    .waitForFunction(
      (album, expected) => {
        const gallery = document.querySelector('[data-vault-gallery]');
        const shown = [...(gallery?.querySelectorAll('.tile') ?? [])].map((item) => item.dataset.cid).sort();
        const number = (selector) => Number.parseInt(document.querySelector(selector)?.textContent ?? '', 10);
        return (
          JSON.stringify(shown) === JSON.stringify(expected) &&
          [number('[data-vault-gallery] [data-gallery-total]'), number('[data-screen=baul] [data-total]'), number(`${album} .count`)].every(
            (count) => count === expected.length,
          )
        );
      },
      { timeout },
      album,
      [...cids].sort(),
    )
    .catch(async () => fail(`Beto's followed copy, ${n} files expected, shows ${JSON.stringify(await followedCopy(page, album))}`));
}

// The author closed the album: opening the followed copy says so and closes its gallery, and
// the album leaves the tree. The closing pointer may come after the first opening.
async function retiredCopy(page, album) {
  const started = Date.now();
  for (;;) {
    await page.click(album);
    const said = await page
      .waitForFunction(() => document.querySelector('[data-notice]')?.textContent.includes('fue cerrado por su autor'), { timeout: 5000 })
      .then(() => true)
      .catch(() => false);
    if (said) break;
    if (Date.now() - started > GROWTH_TIMEOUT_MS) fail("Beto's followed copy never said its author closed it");
    await page.$('[data-vault-gallery] header button').then((close) => close?.click());
  }
  const notice = await page.$eval('[data-notice]', (element) => element.textContent);
  const expected = `«${ALBUM_NAME}» fue cerrado por su autor — tu copia seguida se retiró (los archivos quedan en Recientes)`;
  if (notice !== expected) fail(`Beto's Baúl says "${notice}"`);
  await page
    .waitForFunction((album) => !document.querySelector('[data-vault-gallery]') && !document.querySelector(album), { timeout: STEP_TIMEOUT_MS }, album)
    .catch(() => fail("the retired copy's gallery or tree entry stayed"));
}

// Ana sends "Faro" live; Beto keeps it, then captures his followed copy as his own album.
async function captureFollowedAlbum(a, b, photoCid, artifacts) {
  await openBaul(a.page);
  const album = await createAlbum(a.page, CAPTURED_NAME);
  const tile = await tileOf(a.page, 'ola.jpg');
  await drag(a.page, tile.selector, album);
  await sendAlbumLive(a.page, album, CAPTURED_NAME, GROUP_NAME);

  await openGroupNamed(b.page, GROUP_NAME);
  const faroCard = await cardNamed(b.page, CAPTURED_NAME, GROWTH_TIMEOUT_MS);
  const own = await keepAndCapture(b.page, faroCard, CAPTURED_NAME, photoCid);
  const [took] = await galleryPictures(b.page, `[data-vault-gallery="${own}"]`, [photoCid], GROWTH_TIMEOUT_MS, "Beto's captured album");
  console.log(`captured, from the album's opening: whole at ${took.whole} ms, picture at ${took.shown} ms`);
  // Opened where the followed one was: its way back leads to Recientes.
  const back = await b.page.$eval('[data-screen=baul] [data-action=vault-back]', (button) => button.textContent.trim());
  if (back !== 'Volver a Recientes') fail(`the captured album's back button reads "${back}"`);
  const tree = await b.page.$$eval('[data-screen=baul] .tree li', (items) => items.map((li) => li.textContent.replace(/\s+/g, ' ').trim()));
  if (tree.some((line) => line.includes('sigue a su autor'))) fail(`Beto's tree still follows an album: ${JSON.stringify(tree)}`);
  if (await b.page.$(`[data-vault-gallery="${own}"] [data-action=capture-album]`)) fail('the captured album still offers a capture');
  await b.page.screenshot({ path: join(artifacts, 'live-album-B-captured.png') });
  console.log(`captured: Beto's followed "${CAPTURED_NAME}" is now his own album ${own}`);
}

async function main() {
  relayPackagesPresent();
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['ffmpeg', 'sqlite3']);
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-live-album-'));

  const problems = [];
  const nodes = [];
  const children = [];
  const dataDirs = [];
  try {
    const first = makePhoto(fixtures, 'ola.jpg', 'testsrc2');
    const second = makePhoto(fixtures, 'arena.jpg', 'smptebars');
    const offered = makePhoto(fixtures, 'faro.jpg', 'mandelbrot');
    const relay = await startRelay(children);
    for (const label of ['A', 'B']) dataDirs.push(await dataDirWithRelay(label, relay));
    const a = await startNode('A', puppeteer, chromium, nodes, problems, { dataDir: dataDirs[0] });
    const b = await startNode('B', puppeteer, chromium, nodes, problems, { dataDir: dataDirs[1] });
    await onboardBoth(a, b);
    await Promise.all([waitForRelay(a), waitForRelay(b)]);
    await joinWith(b.page, await createGroup(a.page, GROUP_NAME));

    // Ana's album of one photo, sent live to the group from its gallery.
    await openBaul(a.page);
    const album = await createAlbum(a.page, ALBUM_NAME);
    const firstCid = await putIntoAlbum(a.page, first, album);
    await sendAlbumLive(a.page, album, ALBUM_NAME, GROUP_NAME);

    // Beto sees the card, opens it as it was sent and keeps it in his Baúl.
    await openCard(b.page, "Beto's group");
    if (!(await b.page.$eval(card, (element) => element.textContent)).includes('vivo')) fail('the card Beto got is not live');
    await expectGallery(b.page, { ver: '1', status: 'embedded', cids: [firstCid] }, STEP_TIMEOUT_MS, "Beto's card as sent");
    await b.page.click(`${card} [data-action=save-album]`);
    await waitFor(b.page, `${card} [data-in-vault]`, 'keeping the album in the Baúl did not mark the card');

    // Ana's album grows by a photo: its next version goes to the relay.
    const secondCid = await putIntoAlbum(a.page, second, album);
    await a.page.click(album);
    await a.page
      .waitForFunction(() => document.querySelectorAll('[data-vault-gallery] .tile').length === 2, { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail("Ana's album does not hold both photos"));
    await a.page.click('[data-vault-gallery] header button');
    const published = await waitForPublished(a, ALBUM_NAME, 2);

    // Beto's card, open since he saved it, follows its author to version 2 by itself.
    const asked = async () => {
      const answer = await ask(b.page, 'fetch_live_album', { pubkey: published.live_pubkey, d: published.live_d });
      return `; asked now, Beto's program answers ${JSON.stringify(answer)?.slice(0, 300)}`;
    };
    await expectGallery(b.page, { ver: '2', status: 'fresh', cids: [firstCid, secondCid] }, GROWTH_TIMEOUT_MS, "Beto's card after Ana's second photo", asked);
    await b.page.screenshot({ path: join(artifacts, 'live-album-B-card.png') });

    // His followed copy brings the new photo in, and it opens from his own Baúl.
    await openBaul(b.page);
    const followed = await (async () => {
      const id = await b.page
        .waitForFunction(
          (name) => [...document.querySelectorAll('[data-screen=baul] .tree li')].find((li) => li.querySelector('.name')?.textContent === name && li.textContent.includes('sigue a su autor'))?.dataset.albumId,
          { timeout: STEP_TIMEOUT_MS },
          ALBUM_NAME,
        )
        .then((handle) => handle.jsonValue())
        .catch(() => fail(`Beto's Baúl has no followed album "${ALBUM_NAME}"`));
      return `[data-screen=baul] .tree li[data-album-id="${id}"]`;
    })();
    await expectFollowedCopy(b.page, followed, [firstCid, secondCid], GROWTH_TIMEOUT_MS);
    const followedTook = await galleryPictures(b.page, '[data-vault-gallery]', [firstCid, secondCid], GROWTH_TIMEOUT_MS, "Beto's followed copy");
    const times = ({ whole, shown }) => `whole at ${whole} ms, picture at ${shown} ms`;
    console.log(`followed, from the gallery's opening: ${followedTook.map(times).join('; ')}`);
    await b.page.click(`[data-vault-gallery] .tile[data-cid="${secondCid}"]`);
    const shown = await waitFor(b.page, '[data-viewer] img', 'the viewer never opened the new photo');
    await b.page
      .waitForFunction((img) => img.complete && img.naturalWidth === 640, { timeout: GROWTH_TIMEOUT_MS }, shown)
      .catch(() => fail("Beto's viewer does not show Ana's new photo"));
    await b.page.click('[data-viewer-close]');
    await b.page.click('[data-vault-gallery] header button');

    // Beto proposes a photo of his own: dragged onto the followed album, it goes to its author.
    const offeredCid = await putIntoAlbum(b.page, offered, followed);
    await vaultNotice(b.page, `Propuesta enviada al dueño de «${ALBUM_NAME}»`, "Beto's proposal");

    // Ana's card shows the proposal; opened from it, the proposals are scrolled to and marked.
    await openGroupNamed(a.page, GROUP_NAME);
    const badge = await waitFor(a.page, `${card} [data-action=open-proposals]`, "Ana's card shows no proposal badge");
    const badgeText = await badge.evaluate((element) => element.textContent.trim());
    if (badgeText !== '1 propuesta') fail(`Ana's badge reads "${badgeText}"`);
    await badge.click();
    const proposals = await waitFor(a.page, `${card} .proposals[data-flash]`, 'the proposals were not marked when opened from the badge');
    const marked = Date.now();
    const inView = await proposals.evaluate((element) => {
      const box = element.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    });
    if (!inView) fail('the proposals were not scrolled into view');
    await a.page.screenshot({ path: join(artifacts, 'live-album-A-proposals.png') });
    await a.page
      .waitForFunction((card) => !document.querySelector(`${card} .proposals[data-flash]`), { timeout: 1400 + FLASH_SLACK_MS }, card)
      .catch(() => fail('the proposals stayed marked'));
    // Seen from outside the page, a little of the 1.4 s goes before the mark is first seen.
    if (Date.now() - marked < 700) fail(`the proposals were marked for ${Date.now() - marked} ms only`);
    const offer = await a.page.$eval(`${card} .proposal`, (element) => ({ state: element.dataset.state, text: element.textContent }));
    if (offer.state !== 'pending' || !offer.text.includes('Beto')) fail(`Ana's proposal reads ${JSON.stringify(offer)}`);
    // No message of Ana's carries Beto's photo and its key stays his until she accepts: the
    // proposal names the file instead of a picture, and fetches nothing it could not open.
    const unseen = await a.page.$eval(`${card} .proposal`, (element, cid) => ({
      name: element.querySelector(`[data-unseen="${cid}"]`)?.textContent ?? null,
      tiles: element.querySelectorAll('[data-media-tile]').length,
    }), offeredCid);
    if (unseen.name !== 'faro.jpg' || unseen.tiles !== 0) fail(`Ana's proposal shows ${JSON.stringify(unseen)}`);

    // Ana accepts it: her album's next version holds Beto's photo, and so does his copy.
    await a.page.click(`${card} [data-action=accept-proposal]`);
    await waitFor(a.page, `${card} .proposal[data-state=accepted]`, "Ana's accepted proposal is not shown as accepted");
    await openBaul(b.page);
    await expectFollowedCopy(b.page, followed, [firstCid, secondCid, offeredCid], GROWTH_TIMEOUT_MS);
    await b.page.click('[data-vault-gallery] header button');

    // Ana deletes the album; Beto's copy retires the next time he opens it, his files stay.
    await openBaul(a.page);
    await waitFor(a.page, album, `Ana's Baúl does not list "${ALBUM_NAME}"`);
    await a.page.click(album);
    await waitFor(a.page, '[data-vault-gallery]', `Ana's "${ALBUM_NAME}" did not open`);
    await a.page.click('[data-vault-gallery] header button');
    await a.page.click(`[data-screen=baul] button${byText('Borrar álbum')}`);
    await vaultNotice(a.page, `Álbum «${ALBUM_NAME}» borrado`, "Ana's deletion");
    await retiredCopy(b.page, followed);
    await b.page
      .waitForFunction((count) => document.querySelectorAll('[data-screen=baul] .tile').length === count, { timeout: STEP_TIMEOUT_MS }, 3)
      .catch(() => fail("Beto's Recientes do not keep the album's three photos"));
    await captureFollowedAlbum(a, b, firstCid, artifacts);

    await failOnProblems(nodes, problems);
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    for (const { page, label } of nodes) await page?.screenshot({ path: join(artifacts, `live-album-${label}-last.png`) }).catch(() => {});
    for (const { browser, backend } of nodes) {
      await browser?.close();
      backend.kill('SIGTERM');
    }
    for (const child of children) child.kill('SIGTERM');
    for (const dataDir of dataDirs) rmSync(dataDir, { recursive: true, force: true });
    rmSync(fixtures, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
