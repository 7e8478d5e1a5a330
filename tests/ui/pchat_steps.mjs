// What the private-chat tests share: the made LAN's address (10.77.0.1, given by
// tests/isolated_network.sh --lan), a test's run around an inbox node there and the programs
// that know it, asking a member of a shared group for a chat and accepting it, opening a chat
// from the Chats screen, the own links of "Mi enlace" (shown, revoked), asking through someone's
// link, waiting until two people list one active chat or show one chat on screen, and writing in
// the open chat and seeing what an open chat shows. The inbox node and a program's data root come from
// inbox_node_program.mjs.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { prepareDataRoot, startInboxNode } from './inbox_node_program.mjs';
import { invite, makeGroup, openGroup } from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { expectMessage, onboard, runPrograms, send, startNode, waitFor } from './two_nodes.mjs';

export const LAN_IP = '10.77.0.1';

// The inbox node on the made LAN with its key and data in `folder` (kept for a start again), and
// the lines of the bootstrap and Nerve lists that name it.
export async function startLanInboxNode(folder) {
  mkdirSync(folder, { recursive: true });
  const inbox = startInboxNode(folder, LAN_IP);
  const [, peerId] = await inbox.line(/^peer id: (\S+)$/, 'peer id');
  const [, tcpPort] = await inbox.line(new RegExp(`^listening on /ip4/${LAN_IP.replaceAll('.', '\\.')}/tcp/(\\d+)/p2p/`), 'TCP address');
  const [, httpUrl] = await inbox.line(/^http listening on (http:\/\/\S+)$/, 'HTTP address');
  return { inbox, bootstrap: `/ip4/${LAN_IP}/tcp/${tcpPort}/p2p/${peerId}`, httpUrl };
}

// runPrograms around an inbox node on the made LAN, with `steps(lan)`: `lan` is runPrograms'
// `run`, and `lan.work` the test's folder (the node's in "node"); `lan.inbox`, `lan.bootstrap`
// and `lan.httpUrl` are the node's, replaced when a test starts it again. At the end the node
// stops and the folder goes.
export function runOnInboxLan(name, tools, steps, options) {
  runPrograms(name, tools, async (lan) => {
    lan.work = mkdtempSync(join(tmpdir(), `corvetail-${name}-`));
    lan.atEnd.push(() => rmSync(lan.work, { recursive: true, force: true }));
    lan.atEnd.push(() => lan.inbox?.child.kill('SIGTERM'));
    Object.assign(lan, await startLanInboxNode(join(lan.work, 'node')));
    await steps(lan);
  }, options);
}

// Starts the program `label` (see runOnInboxLan) on a data root of its own in `lan.work`, named
// after the label in lower case, that knows the inbox node from its lists; `nerveUrls` are the
// Nerve list's lines, and `where` the rest of the place startNode takes (a namespace of its own),
// its `env` more of the program's environment.
export function startOnLan(lan, label, nerveUrls = lan.httpUrl, { env = {}, ...where } = {}) {
  const place = prepareDataRoot(lan.work, label.toLowerCase(), lan.bootstrap, nerveUrls);
  Object.assign(place.env, env);
  return startNode(label, lan.puppeteer, lan.chromium, lan.nodes, lan.problems, { ...place, ...where });
}

// The asked one reads its inbox every 45 s (first 3 s after its start), and a request reaches it
// by no other road: one pause and a pass.
const REQUEST_ARRIVES_MS = 60000;
// A message between two programs on the LAN.
const ARRIVAL_MS = 30000;
// A member's contact slots are published by the contacts pass that the join wakes: until it
// has written them the nodes hold no slot of the member's, and the ask dialog says it looks for
// them and asks again by itself. One press must do.
const ASK_LOOKING_MS = 150000;

const askDialogText = (page) => page.$eval('[data-dialog=ask-chat]', (dialog) => dialog.innerText).catch(() => '');

// The asker presses the other's name (`name`, or the first author's) on their message in the
// open group and asks once; the chat opens waiting for the answer, and the answer is the time
// the request went out. Saying that the member takes no chats from groups, or that it cannot be
// done right now, before their contact record is found fails the test.
export async function askForChat(asker, name = '') {
  const author = `[data-screen=group] [data-action=person]${name ? `::-p-text(${name})` : ''}`;
  await waitFor(asker.page, author, `the author's name on their message is no button on ${asker.label}'s screen`);
  await asker.page.click(author);
  await waitFor(asker.page, '[data-dialog=ask-chat]', `the ask dialog never opened on ${asker.label}`);
  const pressedAt = Date.now();
  await asker.page.click('[data-action=send-chat-request]');
  let looked = false;
  const outcome = await asker.page
    .waitForFunction(
      () => {
        if (document.querySelector('[data-list=waiting]')) return 'waiting';
        if (document.querySelector('[data-dialog=ask-chat] [data-figure=ask-looking]')) window.__askLooked = true;
        return document.querySelector('[data-dialog=ask-chat] [role=alert]')?.textContent;
      },
      { timeout: ASK_LOOKING_MS, polling: 100 },
    )
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`asking for a chat came to nothing: ${await askDialogText(asker.page)}`));
  looked = await asker.page.evaluate(() => window.__askLooked === true);
  if (outcome !== 'waiting') fail(`${asker.label}'s one press to ask for a chat was answered: ${outcome}`);
  const sentAt = Date.now();
  console.log(`${asker.label} asked for a chat with one press; it went out ${((sentAt - pressedAt) / 1000).toFixed(1)} s later${looked ? ', after looking for the contact record' : ''}`);
  return sentAt;
}

