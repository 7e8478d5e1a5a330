#!/usr/bin/env node
// A private chat asked through a chat link, end to end: on the made LAN an inbox node and three
// real programs, each driven by its own Chromium. A and B share a group; C shares none with A. A
// opens the share dialog, copies the single link and keeps a screenshot of its QR code; C reads
// the link from that picture in "Añadir por enlace", sees A's name in the review and presses
// "Empezar chat"; A accepts and both write. Both open the chat's information and see the same
// five groups of digits; A marks it verified. A's share dialog then shows a new single link, the
// same one in the four openings after (nobody took it), and lists the used one as used by C, with
// no way to revoke it; with three links the dialog fits the window with its buttons in view; A
// revokes the newest. A renews the inbox: the chat still works both ways, the inbox node hands
// out the one-byte placeholder at A's old inbox, whose items are all deleted, and B asking
// through A's old link hears that the link does not work. A blocks C: the chat leaves A's list and a message C sends meanwhile is not stored on
// A; A unblocks C from the blocked list: the chat is back and C's next message arrives. In the
// group shared with B, A's "Nuevo chat" lists B as available. Screenshots of the pages are saved.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { run } from './media_steps.mjs';
import { openChat, runOnInboxLan, startOnLan } from './pchat_steps.mjs';
import { createGroup, expectMessage, joinWith, onboard, send, untilLogged, waitFor } from './two_nodes.mjs';

// The owner reads its inbox every 45 s, and so does the asker waiting for the accept.
const INBOX_ITEM_ARRIVES_MS = 120000;
const MESSAGE_ARRIVES_MS = 30000;
const RENEWED_MS = 60000;
const PLACEHOLDER_MS = 60000;
// How long a message C sends to A, who blocked C, is given to arrive (it must not).
const BLOCKED_MESSAGE_GRACE_MS = 20000;
// B's contact slots go out with the contacts pass, a minute after B's start and after the join;
// A's "Nuevo chat" is opened once they are out. A status read before would be kept ("No acepta
// chats desde grupos") for 300 s before A's program asks the nodes again; an "unknown" one, 30 s.
const CONTACT_PUBLISHED_MS = 90000;
const SLOT_PUBLISHED = /\[PCHAT\] ranuras de contacto: [1-9]\d* publicadas/;
const AVAILABLE_MS = 90000;
const STATUS_ANSWER_MS = 20000;
const GROUP_NAME = 'Vecinos';
const CHATS_TAB = 'button[title="Tus chats con una persona"]';
// The sweep's placeholder delivery record, one zero byte, as the node hands it out.
const PLACEHOLDER_BLOB = 'AA';

const textOf = (page, selector) => page.$eval(selector, (element) => element.innerText).catch(() => '');

async function openChatsScreen(page, label) {
  await page.click(CHATS_TAB);
  await waitFor(page, '[data-screen=chats]', `${label} never showed the Chats screen`);
}

// A's single link, shown in the share dialog, copied, and its QR code kept as a picture.
async function shareSingleLink(a, qrPicture) {
  await openChatsScreen(a.page, 'A');
  await a.page.click('[data-action=share-link]');
  await waitFor(a.page, '[data-dialog=share-link] [data-figure=qr]', 'A\'s share dialog never showed a QR code', 60000);
  const url = await textOf(a.page, '[data-field=link-url]');
  if (!url.startsWith('corvetail://')) fail(`A's share dialog shows "${url}" as the link`);
  await a.page.click('[data-action=copy-link]');
  // Drawn larger, as a person holds the screen up close to the other's camera.
  await a.page.$eval('[data-figure=qr]', (code) => Object.assign(code.style, { width: '480px', height: '480px' }));
  await (await a.page.$('[data-figure=qr]')).screenshot({ path: qrPicture });
  await a.page.$eval('[data-figure=qr]', (code) => code.removeAttribute('style'));
  await a.page.click('[data-dialog=share-link] .actions button');
  console.log(`A's single link: ${url}`);
  return url;
}

