// What the tests of one account on two devices share: A's account with all its kinds of state
// (two groups, one shared with B; a chat with B; the permanent link; C's request through it,
// blocked; the name "Ana"), the review of someone's link, the second device A2 restored from A's
// phrase in onboarding, what either device shows of the account, and the account state the inbox node holds, opened outside
// the program from the phrase alone.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { RESTORING_TEXTS } from '../../ui/src/lib/restore_progress.js';
import { STEP_TIMEOUT_MS, addressInPageFile, byText, evaluateSettled, fail, holdButton, leaveConnectionLayers, reloadsAfter, waitForSplashToLeave, waitForText } from './harness.mjs';
import { ask } from './media_steps.mjs';
import { acceptAndGreet, askForChat, openChat, startFromReview, startOnLan } from './pchat_steps.mjs';
import { createGroup, expectMessage, joinWith, send, setInput, waitFor } from './two_nodes.mjs';

export const SHARED_GROUP = 'Vecinos';
export const OWN_GROUP = 'Familia';
const MESSAGE_ARRIVES_MS = 30000;
const ACCEPT_ARRIVES_MS = 60000;
// The owner reads its inbox every 45 s.
const INBOX_ITEM_ARRIVES_MS = 120000;
const RESTART_MS = 60000;
// The page finds the restarted program within a few seconds of its start (it asks again every
// 4 s at most).
const PAGE_RETURNS_MS = RESTART_MS + 5000;
const HOLD_TO_LEAVE_MS = 1200;
const CHATS_TAB = 'button[title="Tus chats con una persona"]';
const GROUPS_TAB = 'button[title="Tus grupos e invitaciones"]';
const SETTINGS_TAB = 'button[title="Ajustes"]';

const textOf = (page, selector) => page.$eval(selector, (element) => element.innerText).catch(() => '');

// Ajustes covers the tabs; its own button closes it.
async function closeSettings(page) {
  const close = await page.$('[data-screen=ajustes] [data-action=close-settings]');
  if (!close) return;
  await close.click();
  await page.waitForFunction(() => !document.querySelector('[data-screen=ajustes]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Ajustes never closed'));
}

async function openIdentitySettings(node) {
  if (!(await node.page.$('[data-screen=ajustes]'))) await node.page.click(SETTINGS_TAB);
  const head = await waitFor(node.page, '[data-section=identidad] button.head', `${node.label}'s Ajustes has no identity section`);
  if ((await head.evaluate((button) => button.getAttribute('aria-expanded'))) !== 'true') await head.click();
}

export async function showGroups(page, label) {
  await closeSettings(page);
  await page.click(GROUPS_TAB);
  await waitFor(page, '[data-screen=explorar]', `${label} never showed its groups`);
}

export async function showChats(page, label) {
  await closeSettings(page);
  await page.click(CHATS_TAB);
  await waitFor(page, '[data-screen=chats]', `${label} never showed the Chats screen`);
}

const openGroupId = (page) => page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);

// A's permanent link as the share dialog shows it, once made.
export async function shownPermanentLink(page, label) {
  await showChats(page, label);
  await page.click('[data-action=share-link]');
  await waitFor(page, '[data-dialog=share-link]', `${label}'s share dialog never opened`);
  // The dialog grows when its first link arrives: a press before that lands where the button was.
  await waitFor(page, '[data-dialog=share-link] [data-field=link-url]', `${label}'s share dialog never showed its first link`);
  await page.click('[data-dialog=share-link] [data-kind=permanent]');
  // The dialog keeps showing the single link it opened with until the permanent one is made.
  await waitFor(page, '[data-dialog=share-link] [data-kind=permanent].primary', `${label}'s share dialog did not switch to the permanent link`);
  const url = await page
    .waitForFunction(() => !document.querySelector('[data-dialog=share-link] [data-action=new-link][disabled]') && document.querySelector('[data-field=link-url]')?.textContent, {
      timeout: STEP_TIMEOUT_MS,
    })
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`${label}'s share dialog shows no permanent link: ${await textOf(page, '[data-dialog=share-link]')}`));
  await page.click('[data-dialog=share-link] .actions button');
  if (linkFields(url).kind !== PERMANENT_LINK) fail(`${label}'s permanent link ${url} is of kind ${linkFields(url).kind}`);
  return url;
}

