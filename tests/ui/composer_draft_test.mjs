#!/usr/bin/env node
// What a person types in a conversation and does not send stays there until the program took it,
// and no longer than its conversation and its account.
//
// First in a real browser against the stand-in backend, with the program's answers given by the
// page's request interception. With the program stopped (every call refused as a stopped program
// refuses it), Ana writes in the group and presses Enviar: the page says it cannot reach the
// program and the text stays in the composer. The program comes back and the page is reloaded:
// the group's composer holds the text again, and the chat's, where nothing was typed, is empty.
// Sent with the program there, the text leaves the composer, and after one more reload it is not
// back. A text the program refuses once Ana went on to the chat is back in the group's composer as
// she opens it again, and the group says why in the program's words.
//
// Then on the real program in browser mode, one browser profile throughout. Ana has a chat with
// Beto (put in her store while her program is stopped, as accepting his request leaves it: no
// second program is needed for what the composer keeps) and two groups, "Cumpleaños" and
// "Vecinos", and types in all three without sending. Her program is stopped with SIGTERM and
// started again, its page on the new address: all three composers read what she typed, and she
// goes on writing in "Vecinos" there. With the program off again she types over the draft of
// "Cumpleaños" and presses Enviar, which cannot reach it; started again, the program serves its
// page on the port it served on before, and what she typed with the program off is the draft that
// comes back (the page's storage of that address held it, sealed: no word of it there). Then a text typed with the program off
// is older than one typed afterwards in another page (another tab of her browser) once the program
// was back: when her page loads again the later text stays, in the composer and in the store.
// She blocks Beto in the chat and deletes "Cumpleaños"
// ("Borrar" held): the program keeps neither of their drafts. She creates a new user in Ajustes; the program starts again as the new account,
// which joins "Vecinos" through its invitation: its composer is empty, after a reload too, and
// the new account's store holds no draft. Finally, with the browser closed, no word of any draft
// is in the profile's Local Storage.
//   CORVETAIL_BIN            the program
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CALL_FAILURES } from '../../ui/src/lib/loopback_calls.js';
import { DRAFTS_KEY, SEALED_DRAFTS_KEY } from '../../ui/src/lib/composer_drafts.js';
import { COMPOSER, composerText, typeOver } from './composer_steps.mjs';
import { filesUnder } from './files_under.mjs';
import { openGroupNamed } from './live_album_steps.mjs';
import {
  STEP_TIMEOUT_MS,
  byText,
  fail,
  holdButton,
  interfaceAddress,
  leaveConnectionLayers,
  openAddress,
  reloadsAfter,
  startBackend,
  waitForSplashToLeave,
  walkOnboarding,
  watchPage,
} from './harness.mjs';
import { answerCommands, onStandInPage, standInSetup } from './stand_in_page.mjs';
import { createGroup, exited, failOnProblems, joinWith, twoNodeSetup, waitFor } from './two_nodes.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const CHAT = 'c0000000000000000000000000000001';
const TYPED = 'Te escribo aunque el programa esté parado';
const REFUSED = 'Lo mando y me voy al chat';
const REFUSAL = 'Este envío ya salió con otro texto, «hola»: este no salió. Pulsa Enviar para mandarlo.';