// The asked one sees the request on the Chats tab's badge, from `asker` through `groupName`, and
// accepts it; the answer is the chat's id. `timing.sentAt`, when given, is when the request went
// out: the time it took to show is printed; `timing.acceptedAt` is set to when the accept was given.
export async function acceptRequest(asked, asker, groupName, timing = {}) {
  const who = asked.label;
  await waitFor(asked.page, '[data-figure=chats-badge]', `${who}'s Chats tab showed no badge within ${REQUEST_ARRIVES_MS / 1000} s`, REQUEST_ARRIVES_MS);
  if (timing.sentAt) console.log(`the request showed on ${who} ${((Date.now() - timing.sentAt) / 1000).toFixed(1)} s after it went out`);
  await asked.page.click('button[title="Tus chats con una persona"]');
  const card = await waitFor(asked.page, '[data-screen=chats] [data-request-id]', `${who}'s Chats screen shows no request`);
  const chatId = await card.evaluate((element) => element.dataset.requestId);
  const from = await card.evaluate((element) => element.innerText);
  if (!from.includes(asker) || !from.includes(groupName)) fail(`${who}'s request card reads "${from}"`);
  await asked.page.click(`[data-request-id="${chatId}"] [data-action=accept-request]`);
  timing.acceptedAt = Date.now();
  await waitFor(asked.page, `[data-screen=chats] [data-chat-id="${chatId}"]`, `${who} does not list the accepted chat`);
  // The chats and the requests are read again apart, each on its own notice.
  await asked.page
    .waitForFunction((chatId) => !document.querySelector(`[data-request-id="${chatId}"]`), { timeout: STEP_TIMEOUT_MS }, chatId)
    .catch(() => fail(`${who} still lists the accepted request`));
  return chatId;
}

// The request `asker` sent (at `timing.sentAt`, when given) through `groupName`: `asked`
// accepts it (seeing `asker` as `askerName`), both open the chat (within `acceptWithin`) and
// `greeting` from `asker` reaches `asked` (within `messageWithin`); the answer is the chat's id.
export async function acceptAndGreet(asker, asked, askerName, groupName, greeting, { timing = {}, acceptWithin, messageWithin }) {
  const chatId = await acceptRequest(asked, askerName, groupName, timing);
  await openChat(asker.page, asker.label, chatId, acceptWithin, timing.acceptedAt);
  await openChat(asked.page, asked.label, chatId, acceptWithin);
  await send(asker.page, greeting);
  await expectMessage(asked.page, greeting, messageWithin, `${asker.label}'s private message never reached ${asked.label}`);
  return chatId;
}

// Ana (`nodes.A`) and Beto (`nodes.B`), started, named and in the group `groupName` that Ana
// makes, where each wrote once; Ana asks Beto there for a chat, he accepts and both open it, and
// `greeting` from Ana reaches him. Each node's `peerId` is set; the answer is the chat's id.
export async function anaAndBetoInGroupAndChat(lan, nodes, groupName, greeting) {
  await Promise.all([onboard(nodes.A, 'Ana'), onboard(nodes.B, 'Beto')]);
  for (const node of Object.values(nodes)) node.peerId = (await pageIpc(node.page, 'get_node_info')).peer_id;
  const groupId = await makeGroup(nodes.A, groupName);
  await invite(nodes.A, nodes.B, [groupId], lan.work);
  await openGroup(nodes.B, groupName);
  await send(nodes.B.page, 'Hola, soy Beto');
  await openGroup(nodes.A, groupName);
  await expectMessage(nodes.A.page, 'Hola, soy Beto', ARRIVAL_MS, "Beto's message never reached Ana");
  const sentAt = await askForChat(nodes.A);
  const chatId = await acceptAndGreet(nodes.A, nodes.B, 'Ana', groupName, greeting, { timing: { sentAt }, acceptWithin: 60000, messageWithin: ARRIVAL_MS });
  console.log(`Ana and Beto are in the chat ${chatId.slice(0, 8)}`);
  return chatId;
}