// C reads the link from the picture, sees A's name and asks for the chat.
async function askThroughPicture(c, qrPicture) {
  await openChatsScreen(c.page, 'C');
  await c.page.click('[data-action=add-by-link]');
  const picker = await waitFor(c.page, '[data-dialog=add-by-link] input[name=code-image]', 'C\'s reader has no picture picker');
  await picker.uploadFile(qrPicture);
  await waitFor(c.page, '[data-dialog=link-review] [data-field=link-owner]', `C's review never named the link's owner: ${await textOf(c.page, '[data-dialog]')}`);
  const owner = await textOf(c.page, '[data-field=link-owner]');
  if (owner !== 'Ana') fail(`C's review names "${owner}", not Ana`);
  await c.page.click('[data-action=start-chat]');
  await c.page
    .waitForFunction(() => !document.querySelector('[data-dialog=link-review]'), { timeout: 60000 })
    .catch(async () => fail(`C's request through the link did not go: ${await textOf(c.page, '[data-dialog=link-review]')}`));
  return Date.now();
}

// A accepts C's request; `timing.sentAt` is when it went out (the time it took to show is
// printed) and `timing.acceptedAt` is set to when A accepted.
async function acceptOnA(a, timing) {
  await openChatsScreen(a.page, 'A');
  const card = await waitFor(a.page, '[data-screen=chats] [data-request-id]', 'A never got C\'s request', INBOX_ITEM_ARRIVES_MS);
  console.log(`C's request showed on A ${((Date.now() - timing.sentAt) / 1000).toFixed(1)} s after it went out`);
  const chatId = await card.evaluate((element) => element.dataset.requestId);
  const from = await card.evaluate((element) => element.innerText);
  if (!from.includes('Carla')) fail(`A's request card reads "${from}"`);
  await a.page.click(`[data-request-id="${chatId}"] [data-action=accept-request]`);
  timing.acceptedAt = Date.now();
  await waitFor(a.page, `[data-screen=chats] [data-chat-id="${chatId}"]`, 'A does not list the accepted chat');
  return chatId;
}

async function exchange(a, c, fromA, fromC, when) {
  await send(a.page, fromA);
  await expectMessage(c.page, fromA, MESSAGE_ARRIVES_MS, `A's message ${when} never reached C`);
  await send(c.page, fromC);
  await expectMessage(a.page, fromC, MESSAGE_ARRIVES_MS, `C's message ${when} never reached A`);
}