// What the program answers while it runs; `program.stopped` refuses every call as the browser
// refuses a call to a program that is not there.
const program = { stopped: false, sent: [] };
const ANSWERS = {
  get_identity_status: () => ({ seed_acknowledged: true }),
  list_groups: () => [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
  switch_group: () => null,
  get_group_sync_state: ({ groupId }) => ({ group_id: groupId, rev: 1, filling: false, state: 'synced' }),
  get_messages: () => [],
  get_group_members_count: () => 2,
  get_group_waiting_sends: () => 0,
  send_message: ({ groupId, text }) => {
    if (program.refuse) return program.refuse.promise;
    program.sent.push(text);
    return { id: 'm1', group_id: groupId, sender_peer_id: '12D3KooWMockPeer', sender_name: 'Ana', text, timestamp: 100, is_own: true };
  },
  pchat_list_chats: () => [{ id: CHAT, name: 'Beto', peer_id: '12D3KooWBeto', created_at: 1000, last_msg_at: 0, unread_count: 0, state: 'active', via: 'link' }],
  pchat_list_requests: () => [],
  pchat_list_blocked: () => [],
  pchat_get_settings: () => ({ allow_from_groups: true, inbox_epoch: 0, nodes_with_inbox: 1 }),
};


async function openGroup(page) {
  await page.click('button[title="Tus grupos e invitaciones"]');
  await page.click(`[data-screen=explorar] button${byText('Fotos')}`);
  await page.waitForSelector(`[data-screen=group][data-group-id="${GROUP}"] textarea[name=composer]`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the group never opened'));
}

async function openChat(page) {
  await page.click('button[title="Tus chats con una persona"]');
  await page.click(`[data-chat-id="${CHAT}"] button`);
  await page.waitForSelector(`[data-screen=group][data-group-id="${CHAT}"]`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the chat never opened'));
}

// The page loaded again, as a person reloads it, at Explorar.
async function reload(page) {
  await page.reload();
  await waitForSplashToLeave(page);
  await leaveConnectionLayers(page);
}

async function standInProgram() {
  const setup = standInSetup();
  await onStandInPage(setup, 700, async (page, address) => {
    await answerCommands(page, [], { answers: ANSWERS, stopped: () => program.stopped });
    await page.goto(address);
    await waitForSplashToLeave(page);
    await leaveConnectionLayers(page);
    await openGroup(page);

    // The program stops; Ana writes and presses Enviar.
    program.stopped = true;
    await page.type(COMPOSER, TYPED);
    await page.click('[data-screen=group] [data-action=send]');
    await page.waitForSelector('[role=alertdialog]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Enviar without the program said nothing'));
    const said = await page.$eval('[role=alertdialog] p', (line) => line.textContent.trim());
    if (said !== CALL_FAILURES.unreachable) fail(`Enviar without the program says "${said}"`);
    await page.click(`[role=alertdialog] button${byText('Aceptar')}`);
    if ((await composerText(page)) !== TYPED) fail(`the failed send left "${await composerText(page)}" in the composer`);

    // The program is back and the page reloaded: the text is where Ana left it, and only there.
    program.stopped = false;
    await reload(page);
    await openChat(page);
    if ((await composerText(page)) !== '') fail(`the chat's composer, where nothing was typed, reads "${await composerText(page)}"`);
    await openGroup(page);
    if ((await composerText(page)) !== TYPED) fail(`after the program came back and the page was reloaded the composer reads "${await composerText(page)}", not what Ana typed`);
    await page.screenshot({ path: join(setup.artifacts, 'composer-draft-kept.png') });

    // Sent with the program there, the text is gone for good.
    await page.click('[data-screen=group] [data-action=send]');
    await page.waitForSelector('[data-screen=group] [data-message-id=m1]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the kept text was not sent'));
    if (JSON.stringify(program.sent) !== JSON.stringify([TYPED])) fail(`the program was sent ${JSON.stringify(program.sent)}`);
    await reload(page);
    await openGroup(page);
    if ((await composerText(page)) !== '') fail(`after the text was sent and the page reloaded the composer reads "${await composerText(page)}"`);
    console.log('the text typed while the program was stopped outlived the failed send and the reload, and went once it was sent');

    // A text the program refuses once its group is no longer shown comes back to the group's
    // draft, and the group says why as it opens.
    let refuse;
    program.refuse = { promise: new Promise((resolve, reject) => (refuse = reject)) };
    await page.type(COMPOSER, REFUSED);
    await page.click('[data-screen=group] [data-action=send]');
    await openChat(page);
    refuse(REFUSAL);
    program.refuse = null;
    await openGroup(page);
    await page.waitForSelector('[role=alertdialog]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the group opened after its text was refused elsewhere says nothing'));
    const why = await page.$eval('[role=alertdialog] p', (line) => line.textContent.trim());
    if (why !== REFUSAL) fail(`the group opened after its text was refused elsewhere says "${why}"`);
    await page.click(`[role=alertdialog] button${byText('Aceptar')}`);
    if ((await composerText(page)) !== REFUSED) fail(`the text refused elsewhere left "${await composerText(page)}" in the group's composer`);
    console.log(`a text refused while its group was not shown is back in its composer as the group opens, which says: ${why}`);
  });
}