// Opens the chat from the Chats screen once it is listed as active (within `within` ms); with
// `acceptedAt`, the time the accept took to show is printed.
export async function openChat(page, label, chatId, within = STEP_TIMEOUT_MS, acceptedAt = 0) {
  await page.click('button[title="Tus chats con una persona"]');
  await waitFor(page, `[data-screen=chats] [data-chat-id="${chatId}"][data-state=active] button`, `${label} does not list the chat as active`, within);
  if (acceptedAt) console.log(`the accept showed on ${label} ${((Date.now() - acceptedAt) / 1000).toFixed(1)} s after it was given`);
  await page.click(`[data-screen=chats] [data-chat-id="${chatId}"] button`);
  await waitFor(page, `[data-screen=group][data-group-id="${chatId}"]`, `${label} never opened the chat`);
}

const CHATS_TAB = 'button[title="Tus chats con una persona"]';
const textOf = (page, selector) => page.$eval(selector, (element) => element.innerText).catch(() => '');

export async function openChatsScreen(node) {
  await node.page.click(CHATS_TAB);
  await waitFor(node.page, '[data-screen=chats]', `${node.label} never showed the Chats screen`);
}

// The link `node` shows in "Mi enlace": its single-use one unless `kind` says otherwise, or with
// `fresh` a new one from "Enlace nuevo".
export async function shownLink(node, { kind = 'single', fresh = false } = {}) {
  const shown = () => textOf(node.page, '[data-field=link-url]');
  const another = async (press, what) => {
    const before = await shown();
    await node.page.click(press);
    await node.page
      .waitForFunction((before) => document.querySelector('[data-field=link-url]')?.textContent.startsWith('corvetail://') && document.querySelector('[data-field=link-url]')?.textContent !== before, { timeout: 60000 }, before)
      .catch(() => fail(`${node.label}'s share dialog never showed ${what}`));
  };
  await openChatsScreen(node);
  await node.page.click('[data-action=share-link]');
  await waitFor(node.page, '[data-dialog=share-link] [data-field=link-url]', `${node.label}'s share dialog never showed a link`, 60000);
  if (kind !== 'single') await another(`[data-dialog=share-link] [data-kind=${kind}]`, `a ${kind} link`);
  if (fresh) await another('[data-dialog=share-link] [data-action=new-link]', 'a new link');
  const url = await shown();
  if (!url.startsWith('corvetail://')) fail(`${node.label}'s share dialog shows "${url}" as the link`);
  await node.page.click('[data-dialog=share-link] .actions button');
  return url;
}

// `owner` revokes one of the links it handed out, from the list in "Mi enlace".
export async function revokeLink(owner, url) {
  await openChatsScreen(owner);
  await owner.page.click('[data-action=share-link]');
  const row = `[data-list=my-links] li[data-link-url="${url}"]`;
  await waitFor(owner.page, `${row} [data-action=revoke-link]`, `${owner.label}'s links do not list ${url.slice(0, 40)}…`, 60000);
  await owner.page.click(`${row} [data-action=revoke-link]`);
  await owner.page
    .waitForFunction((row) => !document.querySelector(row), { timeout: STEP_TIMEOUT_MS }, row)
    .catch(() => fail(`${owner.label}'s revoked link stays in the list`));
  await owner.page.click('[data-dialog=share-link] .actions button');
}

// `asker` types `url` into "Añadir por enlace" and is shown the review, naming `owner`; the
// answer is the review's button: "start-chat" or "open-existing-chat".
export async function reviewLink(asker, url, owner) {
  await openChatsScreen(asker);
  await asker.page.click('[data-action=add-by-link]');
  const field = await waitFor(asker.page, '[data-dialog=add-by-link] input[name=chat-link]', `${asker.label}'s reader has no text field`);
  await field.type(url);
  await asker.page.click('[data-action=read-link]');
  await waitFor(asker.page, '[data-dialog=link-review] [data-field=link-owner]', `${asker.label}'s review never named the link's owner: ${await textOf(asker.page, '[data-dialog]')}`);
  const named = await textOf(asker.page, '[data-field=link-owner]');
  if (named !== owner) fail(`${asker.label}'s review names "${named}", not ${owner}`);
  const action = await asker.page
    .waitForSelector('[data-dialog=link-review] [data-action=start-chat], [data-dialog=link-review] [data-action=open-existing-chat]', { timeout: STEP_TIMEOUT_MS })
    .then((button) => button.evaluate((element) => element.dataset.action))
    .catch(() => fail(`${asker.label}'s review offers no button`));
  return action;
}