const SINGLE_LINK = 1;
const PERMANENT_LINK = 2;

// The single link `node`'s share dialog offers as it opens, once shown; the dialog stays open.
async function offeredSingleLink(node) {
  const { label, page } = node;
  await showChats(page, label);
  await page.click('[data-action=share-link]');
  await waitFor(page, '[data-dialog=share-link] [data-field=link-url]', `${label}'s share dialog never showed a link`);
  const url = await page
    .waitForFunction(() => !document.querySelector('[data-dialog=share-link] [data-action=new-link][disabled]') && document.querySelector('[data-field=link-url]')?.textContent, {
      timeout: STEP_TIMEOUT_MS,
    })
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`${label}'s share dialog shows no link: ${await textOf(page, '[data-dialog=share-link]')}`));
  if (linkFields(url).kind !== SINGLE_LINK) fail(`${label}'s share dialog opened on ${url}, of kind ${linkFields(url).kind}`);
  return url;
}

const closeShareDialog = (page) => page.click('[data-dialog=share-link] .actions button');

// The single link `node` offers, copied: its row in the list then reads as given.
export async function giveSingleLink(node) {
  const url = await offeredSingleLink(node);
  await node.page.click('[data-dialog=share-link] [data-action=copy-link]');
  await node.page
    .waitForFunction((url) => document.querySelector(`[data-list=my-links] li[data-link-url="${url}"] [data-field=link-state]`)?.textContent === 'dado · aún sin usar', { timeout: STEP_TIMEOUT_MS }, url)
    .catch(async () => fail(`after the copy ${node.label}'s links read ${await textOf(node.page, '[data-list=my-links]')}`));
  await closeShareDialog(node.page);
  return url;
}

// The single link `node` offers now, which is none of `given` (links given on either device).
export async function expectOfferedNoneOf(node, given) {
  const url = await offeredSingleLink(node);
  await closeShareDialog(node.page);
  const tokens = given.map((link) => linkFields(link).token);
  if (tokens.includes(linkFields(url).token)) fail(`${node.label} offers again the single link ${url}, given on the account's other device`);
  return url;
}