// ---- The real program --------------------------------------------------------------------------

const CHAT_DRAFT = 'Borrador del chat: mañana te cuento';
const CAKE_DRAFT = 'Borrador del grupo: traigo la tarta';
const NEIGHBOURS_DRAFT = 'Borrador de Vecinos: nos vemos el sábado';
const MORE_NEIGHBOURS = ' y llevo pan';
const TYPED_OFF = 'Escrito con el programa parado: llego tarde';
const OLDER_OFF = 'Escrito con el programa parado otra vez: no llego';
const LATER_ELSEWHERE = 'Escrito después en otra pestaña: sí llego';
const CAKE = 'Cumpleaños';
const NEIGHBOURS = 'Vecinos';
// A program's start and its page's return after "Crear Usuario Nuevo".
const RESTART_MS = 60000;
const HOLD_TO_DELETE_MS = 1300;
const HOLD_NEW_USER_MS = 1700;

const sqlite = (database, sql, ...options) => execFileSync('sqlite3', [...options, database, sql], { encoding: 'utf8' });
const storeOf = (folder) => join(folder, 'db', 'corvetail.db');

// The drafts a store holds, by conversation id.
function heldDrafts(database) {
  const rows = sqlite(database, 'SELECT json_group_object(group_id, text) FROM composer_drafts', '-readonly').trim();
  return JSON.parse(rows || '{}');
}

const sorted = (drafts) => JSON.stringify(Object.entries(drafts).sort());