// Presses "Empezar chat" in the open review; the answer is when the request went out (the
// review closed, the chat opened).
export async function startFromReview(asker) {
  await asker.page.click('[data-dialog=link-review] [data-action=start-chat]');
  await asker.page
    .waitForFunction(() => !document.querySelector('[data-dialog=link-review]'), { timeout: 60000 })
    .catch(async () => fail(`${asker.label}'s request through the link did not go: ${await textOf(asker.page, '[data-dialog=link-review]')}`));
  return Date.now();
}

// Opens, from the Chats screen, the chat listed as `chatId` in whatever state it is.
export async function openListedChat(node, chatId) {
  await openChatsScreen(node);
  await waitFor(node.page, `[data-screen=chats] [data-chat-id="${chatId}"] button`, `${node.label} does not list the chat ${chatId.slice(0, 8)}`);
  await node.page.click(`[data-screen=chats] [data-chat-id="${chatId}"] button`);
  await waitFor(node.page, `[data-screen=group][data-group-id="${chatId}"]`, `${node.label} never opened the chat ${chatId.slice(0, 8)}`);
}

// The chat `node` has on screen; null when none is.
export const openChatId = (node) => node.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId).catch(() => null);

// Waits, touching neither page, until `a` and `b` show the same chat on screen (within `within`
// ms); its id. `since` is when the asking began: the time it took is printed.
export async function expectBothOnOneChat(a, b, within, since) {
  const deadline = Date.now() + within;
  for (;;) {
    const [onA, onB] = [await openChatId(a), await openChatId(b)];
    if (onA !== null && onA === onB) {
      console.log(`${a.label} and ${b.label} show the chat ${onA.slice(0, 8)} ${((Date.now() - since) / 1000).toFixed(1)} s after the asking began, nothing pressed meanwhile`);
      return onA;
    }
    if (Date.now() > deadline) fail(`after ${within / 1000} s ${a.label}'s screen shows ${onA ?? 'no chat'} and ${b.label}'s ${onB ?? 'no chat'}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// The chats `node` lists with the person named `name`: [{id, state}].
export async function chatsWith(node, name) {
  await openChatsScreen(node);
  return node.page.$$eval(
    '[data-screen=chats] [data-chat-id]',
    (rows, name) => rows.filter((row) => row.querySelector('.name')?.textContent === name).map((row) => ({ id: row.dataset.chatId, state: row.dataset.state })),
    name,
  );
}

// Waits until `a` and `b` each list exactly one chat with the other (`a` knows `b` as `nameOnA`),
// both active and the same; its id. `since` is when the asking began: the time it took is printed.
export async function expectOneActiveChat(a, nameOnA, b, nameOnB, within, since) {
  const deadline = Date.now() + within;
  for (;;) {
    const [onA, onB] = [await chatsWith(a, nameOnA), await chatsWith(b, nameOnB)];
    const one = onA.length === 1 && onB.length === 1 && onA[0].id === onB[0].id;
    if (one && onA[0].state === 'active' && onB[0].state === 'active') {
      console.log(`${a.label} and ${b.label} are in one active chat ${((Date.now() - since) / 1000).toFixed(1)} s after the asking began`);
      return onA[0].id;
    }
    if (Date.now() > deadline) fail(`after ${within / 1000} s ${a.label} lists ${JSON.stringify(onA)} with ${nameOnA} and ${b.label} lists ${JSON.stringify(onB)} with ${nameOnB}`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// `node` writes `texts` into the chat it has open (one still waiting for its answer, for
// instance), each shown on its own screen before the next is written.
export async function writeInOpenChat(node, texts) {
  await waitFor(node.page, '[data-screen=group] textarea[name=composer]', `${node.label} has no chat open to write in`);
  for (const text of texts) {
    await send(node.page, text);
    await expectMessage(node.page, text, STEP_TIMEOUT_MS, `${node.label}'s own "${text}" never showed on its screen`);
  }
}

// The chat `node` has open shows every text of `texts` within `within` ms, each exactly once
// and in the order given.
export async function expectEachOnce(node, texts, within) {
  const shown = () => node.page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));
  await node.page
    .waitForFunction((texts) => {
      const lines = [...document.querySelectorAll('[data-screen=group] .message-text')].map((line) => line.textContent.trim());
      return texts.every((text) => lines.includes(text));
    }, { timeout: within, polling: 250 }, texts)
    .catch(async () => fail(`${node.label}'s chat shows ${JSON.stringify(await shown())}, not all of ${JSON.stringify(texts)}`));
  const lines = await shown();
  for (const text of texts) {
    const times = lines.filter((line) => line === text).length;
    if (times !== 1) fail(`${node.label}'s chat shows "${text}" ${times} times: ${JSON.stringify(lines)}`);
  }
  const places = texts.map((text) => lines.indexOf(text));
  if (places.some((place, at) => at > 0 && place < places[at - 1])) fail(`${node.label}'s chat shows ${JSON.stringify(lines)}, not ${JSON.stringify(texts)} in that order`);
}