// The program of `node` holds `url` as given, by `deadline`: the mark came from the account.
export async function expectLinkGiven(node, url, deadline) {
  const { token } = linkFields(url);
  for (;;) {
    const links = (await ask(node.page, 'pchat_list_my_links')) ?? [];
    if (links.some((link) => link.given === true && linkFields(link.url).token === token)) return;
    if (Date.now() > deadline) fail(`${node.label}'s own links are ${JSON.stringify(links)}, without ${url} as given`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// A chat link's inbox address (field 3, as the nodes name it), token (field 5, hexadecimal) and
// kind (field 6) from its protocol-buffer body.
export function linkFields(url) {
  const body = Buffer.from(url.replace(/^corvetail:\/\/chat\//, ''), 'base64url');
  const fields = {};
  const varint = (at) => {
    let value = 0n;
    for (let shift = 0n; ; shift += 7n) {
      const byte = body[at.offset++];
      value |= BigInt(byte & 0x7f) << shift;
      if (byte < 0x80) return value;
    }
  };
  for (const at = { offset: 0 }; at.offset < body.length;) {
    const tag = Number(varint(at));
    if ((tag & 7) === 0) fields[tag >> 3] = Number(varint(at));
    else if ((tag & 7) === 2) {
      const length = Number(varint(at));
      fields[tag >> 3] = body.subarray(at.offset, at.offset + length).toString('hex');
      at.offset += length;
    } else fail(`the link ${url} holds a field of wire type ${tag & 7}`);
  }
  return { inbox: fields[3] && Buffer.from(fields[3], 'hex').toString('base64url'), token: fields[5], kind: fields[6] };
}

// The program's own links include `url`'s token as a permanent link, by `deadline`.
async function expectOwnLink(node, url, deadline) {
  const { token } = linkFields(url);
  for (;;) {
    // The page never lists the own links: the program is asked as the page would ask it.
    const links = (await ask(node.page, 'pchat_list_my_links')) ?? [];
    if (links.some((link) => link.kind === 'permanent' && linkFields(link.url).token === token)) return;
    if (Date.now() > deadline) fail(`${node.label}'s own links are ${JSON.stringify(links)}, without the permanent link ${url}`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// `asker` types `url` in "Añadir por enlace" and the review it is shown names `owner`.
export async function reviewOwner(asker, url, owner) {
  await showChats(asker.page, asker.label);
  await asker.page.click('[data-action=add-by-link]');
  await waitFor(asker.page, '[data-dialog=add-by-link] input[name=chat-link]', `${asker.label}'s reader has no field for the link`);
  await setInput(asker.page, '[data-dialog=add-by-link] input[name=chat-link]', url);
  await asker.page.click('[data-action=read-link]');
  await waitFor(asker.page, '[data-dialog=link-review] [data-field=link-owner]', `${asker.label}'s review never named the link's owner: ${await textOf(asker.page, '[data-dialog]')}`);
  const named = await textOf(asker.page, '[data-field=link-owner]');
  if (named !== owner) fail(`${asker.label}'s review names "${named}", not ${owner}`);
}

// C types A's permanent link in "Añadir por enlace", sees A's name and asks.
export async function askThroughLink(c, url) {
  await reviewOwner(c, url, 'Ana');
  await startFromReview(c);
}

// A blocks C's request from its card; answers C's peer id as A's blocked list shows it.
async function blockRequestOnA(a) {
  await showChats(a.page, 'A');
  const card = await waitFor(a.page, '[data-screen=chats] [data-request-id]', "A never got C's request", INBOX_ITEM_ARRIVES_MS);
  const from = await card.evaluate((element) => element.innerText);
  if (!from.includes('Carla')) fail(`A's request card reads "${from}"`);
  const requestId = await card.evaluate((element) => element.dataset.requestId);
  await a.page.click(`[data-request-id="${requestId}"] [data-action=block-request]`);
  await waitFor(a.page, '[data-dialog=block] [data-action=confirm-block]', "A's block never asked for confirmation");
  await a.page.click('[data-dialog=block] [data-action=confirm-block]');
  const blocked = await waitFor(a.page, '[data-list=blocked] li[data-peer-id]', "A's blocked list does not show C");
  if (await a.page.$(`[data-request-id="${requestId}"]`)) fail("A still lists C's blocked request");
  return blocked.evaluate((element) => element.dataset.peerId);
}

// A with two groups (the first shared with B), a chat with B, its permanent link and C's request
// through it blocked; A, B and C are onboarded as Ana, Beto and Carla.
export async function buildAccountOnA(a, b, c) {
  await joinWith(b.page, await createGroup(a.page, SHARED_GROUP));
  const sharedGroupId = await openGroupId(a.page);
  await send(b.page, 'Hola, soy Beto');
  await expectMessage(a.page, 'Hola, soy Beto', MESSAGE_ARRIVES_MS, "B's group message never reached A");
  await askForChat(a);
  const chatId = await acceptAndGreet(a, b, 'Ana', SHARED_GROUP, 'hola, Beto', { acceptWithin: ACCEPT_ARRIVES_MS, messageWithin: MESSAGE_ARRIVES_MS });

  const permanentLink = await shownPermanentLink(a.page, 'A');
  await askThroughLink(c, permanentLink);
  const blockedPeer = await blockRequestOnA(a);

  await showGroups(a.page, 'A');
  await createGroup(a.page, OWN_GROUP);
  const ownGroupId = await openGroupId(a.page);
  console.log(`A's account: groups ${sharedGroupId} and ${ownGroupId}, chat ${chatId}, link ${permanentLink}, C (${blockedPeer}) blocked`);
  return { sharedGroupId, ownGroupId, chatId, permanentLink, blockedPeer };
}

// The next "Interfaz: file://…" line the program prints, its new start after a restart: the
// keyed address in the forwarding file it names.
function nextStart(backend, label) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${label} did not start again within ${RESTART_MS} ms`)), RESTART_MS);
    const seen = (chunk) => {
      const match = String(chunk).match(/^Interfaz: (file:\/\/\/\S+)$/m);
      if (!match) return;
      clearTimeout(timer);
      backend.stdout.off('data', seen);
      try {
        resolve(addressInPageFile(match[1]));
      } catch (error) {
        reject(error);
      }
    };
    backend.stdout.on('data', seen);
  }).catch((error) => fail(error.message));
}

const NO_GROUPS = 'Todavía no estás en ningún grupo. Crea uno o pega una invitación.';

// Which of `texts` Explorar shows, each change once, in every later document of `page`: watched
// from the document's start, so that a text shown for a moment is caught too.
function watchEmptyGroupTexts(page, texts) {
  return page.evaluateOnNewDocument((texts) => {
    const said = [];
    window.__emptyGroupTexts = said;
    const look = () => {
      const shown = document.querySelector('[data-screen=explorar]')?.textContent ?? '';
      for (const text of texts) if (shown.includes(text) && said.at(-1) !== text) said.push(text);
    };
    new MutationObserver(look).observe(document, { childList: true, subtree: true, characterData: true });
  }, texts);
}

// While A's account arrived on A2, its Explorar never called the group list empty: it said the
// restore runs, or nothing.
export async function expectRestoreSaidSo(a2) {
  const said = await evaluateSettled(a2.page, () => window.__emptyGroupTexts ?? []);
  if (said.some((text) => text !== RESTORING_TEXTS.groups)) fail(`while A's account was being restored A2's Explorar said ${JSON.stringify(said)}, not only "${RESTORING_TEXTS.groups}"`);
  console.log(`while A's account arrived A2's Explorar said ${JSON.stringify(said)}, never "${NO_GROUPS}"`);
}

// A2, a program on a data root of its own in `lan` (see runOnInboxLan), restores A's phrase in onboarding, which restarts it;
// answers A2 once its page shows the restarted program, and the time of that start. From then on
// what its Explorar says of an empty group list is kept (expectRestoreSaidSo).
export async function restoreSecondDevice(lan, phrase) {
  const a2 = await startOnLan(lan, 'A2');
  await waitForSplashToLeave(a2.page);
  await waitForText(a2.page, 'Bienvenido a');
  await a2.page.click(`button${byText('Ya tengo una cuenta')}`);
  await waitFor(a2.page, '[data-layer=onboarding] textarea', "A2's restore has no field for the phrase");
  await a2.page.type('[data-layer=onboarding] textarea', phrase);
  const restarted = nextStart(a2.backend, 'A2');
  await watchEmptyGroupTexts(a2.page, [NO_GROUPS, RESTORING_TEXTS.groups]);
  let startedAt;
  // In a browser the page outlives the program: it finds the program again by itself and
  // reloads, with nobody touching it.
  await reloadsAfter(
    a2.page,
    async () => {
      await a2.page.click(`[data-layer=onboarding] button[type=submit]${byText('Restaurar')}`);
      const address = await restarted;
      startedAt = Date.now();
      console.log(`A2 restored the phrase and started again at ${address.split('#')[0]}`);
    },
    async () => `A2's page did not come back by itself after the restart: "${await textOf(a2.page, '[data-layer=onboarding]')}"`,
    PAGE_RETURNS_MS,
  );
  await leaveConnectionLayers(a2.page);
  // On a loaded machine the page may load once more, having met the old start on its way out.
  if (await evaluateSettled(a2.page, () => Boolean(document.querySelector('[data-layer=onboarding]')))) fail('A2 shows the onboarding again after the restore');
  return { a2, startedAt };
}

// The name Ajustes shows, once it reads `name` (by `deadline`).
export async function expectName(node, name, deadline) {
  await openIdentitySettings(node);
  await node.page
    .waitForFunction((name) => document.querySelector('[data-figure=display-name]')?.textContent === name, { timeout: Math.max(deadline - Date.now(), 1) }, name)
    .catch(async () => fail(`${node.label} shows the name "${await textOf(node.page, '[data-figure=display-name]')}", not "${name}"`));
}

// Everything of A's account, on `node` by `deadline`: both groups (or only the shared one once
// the other is left), the chat with B, the permanent link, C blocked and `name`.
export async function expectAccount(node, account, { name, ownGroupLeft = false }, deadline) {
  const remaining = () => Math.max(deadline - Date.now(), 1);
  const { label, page } = node;
  await showGroups(page, label);
  await waitFor(page, `[data-screen=explorar] [data-group-id="${account.sharedGroupId}"]`, `${label} does not list ${SHARED_GROUP}`, remaining());
  const own = `[data-screen=explorar] [data-group-id="${account.ownGroupId}"]`;
  if (ownGroupLeft) {
    await page
      .waitForFunction((own) => !document.querySelector(own), { timeout: remaining() }, own)
      .catch(() => fail(`${label} still lists ${OWN_GROUP}, left on the other device`));
  } else {
    await waitFor(page, own, `${label} does not list ${OWN_GROUP}`, remaining());
  }
  await showChats(page, label);
  await waitFor(page, `[data-screen=chats] [data-chat-id="${account.chatId}"]`, `${label} does not list the chat with B`, remaining());
  await waitFor(page, `[data-list=blocked] li[data-peer-id="${account.blockedPeer}"]`, `${label} does not list C among the blocked`, remaining());
  await expectOwnLink(node, account.permanentLink, deadline);
  await expectName(node, name, deadline);
}

// A2 renames the account and leaves the group A made alone.
export async function renameAndLeaveOnA2(a2, account, name) {
  await openIdentitySettings(a2);
  await a2.page.click(`[data-section=identidad] button${byText('Cambiar')}`);
  const field = await waitFor(a2.page, '[data-section=identidad] dd input', "A2's name has no field");
  await field.click({ clickCount: 3 });
  await field.type(name);
  await a2.page.click(`[data-section=identidad] button${byText('Guardar')}`);
  await a2.page
    .waitForFunction((name) => document.querySelector('[data-figure=display-name]')?.textContent === name, { timeout: STEP_TIMEOUT_MS }, name)
    .catch(() => fail(`A2 did not take the name "${name}"`));

  await showGroups(a2.page, 'A2');
  await a2.page.click(`[data-screen=explorar] [data-group-id="${account.ownGroupId}"] button.open`);
  await waitFor(a2.page, `[data-screen=group][data-group-id="${account.ownGroupId}"]`, `A2 never opened ${OWN_GROUP}`);
  await holdButton(a2.page, `[data-screen=group] button.hold${byText('Salir')}`, HOLD_TO_LEAVE_MS + 400, `A2's ${OWN_GROUP} has no way out`);
  await waitFor(a2.page, '[data-screen=explorar]', `A2 stayed in ${OWN_GROUP} after leaving it`);
  await a2.page
    .waitForFunction((id) => !document.querySelector(`[data-screen=explorar] [data-group-id="${id}"]`), { timeout: STEP_TIMEOUT_MS }, account.ownGroupId)
    .catch(() => fail(`A2 still lists ${OWN_GROUP} after leaving it`));
  console.log(`A2 renamed the account "${name}" and left ${OWN_GROUP}`);
}

// A new name travels to a chat partner inside the next message: A2 writes to B in their chat,
// and B's chat list and the open chat take the name within the time a message takes.
export async function expectRenameReachesB(a2, b, account, name) {
  await showChats(a2.page, 'A2');
  await openChat(a2.page, 'A2', account.chatId);
  await send(a2.page, `soy ${name}`);
  await showChats(b.page, 'B');
  const row = `[data-screen=chats] [data-chat-id="${account.chatId}"] .name`;
  await b.page
    .waitForFunction((row, name) => document.querySelector(row)?.textContent === name, { timeout: MESSAGE_ARRIVES_MS }, row, name)
    .catch(async () => fail(`B's chat with A reads "${await textOf(b.page, row)}" after A2 wrote as "${name}"`));
  await openChat(b.page, 'B', account.chatId);
  await expectMessage(b.page, `soy ${name}`, MESSAGE_ARRIVES_MS, "A2's message never reached B");
  const title = await textOf(b.page, '[data-screen=group] h1');
  if (title !== name) fail(`B's open chat is titled "${title}", not "${name}"`);
  console.log(`B shows A's new name "${name}" once A2 wrote`);
}

const referenceTools = fileURLToPath(new URL('../inbox_crypto/', import.meta.url));

// The account state the inbox node keeps (its own database, read with sqlite3), opened in Node
// from the phrase alone: the root at the root key's address, each page it names at its own, and
// the keys the pages hold with their deleted marks and values.
async function publishedAccountState(nodeDataDir, phrase) {
  const { accountObjectAddress, openAccountObject } = await import(join(referenceTools, 'account_objects.mjs'));
  const { default: protobuf } = await import(join(referenceTools, 'node_modules/protobufjs/index.js'));
  const schema = protobuf.parse(`
    syntax = "proto3";
    message PageRef { uint32 index = 1; int64 version = 2; }
    message RootV1 { int64 version = 1; uint32 layout = 2; repeated PageRef pages = 3; int64 updated_at = 4; bytes padding = 15; }
    message RecordV1 { string key = 1; uint64 lamport = 2; fixed64 device = 3; uint64 wall_s = 4; bool deleted = 5; bytes value = 6; }
    message PageV1 { uint32 index = 1; uint32 layout = 2; uint64 version = 3; repeated RecordV1 records = 4; uint64 updated_at = 5; bytes padding = 15; }
    message GroupV1 { uint32 state = 1; string name = 2; }
  `).root;
  const database = join(nodeDataDir, 'inbox_node.db');
  const stored = (address) => {
    const answer = spawnSync('sqlite3', ['-readonly', database, `SELECT hex(blob) FROM indexes WHERE addr = '${address}'`], { encoding: 'utf8' });
    if (answer.status !== 0) fail(`sqlite3 could not read the inbox node's ${database}: ${answer.stderr}`);
    return answer.stdout.trim().toLowerCase();
  };
  const opened = (kind, index, what) => {
    const sealed = stored(accountObjectAddress(phrase, kind, index));
    if (!sealed) fail(`the inbox node holds no ${what} at its address`);
    try {
      return openAccountObject({ phrase, kind, index, sealed });
    } catch (error) {
      return fail(`the ${what} on the inbox node does not open from the phrase: ${error.message}`);
    }
  };
  const root = schema.lookupType('RootV1').decode(opened(0, 0, 'account root'));
  if (root.pages.length === 0) fail('the account root on the inbox node names no page');
  const records = new Map();
  for (const { index } of root.pages) {
    const page = schema.lookupType('PageV1').decode(opened(1, index, `account page ${index}`));
    if (page.index !== index) fail(`the account page at page ${index}'s address says it is page ${page.index}`);
    for (const record of page.records) {
      const value = Buffer.from(record.value);
      // A group's record says whether the account is a member (1) or left it (2).
      const groupState = record.key.startsWith('grp/') && !record.deleted ? schema.lookupType('GroupV1').decode(value).state : null;
      records.set(record.key, { deleted: record.deleted, value, groupState });
    }
  }
  return { pages: root.pages.length, records };
}

const GROUP_MEMBER = 1;
const GROUP_LEFT = 2;
const BASE58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

// A peer id's text (base58btc) as the lower-case hexadecimal of its bytes.
export function peerIdHex(text) {
  let value = 0n;
  for (const letter of text) {
    const digit = BASE58.indexOf(letter);
    if (digit < 0) fail(`"${text}" is no peer id`);
    value = value * 58n + BigInt(digit);
  }
  const body = value === 0n ? '' : value.toString(16).padStart(Math.ceil(value.toString(16).length / 2) * 2, '0');
  return '00'.repeat(text.length - text.replace(/^1+/, '').length) + body;
}

// What the published state lacks of A's account as it stands at the end, or null.
function publishedProblem({ records }, account, name) {
  const live = (key) => records.has(key) && !records.get(key).deleted;
  const groupState = (id) => records.get(`grp/${id}`)?.groupState;
  if (groupState(account.sharedGroupId) !== GROUP_MEMBER) return `${SHARED_GROUP} not as joined`;
  if (groupState(account.ownGroupId) !== GROUP_LEFT) return `${OWN_GROUP} not as left`;
  if (!live(`chat/${account.chatId}`)) return 'no live record of the chat with B';
  if (!live(`block/${peerIdHex(account.blockedPeer)}`)) return 'no live block of C';
  if (!live(`lnk/${linkFields(account.permanentLink).token}`)) return 'no live record of the permanent link';
  if (!live('profile/name') || !records.get('profile/name').value.includes(Buffer.from(name))) return `no name "${name}"`;
  return null;
}

// The account state on the inbox node comes to hold A's account as it stands at the end, within
// `within` ms (each device publishes its changes in its next sync pass).
export async function expectPublished(nodeDataDir, phrase, account, name, within) {
  const deadline = Date.now() + within;
  for (;;) {
    const state = await publishedAccountState(nodeDataDir, phrase);
    const problem = publishedProblem(state, account, name);
    if (!problem) return console.log(`the inbox node's account state opens from the phrase: ${state.pages} page(s), ${state.records.size} records`);
    if (Date.now() > deadline) fail(`the published account state holds ${problem}: ${[...state.records.keys()].join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}