// Polls the store until its drafts are `expected` (an object by conversation id).
async function storeHolds(database, expected, what) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  for (;;) {
    const held = heldDrafts(database);
    if (sorted(held) === sorted(expected)) return;
    if (Date.now() > deadline) fail(`${what}: the program keeps ${JSON.stringify(held)}, not ${JSON.stringify(expected)}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// Beto's chat as accepting his request leaves it in Ana's store: active, with his peer id.
function plantChat(database) {
  const chatId = randomBytes(16).toString('hex');
  // An Ed25519 key's peer id: the identity multihash of its protobuf-framed public key.
  const peer = `002408011220${randomBytes(32).toString('hex')}`;
  sqlite(
    database,
    `INSERT INTO direct_chats (chat_id, peer, name, state, via, created_at, created_by_me) VALUES ('${chatId}', X'${peer}', 'Beto', 2, 1, ${Math.floor(Date.now() / 1000)}, 0)`,
  );
  return chatId;
}

// What the program took of the page's hand-overs, by conversation: the last text it answered for.
function watchHandOvers(page) {
  const taken = new Map();
  page.on('response', (response) => {
    if (!response.url().endsWith('/ipc/set_composer_draft') || !response.ok()) return;
    const { groupId, text } = JSON.parse(response.request().postData() ?? '{}');
    taken.set(groupId, text);
  });
  return taken;
}

// Waits until the program took each text of `expected` (by conversation id) from the page.
async function handedOver(taken, expected) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (Object.entries(expected).some(([id, text]) => taken.get(id) !== text)) {
    if (Date.now() > deadline) fail(`the page handed the program ${JSON.stringify(Object.fromEntries(taken))} of ${JSON.stringify(expected)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function openNamedGroup(page, name) {
  await openGroupNamed(page, name);
  await waitFor(page, COMPOSER, `${name} never opened`);
}

async function openChatWith(page, chatId) {
  await page.click('button[title="Tus chats con una persona"]');
  await waitFor(page, `[data-screen=chats] [data-chat-id="${chatId}"] button`, 'the chat with Beto is not listed');
  await page.click(`[data-screen=chats] [data-chat-id="${chatId}"] button`);
  await waitFor(page, `[data-screen=group][data-group-id="${chatId}"]`, 'the chat with Beto never opened');
}

// Ana's program on `dataDir`, its page loaded in `page`; the address it serves.
async function startProgram(run, page) {
  run.backend = startBackend(run.dataDir);
  const address = await interfaceAddress(run.backend).catch((error) => fail(`Ana's program: ${error.message}`));
  await openAddress(page, address);
  return address;
}

async function stopProgram(run) {
  run.backend.kill('SIGTERM');
  await exited(run.backend, "Ana's program");
}

// Waits until the page's own storage keeps, sealed, what its program has not taken, and no word
// of `text` is in that storage.
async function keptInPage(page, text) {
  await page
    .waitForFunction((key, text) => localStorage.getItem(key) !== null && !JSON.stringify(localStorage).includes(text), { timeout: STEP_TIMEOUT_MS }, SEALED_DRAFTS_KEY, text)
    .catch(() => fail(`with the program off the page never kept "${text}" sealed`));
}

// What the page's storage keeps of the drafts, sealed or in the clear; null when nothing.
const draftsInPage = (page) => page.evaluate((keys) => keys.map((key) => localStorage.getItem(key)).find((held) => held !== null) ?? null, [SEALED_DRAFTS_KEY, DRAFTS_KEY]);

// Every byte of the profile's Local Storage, with the words of `texts` that are in it in either
// of the encodings it stores text in.
function wordsInLocalStorage(profile, texts) {
  const folder = join(profile, 'Default', 'Local Storage');
  if (!existsSync(folder)) fail(`the profile has no Local Storage at ${folder}: nothing was checked`);
  const bytes = Buffer.concat(filesUnder(folder).map((name) => readFileSync(join(folder, name))));
  return texts.filter((text) => bytes.includes(Buffer.from(text, 'latin1')) || bytes.includes(Buffer.from(text, 'utf16le')));
}

async function realProgram() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['sqlite3']);
  const run = { dataDir: mkdtempSync(join(tmpdir(), 'corvetail-drafts-')), backend: null };
  const profile = mkdtempSync(join(tmpdir(), 'corvetail-drafts-profile-'));
  const problems = [];
  let browser = null;
  let page = null;
  try {
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: profile,
      args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--window-size=1100,700'],
      defaultViewport: { width: 1100, height: 700 },
    });
    page = await browser.newPage();
    watchPage(page, problems);
    const taken = watchHandOvers(page);
    await startProgram(run, page);
    await walkOnboarding(page, 'Ana');
    await waitFor(page, '[data-screen=explorar]', 'Ana never reached Explorar');
    await createGroup(page, CAKE);
    const cake = await page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
    await page.click('button[title="Tus grupos e invitaciones"]');
    const invitation = await createGroup(page, NEIGHBOURS);
    const neighbours = await page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
    const database = storeOf(run.dataDir);

    await stopProgram(run);
    const chat = plantChat(database);
    await startProgram(run, page);
    await leaveConnectionLayers(page);

    // Ana types in all three and sends none.
    await openChatWith(page, chat);
    await composerText(page);
    await page.type(COMPOSER, CHAT_DRAFT);
    await openNamedGroup(page, CAKE);
    await composerText(page);
    await page.type(COMPOSER, CAKE_DRAFT);
    await openNamedGroup(page, NEIGHBOURS);
    await composerText(page);
    await page.type(COMPOSER, NEIGHBOURS_DRAFT);
    await handedOver(taken, { [chat]: CHAT_DRAFT, [cake]: CAKE_DRAFT, [neighbours]: NEIGHBOURS_DRAFT });
    const stored = await draftsInPage(page);
    if (stored !== null) fail(`with the program holding the drafts the page still keeps ${stored}`);

    // Quit with SIGTERM and started again: the page on its new address finds all three.
    const before = new URL(page.url()).port;
    await stopProgram(run);
    const after = new URL(await startProgram(run, page)).port;
    console.log(`the program served its page on port ${before}, then on port ${after}`);
    await leaveConnectionLayers(page);
    for (const [open, expected, where] of [
      [() => openChatWith(page, chat), CHAT_DRAFT, 'the chat'],
      [() => openNamedGroup(page, CAKE), CAKE_DRAFT, CAKE],
      [() => openNamedGroup(page, NEIGHBOURS), NEIGHBOURS_DRAFT, NEIGHBOURS],
    ]) {
      await open();
      const shown = await composerText(page);
      if (shown !== expected) fail(`after the program's restart (port ${before} → ${after}) the composer of ${where} reads "${shown}", not "${expected}"`);
    }
    await page.screenshot({ path: join(artifacts, 'composer-draft-after-restart.png') });
    // She goes on writing in the group she has open, on the page's new address.
    await page.type(COMPOSER, MORE_NEIGHBOURS);
    await handedOver(taken, { [neighbours]: NEIGHBOURS_DRAFT + MORE_NEIGHBOURS });

    // With the program off she types over the group's draft and presses Enviar; the program
    // started again serves its page where it did, and her last words come back.
    await openNamedGroup(page, CAKE);
    await composerText(page);
    await stopProgram(run);
    await typeOver(page, TYPED_OFF);
    await page.click('[data-screen=group] [data-action=send]');
    await waitFor(page, '[role=alertdialog]', 'Enviar without the program said nothing');
    await page.click(`[role=alertdialog] button${byText('Aceptar')}`);
    await keptInPage(page, TYPED_OFF);
    const off = new URL(page.url()).port;
    const back = new URL(await startProgram(run, page)).port;
    if (back !== off) fail(`started again, the program serves its page on port ${back}, not on ${off} where the page kept what was typed`);
    await leaveConnectionLayers(page);
    await openNamedGroup(page, CAKE);
    const afterOff = await composerText(page);
    if (afterOff !== TYPED_OFF) fail(`what Ana typed with the program off gave way to "${afterOff}" once it was back`);
    await storeHolds(database, { [chat]: CHAT_DRAFT, [cake]: TYPED_OFF, [neighbours]: NEIGHBOURS_DRAFT + MORE_NEIGHBOURS }, 'the program back');
    await page.screenshot({ path: join(artifacts, 'composer-draft-typed-off.png') });

    // A text typed with the program off, then a later one in another page once it is back: as her
    // page loads again, the later one stays.
    await stopProgram(run);
    await typeOver(page, OLDER_OFF);
    await keptInPage(page, OLDER_OFF);
    run.backend = startBackend(run.dataDir);
    const address = await interfaceAddress(run.backend).catch((error) => fail(`Ana's program: ${error.message}`));
    // Another tab of her browser: a browser of its own would be refused the start her tab took.
    const other = await browser.newPage();
    watchPage(other, problems);
    await other.goto(address);
    await waitForSplashToLeave(other);
    await leaveConnectionLayers(other);
    await openNamedGroup(other, CAKE);
    await composerText(other);
    await typeOver(other, LATER_ELSEWHERE);
    await storeHolds(database, { [chat]: CHAT_DRAFT, [cake]: LATER_ELSEWHERE, [neighbours]: NEIGHBOURS_DRAFT + MORE_NEIGHBOURS }, 'the other page typing');
    await other.close();
    await page.bringToFront();
    await openAddress(page, address);
    await leaveConnectionLayers(page);
    await openNamedGroup(page, CAKE);
    const newest = await composerText(page);
    if (newest !== LATER_ELSEWHERE) fail(`the text typed with the program off, older, came back as "${newest}" over the one typed later`);
    await storeHolds(database, { [chat]: CHAT_DRAFT, [cake]: LATER_ELSEWHERE, [neighbours]: NEIGHBOURS_DRAFT + MORE_NEIGHBOURS }, 'her page loaded again');
    const leftInPage = await draftsInPage(page);
    if (leftInPage !== null) fail(`handed over, the older text still waits in the page: ${leftInPage}`);

    // Blocked and deleted: their drafts go; the other group keeps its own.
    await openChatWith(page, chat);
    await page.click('[data-action=block-chat]');
    await waitFor(page, '[data-action=confirm-block]', 'Bloquear asked nothing');
    await page.click('[data-action=confirm-block]');
    await openNamedGroup(page, CAKE);
    await holdButton(page, `[data-screen=group] button${byText('Borrar')}`, HOLD_TO_DELETE_MS, 'the group has no "Borrar"');
    await page
      .waitForFunction((id) => !document.querySelector(`[data-screen=group][data-group-id="${id}"]`), { timeout: STEP_TIMEOUT_MS }, cake)
      .catch(() => fail(`${CAKE} stayed open after "Borrar" was held`));
    await storeHolds(database, { [neighbours]: NEIGHBOURS_DRAFT + MORE_NEIGHBOURS }, 'after the chat was blocked and the group deleted');

    // A new user: the program starts again as the new account, whose page comes back by itself.
    await page.click('button[title="Ajustes"]');
    const head = await waitFor(page, '[data-section=identidad] button.head', 'Ajustes has no identity section');
    if ((await head.evaluate((button) => button.getAttribute('aria-expanded'))) !== 'true') await head.click();
    const newUser = `[data-section=identidad] button${byText('Crear Usuario Nuevo')}`;
    await waitFor(page, newUser, 'Ajustes has no "Crear Usuario Nuevo"');
    await page.$eval(newUser, (button) => button.scrollIntoView({ block: 'center' }));
    await reloadsAfter(
      page,
      () => holdButton(page, newUser, HOLD_NEW_USER_MS, 'Ajustes has no "Crear Usuario Nuevo"'),
      'the page did not come back by itself after "Crear Usuario Nuevo"',
      RESTART_MS,
    );
    await walkOnboarding(page, 'Luisa');
    await waitFor(page, '[data-screen=explorar]', 'the new user never reached Explorar');
    await joinWith(page, invitation);
    for (const moment of ['joined', 'after a reload']) {
      if (moment !== 'joined') {
        await page.reload();
        await waitForSplashToLeave(page);
        await leaveConnectionLayers(page);
        await openNamedGroup(page, NEIGHBOURS);
      }
      const shown = await composerText(page);
      if (shown !== '') fail(`the new user's ${NEIGHBOURS}, ${moment}, reads "${shown}" in its composer`);
    }
    const accounts = filesUnder(run.dataDir).filter((name) => /^accounts\/[^/]+\/db\/corvetail\.db$/.test(name));
    if (accounts.length !== 1) fail(`the new user's store is not alone in accounts/: ${JSON.stringify(accounts)}`);
    const theirs = heldDrafts(join(run.dataDir, accounts[0]));
    if (Object.keys(theirs).length > 0) fail(`the new user's store holds the drafts ${JSON.stringify(theirs)}`);
    await page.screenshot({ path: join(artifacts, 'composer-draft-new-user.png') });
    await failOnProblems([{ page }], problems);

    await browser.close();
    browser = null;
    const left = wordsInLocalStorage(profile, [CHAT_DRAFT, CAKE_DRAFT, NEIGHBOURS_DRAFT, MORE_NEIGHBOURS.trim()]);
    if (left.length > 0) fail(`with the browser closed its profile's Local Storage still holds ${JSON.stringify(left)}`);
    console.log('the drafts came back after the restart on a new address, went with the blocked chat, the deleted group and the old user, and left no word in the profile');
  } catch (error) {
    await page?.screenshot({ path: join(artifacts, 'composer-draft-last.png') }).catch(() => {});
    throw error;
  } finally {
    await browser?.close();
    run.backend?.kill('SIGTERM');
    if (run.backend) await exited(run.backend, "Ana's program").catch(() => {});
    rmSync(run.dataDir, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  }
}

async function main() {
  await standInProgram();
  await realProgram();
  console.log('PASS');
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