// The groups of digits of the open chat's safety number; with `verify`, the mark is set.
async function safetyNumber(node, verify = false) {
  await node.page.click('[data-action=chat-info]');
  await waitFor(node.page, '[data-figure=safety-number] span', `${node.label}'s chat information shows no safety number`);
  const groups = await node.page.$$eval('[data-figure=safety-number] span', (spans) => spans.map((span) => span.textContent));
  if (verify) {
    await node.page.click('[data-field=verified]');
    await node.page
      .waitForFunction(() => document.querySelector('[data-field=verified]')?.checked && !document.querySelector('[data-field=verified]:disabled'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail(`${node.label} could not mark the chat verified`));
  }
  await node.page.click('[data-dialog=chat-info] .actions button');
  return groups;
}

// The node's "delivery record stored" addresses, each once.
const recordAddresses = (inbox) => [...new Set(inbox.lines.map((line) => line.match(/^delivery record stored: (\S+)/)?.[1]).filter(Boolean))];

async function recordBlob(httpUrl, address) {
  const answer = await fetch(`${httpUrl}/inbox/${address}/delivery`).catch(() => null);
  if (!answer?.ok) return null;
  return (await answer.json().catch(() => ({}))).blob ?? null;
}

// After A's renewal: one inbox address the node held a record for now holds the placeholder, a
// new one holds A's new record, and every item posted to the old inbox was deleted.
async function expectOldInboxSwept(inbox, httpUrl, before) {
  const deadline = Date.now() + PLACEHOLDER_MS;
  for (;;) {
    const swept = [];
    for (const address of before) if ((await recordBlob(httpUrl, address)) === PLACEHOLDER_BLOB) swept.push(address);
    const fresh = recordAddresses(inbox).filter((address) => !before.includes(address));
    if (swept.length === 1 && fresh.length >= 1) {
      const [old] = swept;
      const posted = inbox.lines.map((line) => line.match(/^item posted: (\S+) (\S+)/)).filter((match) => match?.[1] === old).map(([, , id]) => id);
      const deleted = new Set(inbox.lines.map((line) => line.match(/^item deleted: (\S+) (\S+)/)).filter((match) => match?.[1] === old).map(([, , id]) => id));
      const left = posted.filter((id) => !deleted.has(id));
      if (posted.length === 0) fail(`the node never held an item at A's old inbox ${old}`);
      if (left.length === 0) return console.log(`A's old inbox ${old} holds the placeholder; its ${posted.length} item(s) are deleted`);
      if (Date.now() > deadline) fail(`items left at A's old inbox ${old}: ${left.join(', ')}`);
    } else if (Date.now() > deadline) {
      fail(`after the renewal the node shows ${swept.length} placeholder record(s) and ${fresh.length} new record(s)`);
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// The open share dialog fits the 1100×700 window with its title and every button whole in view,
// as it opens: nothing needs scrolling to close it or to copy the link.
async function expectShareDialogFits(page) {
  const box = await page.$eval('[data-dialog=share-link]', (dialog) => {
    const { top, bottom } = dialog.getBoundingClientRect();
    const title = dialog.querySelector('h2').getBoundingClientRect();
    return { top, bottom, titleTop: title.top, window: innerHeight, links: dialog.querySelectorAll('[data-list=my-links] li').length };
  });
  if (box.links < 3) fail(`A's share dialog lists ${box.links} links, not three or more`);
  if (box.top < 0 || box.bottom > box.window || box.titleTop < 0) fail(`A's share dialog with ${box.links} links does not fit the window: ${JSON.stringify(box)}`);
  const buttons = await page.$$eval('[data-dialog=share-link] .actions button', (all) =>
    all.map((button) => {
      const { top, bottom, height } = button.getBoundingClientRect();
      const dialog = button.closest('[data-dialog]').getBoundingClientRect();
      return { text: button.textContent.trim(), top, bottom, height, window: innerHeight, dialogBottom: dialog.bottom };
    }),
  );
  const cut = buttons.filter(({ top, bottom, height, window, dialogBottom }) => height < 24 || top < 0 || bottom > Math.min(window, dialogBottom));
  if (buttons.length === 0 || cut.length > 0) fail(`A's share dialog shows its buttons as ${JSON.stringify(buttons)}`);
  await page.screenshot({ path: join(process.env.CORVETAIL_UI_ARTIFACTS ?? '.', 'chat-link-share-dialog-A.png') }).catch(() => {});
  console.log(`A's share dialog with ${box.links} links fits the window (${Math.round(box.top)}–${Math.round(box.bottom)} px) with its buttons in view`);
}

const OPENINGS = 5;

// A's share dialog after C used the single link: the list tells each link by its end, says that
// Carla used the one she asked through and offers no "Revocar" on it. The next opening shows a
// new single link, and the four after it show that same one, nobody having taken it, the list
// holding one unused single link; "Enlace nuevo" makes another, and with the three links the
// dialog fits the window with its buttons in view; revoking the new one from the list takes it
// off and the one not taken is shown again.
async function ownLinksOnA(a, usedUrl) {
  const shownLink = async () => {
    await openChatsScreen(a.page, 'A');
    await a.page.click('[data-action=share-link]');
    await waitFor(a.page, '[data-dialog=share-link] [data-figure=qr]', 'A\'s share dialog never showed a QR code', 60000);
    return textOf(a.page, '[data-field=link-url]');
  };
  const row = (url) =>
    a.page
      .$eval(`[data-list=my-links] li[data-link-url="${url}"]`, (item) => ({
        tail: item.querySelector('[data-field=link-tail]')?.textContent,
        state: item.querySelector('[data-field=link-state]')?.textContent,
        revocable: Boolean(item.querySelector('[data-action=revoke-link]')),
      }))
      .catch(() => null);
  const unusedRows = () => a.page.$$eval('[data-list=my-links] [data-field=link-state]', (states) => states.filter((state) => state.textContent === 'sin usar').length);
  const closeShare = () => a.page.click('[data-dialog=share-link] .actions button');
  const first = await shownLink();
  if (first === usedUrl) fail('A\'s share dialog shows the single link C already used');
  const used = await row(usedUrl);
  if (used?.state !== 'usado por \u2068Carla\u2069' || used.revocable || used.tail !== `…${usedUrl.slice(-8)}`) fail(`A's links list C's link as ${JSON.stringify(used)}`);
  const waiting = await row(first);
  if (waiting?.state !== 'sin usar' || !waiting.revocable || waiting.tail === used.tail) fail(`A's links list the one shown as ${JSON.stringify(waiting)}`);
  for (let opening = 2; opening <= OPENINGS; opening += 1) {
    await closeShare();
    const again = await shownLink();
    if (again !== first) fail(`A's share dialog, opened ${opening} times with nobody asking, shows another single link than the one it showed first`);
  }
  if ((await unusedRows()) !== 1) fail(`after ${OPENINGS} openings A's links list ${await unusedRows()} unused links: ${await textOf(a.page, '[data-list=my-links]')}`);
  await a.page.click('[data-action=new-link]');
  await a.page
    .waitForFunction((first) => document.querySelector('[data-list=my-links]')?.children.length >= 3 && ![first, ''].includes(document.querySelector('[data-field=link-url]')?.textContent ?? ''), { timeout: 60000 }, first)
    .catch(async () => fail(`A's "Enlace nuevo" showed no new link: ${await textOf(a.page, '[data-dialog=share-link]')}`));
  const fresh = await textOf(a.page, '[data-field=link-url]');
  await expectShareDialogFits(a.page);
  await a.page.click(`[data-list=my-links] li[data-link-url="${fresh}"] [data-action=revoke-link]`);
  await a.page
    .waitForFunction(
      (fresh, first) => !document.querySelector(`[data-list=my-links] li[data-link-url="${fresh}"]`) && document.querySelector('[data-field=link-url]')?.textContent === first,
      { timeout: STEP_TIMEOUT_MS },
      fresh,
      first,
    )
    .catch(async () => fail(`A's revoked link stays, or the one not taken is not shown again: ${await textOf(a.page, '[data-dialog=share-link]')}`));
  await closeShare();
  console.log(`A's links list C's as used by her without "Revocar"; ${OPENINGS} openings showed one single link; A made and revoked ${fresh.slice(0, 40)}…`);
}

// B reads A's single link after A renewed the inbox: the nodes hold no inbox it leads to, and B
// hears that the link does not work, not the group's sentence.
async function oldLinkOnB(b, url) {
  await openChatsScreen(b.page, 'B');
  await b.page.click('[data-action=add-by-link]');
  const field = await waitFor(b.page, '[data-dialog=add-by-link] input[name=chat-link]', 'B\'s reader has no text field');
  await field.type(url);
  await b.page.click('[data-action=read-link]');
  await waitFor(b.page, '[data-dialog=link-review] [data-action=start-chat]', `B's review offers no "Empezar chat": ${await textOf(b.page, '[data-dialog]')}`);
  await b.page.click('[data-action=start-chat]');
  const said = await b.page
    .waitForFunction(() => document.querySelector('[data-dialog=link-review] [role=alert]')?.textContent, { timeout: 60000 })
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`B's request through A's old link was never answered: ${await textOf(b.page, '[data-dialog]')}`));
  if (said !== 'Ahora mismo no podemos pedirle chat a \u2068Ana\u2069 con este enlace. Pídele uno nuevo.') fail(`B's request through A's old link says "${said}"`);
  await b.page.click('[data-dialog=link-review] .actions button');
  console.log(`B asking through A's renewed link hears: ${said}`);
}

async function renewOnA(a) {
  await openChatsScreen(a.page, 'A');
  await a.page.click('[data-action=share-link]');
  await waitFor(a.page, '[data-dialog=share-link] [data-action=renew-inbox]:not([disabled])', 'A\'s share dialog offers no renewal');
  await a.page.click('[data-action=renew-inbox]');
  await a.page
    .waitForFunction(() => document.querySelector('[data-dialog=share-link] [role=status]')?.textContent.includes('Enlace renovado'), { timeout: RENEWED_MS })
    .catch(async () => fail(`A's renewal did not end well: ${await textOf(a.page, '[data-dialog=share-link]')}`));
  await a.page.click('[data-dialog=share-link] .actions button');
}

// The rows of the chat on A under C's pseudonym.
function rowsFromC(dataDir, chatId) {
  const query = (sql) => run('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), sql]).trim();
  return Number(query(`SELECT count(*) FROM messages WHERE group_id = '${chatId}' AND sender_peer_id = (SELECT peer_pseudo FROM direct_chats WHERE chat_id = '${chatId}')`));
}

async function blockOnA(a, c, chatId) {
  await a.page.click('[data-action=block-chat]');
  await waitFor(a.page, '[data-action=confirm-block]', 'A\'s block never asked for confirmation');
  await a.page.click('[data-action=confirm-block]');
  await openChatsScreen(a.page, 'A');
  await a.page
    .waitForFunction((chatId) => !document.querySelector(`[data-screen=chats] [data-chat-id="${chatId}"]`), { timeout: STEP_TIMEOUT_MS }, chatId)
    .catch(() => fail('the blocked chat stays in A\'s list'));
  await waitFor(a.page, '[data-list=blocked] [data-action=unblock]', 'A\'s blocked list does not show C');
  const before = rowsFromC(a.dataDir, chatId);
  await send(c.page, 'Mensaje mientras me bloqueas');
  await expectMessage(c.page, 'Mensaje mientras me bloqueas', STEP_TIMEOUT_MS, 'C never showed its own message as sent');
  await new Promise((resolve) => setTimeout(resolve, BLOCKED_MESSAGE_GRACE_MS));
  const after = rowsFromC(a.dataDir, chatId);
  if (after !== before) fail(`A stored ${after - before} message(s) C sent while blocked`);
  console.log('A blocked C; the message C sent meanwhile was not stored on A');
}

async function unblockOnA(a, c, chatId) {
  await a.page.click('[data-list=blocked] [data-action=unblock]');
  await waitFor(a.page, `[data-screen=chats] [data-chat-id="${chatId}"]`, 'the unblocked chat never came back to A\'s list', 60000);
  await openChat(a.page, 'A', chatId, 60000);
  await send(c.page, 'De nuevo por aquí');
  await expectMessage(a.page, 'De nuevo por aquí', MESSAGE_ARRIVES_MS * 2, "C's message after the unblock never reached A");
}

// A's "Nuevo chat": B, a member of the group they share, is available once B's program has
// published its contact slot.
async function expectBAvailable(a, b, groupId) {
  await untilLogged(b.dataDir, (log) => SLOT_PUBLISHED.test(log), CONTACT_PUBLISHED_MS, "B's program published no contact slot");
  const deadline = Date.now() + AVAILABLE_MS;
  for (;;) {
    await openChatsScreen(a.page, 'A');
    await a.page.click('[data-action=new-chat]');
    await waitFor(a.page, `[data-dialog=pick-from-group] [data-group-id="${groupId}"]`, `A's "Nuevo chat" does not list the group ${groupId}`);
    // Each opening asks the status of the people in view once; the answer comes a moment later.
    const rowsOf = () => a.page.$$eval(`[data-dialog=pick-from-group] [data-group-id="${groupId}"] li`, (rows) => rows.map((row) => row.innerText));
    const answered = (text) => ['Disponible', 'No acepta', 'Sin confirmar', 'Bloqueado', 'Ya tenéis'].some((word) => text?.includes(word));
    let people = await rowsOf();
    for (const until = Date.now() + STATUS_ANSWER_MS; !answered(people.find((text) => text.includes('Beto'))) && Date.now() < until;) {
      await new Promise((resolve) => setTimeout(resolve, 250));
      people = await rowsOf();
    }
    const beto = people.find((text) => text.includes('Beto'));
    if (beto?.includes('Disponible')) {
      await a.page.screenshot({ path: join(process.env.CORVETAIL_UI_ARTIFACTS ?? '.', 'chat-link-new-chat-A.png') }).catch(() => {});
      await a.page.click('[data-dialog=pick-from-group] .actions button');
      return console.log(`A's "Nuevo chat" lists B: ${beto.replaceAll('\n', ' ')}`);
    }
    if (Date.now() > deadline) fail(`A's "Nuevo chat" lists ${JSON.stringify(people)}: B not available`);
    await a.page.click('[data-dialog=pick-from-group] .actions button');
    await new Promise((resolve) => setTimeout(resolve, 5000));
  }
}

runOnInboxLan('chat-link', ['sqlite3'], async (lan) => {
  const { artifacts, inbox, httpUrl } = lan;
  const a = await startOnLan(lan, 'A');
  const b = await startOnLan(lan, 'B');
  const c = await startOnLan(lan, 'C');
  await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(c, 'Carla')]);
  await joinWith(b.page, await createGroup(a.page, GROUP_NAME));
  const groupId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  await send(b.page, 'Hola, soy Beto');
  await expectMessage(a.page, 'Hola, soy Beto', MESSAGE_ARRIVES_MS, "B's group message never reached A");

  const qrPicture = join(artifacts, 'chat-link-qr.png');
  const singleUrl = await shareSingleLink(a, qrPicture);
  const timing = { sentAt: await askThroughPicture(c, qrPicture) };
  const chatId = await acceptOnA(a, timing);
  await openChat(c.page, 'C', chatId, INBOX_ITEM_ARRIVES_MS, timing.acceptedAt);
  await openChat(a.page, 'A', chatId);
  await exchange(a, c, 'Hola, Carla', '¡Hola, Ana! ¿Qué tal?', 'after the accept');

  const onA = await safetyNumber(a, true);
  const onC = await safetyNumber(c);
  if (onA.length !== 5 || onA.some((group) => !/^\d{5}$/.test(group))) fail(`A's safety number reads ${JSON.stringify(onA)}`);
  if (onA.join(' ') !== onC.join(' ')) fail(`the safety numbers differ: A ${onA.join(' ')}, C ${onC.join(' ')}`);
  await a.page
    .waitForFunction(() => document.querySelector('[data-action=chat-info]')?.textContent.includes('Verificado'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail("A's chat does not show it verified"));
  await a.page.screenshot({ path: join(artifacts, 'chat-link-verified-A.png') });
  await c.page.screenshot({ path: join(artifacts, 'chat-link-C.png') });
  console.log(`both see the safety number ${onA.join(' ')}; A marked it verified`);

  await ownLinksOnA(a, singleUrl);
  const recordsBefore = recordAddresses(inbox);
  await renewOnA(a);
  await expectOldInboxSwept(inbox, httpUrl, recordsBefore);
  await oldLinkOnB(b, singleUrl);
  await openChat(a.page, 'A', chatId);
  await exchange(a, c, 'Ya tengo buzón nuevo', 'Te sigo leyendo', 'after the renewal');

  await blockOnA(a, c, chatId);
  await unblockOnA(a, c, chatId);
  await expectBAvailable(a, b, groupId);
  await a.page.screenshot({ path: join(artifacts, 'chat-link-A.png') });
});
