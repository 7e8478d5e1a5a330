#!/usr/bin/env node
// The Chats screen in a real browser, against the stand-in backend with the program's answers
// given by the page's request interception and its events raised as the program would: the tab's
// badge counts the waiting request and the chat with unread messages; a request raised by the
// "pchat-changed" event appears with its preview photo; accepting puts its chat first; an open chat is the groups'
// message view without the group's tools, sends its messages with its own id, and closes when it
// is blocked; a message's author in a group is asked for a chat, the dialog saying why not, then
// the new chat opening while it waits for an answer, and a text sent there as it gives way to the
// person's crossing chat shown in the chat that stays. Then the links: the user's own link with
// its QR code (drawn by the page, read back by zbarimg) copied to the clipboard; someone else's
// link typed, and read from a picture of its QR code (made by qrencode) by jsQR in the page, with
// the camera refused and the pictures without a code explained, and by a second browser's camera
// (a video of the code made by ffmpeg); its review and "Empezar chat";
// the safety number and the verified mark; unblocking from the block list, the privacy switch,
// and "Nuevo chat" listing a group's people with whether they can be asked.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, waitForSplashToLeave } from './harness.mjs';
import { eventRaiser, onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const CARLA = 'c0000000000000000000000000000001';
const DANI = 'd0000000000000000000000000000002';
const BETO = 'b0000000000000000000000000000003';
// Beto's own chat with Ana, whose request crossed hers: the smaller id stays.
const BETO_STAYS = 'a0000000000000000000000000000006';
const EVA = 'e0000000000000000000000000000004';
const chat = (id, name, fields = {}) => ({ id, name, peer_id: `12D3KooW${name}`, created_at: 1000, last_msg_at: 0, unread_count: 0, state: 'active', via: 'group', ...fields });
const request = (id, name, fields = {}) => ({ id, name, peer_id: `12D3KooW${name}`, via: 'group', via_group_name: 'Fotos', received_at: 2000, preview_kind: 'none', ...fields });
// A 1×1 picture, as a request's preview thumbnail arrives: base64 text.
const THUMB = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const GROUP_MESSAGE = { id: 'g1', group_id: GROUP, sender_peer_id: '12D3KooWBeto', sender_name: 'Beto', text: 'hola a todos', timestamp: 100, is_own: false };
// A name is what its owner typed: 64 characters without a space.
const LONG_NAME = 'Bartolomé'.repeat(7) + 'Bartolomé'.slice(0, 1);
const LONG_NAMED_MESSAGE = { id: 'g2', group_id: GROUP, sender_peer_id: '12D3KooWLargo', sender_name: LONG_NAME, text: 'buenas', timestamp: 101, is_own: false };
const DANI_FIRST = { id: 'd1', group_id: DANI, sender_peer_id: '12D3KooWDani', sender_name: 'Dani', text: 'primero de Dani', timestamp: 4000, is_own: false };
const DANI_LATER = { id: 'd2', group_id: DANI, sender_peer_id: '12D3KooWDani', sender_name: 'Dani', text: 'llega mientras se abre', timestamp: 4001, is_own: false };
const OWN_LINK = 'corvetail://chat/QW5hLWVubGFjZS1kZS11bi1zb2xvLXVzbw';
const NEXT_LINK = 'corvetail://chat/QW5hLW90cm8tZW5sYWNlLWRlLXVuLXNvbG8tdXNv';
const CARMEN_LINK = 'corvetail://chat/Q2FybWVuLWVubGFjZS1wZXJtYW5lbnRl';
const CARMEN = 'f0000000000000000000000000000005';

function run(command, args, options = {}) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', ...options });
  } catch (error) {
    return fail(`${command} ${args.join(' ')} failed: ${error.stderr ?? error.message}`);
  }
}

// The program's QR answer for a text, from qrencode's modules at level M: one square per dark module.
function qrAnswer(text) {
  const rows = run('qrencode', ['-t', 'ASCII', '-m', '0', '-l', 'M', text]).split('\n').filter((row) => row !== '');
  let path = '';
  rows.forEach((row, y) => {
    for (let x = 0; x * 2 < row.length; x += 1) if (row[x * 2] === '#') path += `M${x} ${y}h1v1h-1z`;
  });
  return { size: rows.length, path };
}
const CARLA_MESSAGE = { id: 'm1', group_id: CARLA, sender_peer_id: '12D3KooWCarla', sender_name: 'Carla', text: '¿vienes mañana?', timestamp: 3000, is_own: false };

// What the program answers; the steps change it as the program's state would change.
const state = {
  chats: [chat(CARLA, 'Carla', { last_msg_at: 3000, last_msg_text: '¿vienes mañana?', unread_count: 2 })],
  requests: [request(DANI, 'Dani', { preview_kind: 'text', preview_text: '¿hablamos?' })],
  askAnswer: { status: 'unavailable', chat_id: '', reason: 'not_accepting' },
  blocked: [],
  allowFromGroups: true,
  myLinks: [],
};
const ANSWERS = {
  get_identity_status: () => ({ seed_acknowledged: true }),
  list_groups: () => [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
  switch_group: () => null,
  mark_group_read: ({ groupId }) => {
    state.chats = state.chats.map((held) => (held.id === groupId ? { ...held, unread_count: 0 } : held));
    return null;
  },
  get_group_sync_state: ({ groupId }) => ({ group_id: groupId, rev: 1, filling: false, state: 'idle' }),
  get_messages: ({ groupId }) => {
    if (state.heldPage?.groupId === groupId) return state.heldPage.answer;
    return groupId === GROUP ? [GROUP_MESSAGE, LONG_NAMED_MESSAGE] : groupId === CARLA ? [CARLA_MESSAGE] : [];
  },
  get_group_members_count: () => 3,
  pchat_list_chats: () => state.chats,
  pchat_list_requests: () => state.requests,
  pchat_accept_request: ({ id }) => {
    state.requests = state.requests.filter((held) => held.id !== id);
    state.chats = [...state.chats, chat(id, 'Dani', { created_at: 5000 })];
    return state.chats.at(-1);
  },
  pchat_block_chat: ({ chatId }) => {
    const blocked = state.chats.find((held) => held.id === chatId);
    state.blocked = [...state.blocked, { peer_id: blocked.peer_id, name: blocked.name, blocked_at: 4000 }];
    state.chats = state.chats.filter((held) => held.id !== chatId);
    return null;
  },
  pchat_request_from_group: () => {
    if (state.askAnswer.status === 'sent') state.chats = [...state.chats, chat(BETO, 'Beto', { state: 'waiting', created_at: 6000, is_creator: true })];
    return state.askAnswer;
  },
  pchat_get_settings: () => ({ allow_from_groups: state.allowFromGroups, inbox_epoch: 0, nodes_with_inbox: 2 }),
  pchat_list_blocked: () => state.blocked,
  pchat_set_allow_from_groups: ({ allow }) => {
    state.allowFromGroups = allow;
    return null;
  },
  pchat_unblock: ({ peerId }) => {
    state.blocked = state.blocked.filter((person) => person.peer_id !== peerId);
    state.chats = [...state.chats, chat(CARLA, 'Carla')];
    return null;
  },
  pchat_my_link: ({ kind }) => {
    const url = state.myLinks.length === 0 ? OWN_LINK : NEXT_LINK;
    const now = Math.floor(Date.now() / 1000);
    state.myLinks = [{ url, kind, created_at: now + state.myLinks.length, expires_at: now + 604800, used: false }, ...state.myLinks];
    return state.myLinks[0];
  },
  pchat_list_my_links: () => state.myLinks,
  pchat_mark_link_given: ({ url }) => {
    state.myLinks = state.myLinks.map((link) => (link.url === url ? { ...link, given: true } : link));
    return null;
  },
  pchat_qr_svg: ({ text }) => qrAnswer(text),
  pchat_parse_link: ({ url }) => ({ valid: url === CARMEN_LINK, reason: '', peer_id: '12D3KooWCarmen', name: 'Carmen', kind: 'permanent', expires_at: 0, existing_chat_id: '' }),
  pchat_request_from_link: () => {
    state.chats = [...state.chats, chat(CARMEN, 'Carmen', { state: 'waiting', created_at: 8000, is_creator: true, via: 'link' })];
    return { status: 'sent', chat_id: CARMEN, reason: '' };
  },
  pchat_safety_number: () => ({ groups: ['12345', '678', '9', '1', '22222'], verified: false }),
  pchat_set_verified: ({ chatId, verified }) => {
    state.chats = state.chats.map((held) => (held.id === chatId ? { ...held, verified } : held));
    return null;
  },
  pchat_group_people: () => [
    { peer_id: '12D3KooWBeto', name: 'Beto', has_chat: true, blocked: false },
    { peer_id: '12D3KooWFer', name: 'Fer', has_chat: false, blocked: false },
  ],
  pchat_contact_status: ({ peerId }) => (peerId === '12D3KooWFer' ? 'available' : 'unknown'),
  send_message: ({ groupId, text }) => state.heldSend?.answer ?? { id: 'sent1', group_id: groupId, sender_peer_id: '12D3KooWMockPeer', sender_name: 'Ana', text, timestamp: 7000, is_own: true },
};

async function answerCommands(page, sent) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
    if (!name) return request.continue();
    const args = JSON.parse(request.postData() || '{}');
    sent.push({ name, args });
    if (!Object.hasOwn(ANSWERS, name)) return request.continue();
    // An answer may be a promise: the program takes its time.
    return Promise.resolve(ANSWERS[name](args)).then((answer) =>
      request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }));
  });
}

const textOf = (page, selector) => page.$eval(selector, (element) => element.textContent.trim()).catch(() => null);

async function until(what, test) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (!(await test())) {
    if (Date.now() > deadline) fail(what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const badgeIs = (page, count) => async () => (await textOf(page, '[data-figure=chats-badge]')) === (count === 0 ? null : String(count));
const listedChats = (page) => page.$$eval('[data-screen=chats] [data-chat-id]', (rows) => rows.map((row) => row.dataset.chatId));

async function expectRequestsAndAccept(page, sent, raise) {
  await until('the Chats tab never counted the request and the chat with unread messages', badgeIs(page, 2));
  await page.click('button[title="Tus chats con una persona"]');
  await page.waitForSelector(`[data-request-id="${DANI}"]`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail("Dani's request is not shown"));
  const card = await textOf(page, `[data-request-id="${DANI}"]`);
  if (!card.includes('Desde el grupo \u2068Fotos\u2069') || !card.includes('¿hablamos?')) fail(`the request card reads "${card}"`);

  state.requests = [...state.requests, request(EVA, 'Eva', { received_at: 2500, preview_kind: 'photo', preview_thumb_b64: THUMB })];
  await raise('pchat-changed', 'requests');
  await until('a request the program announced never appeared', async () => (await textOf(page, '[data-figure=requests]')) === '2');
  const order = await page.$$eval('[data-request-id]', (cards) => cards.map((card) => card.dataset.requestId));
  if (order.join() !== [EVA, DANI].join()) fail(`the requests are in the order ${order}, not newest first`);
  const thumb = await page.waitForFunction((id) => document.querySelector(`[data-request-id="${id}"] img`)?.naturalWidth === 1, { timeout: STEP_TIMEOUT_MS }, EVA)
    .catch(() => fail("Eva's request does not show its preview photo"));
  await thumb.dispose();

  await page.click(`[data-request-id="${DANI}"] [data-action=accept-request]`);
  await until('accepting never said the chat is open', async () => (await textOf(page, '[data-screen=chats] [role=status]')) === 'Chat con \u2068Dani\u2069 abierto');
  if (!sent.some(({ name, args }) => name === 'pchat_accept_request' && args.id === DANI)) fail('the accept did not name the request');
  const chats = await listedChats(page);
  if (chats.join() !== [DANI, CARLA].join()) fail(`after the accept the chats are ${chats}, not the new one first`);
  if (await page.$(`[data-request-id="${DANI}"]`)) fail('the accepted request is still listed');
}

// The chat opens in the message view; what belongs to groups is not offered and not asked for.
async function expectChatOpensAndBlocks(page, sent) {
  await page.click(`[data-chat-id="${CARLA}"] button`);
  await page.waitForSelector(`[data-screen=group][data-group-id="${CARLA}"] [data-message-id=m1]`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail("Carla's chat never showed its message"));
  await until("opening Carla's chat did not clear its unread count", badgeIs(page, 1));
  if ((await textOf(page, '[data-screen=group] h1')) !== 'Carla') fail('the chat is not titled with the other person');
  for (const selector of ['[data-action=info]', '[data-figure=header-members]', '[data-action=person]', `button${byText('Reportar')}`, `button${byText('Invitar')}`, `button${byText('Salir')}`]) {
    if (await page.$(`[data-screen=group] ${selector}`)) fail(`an open chat offers ${selector}`);
  }
  const groupOnly = ['get_group_members_count', 'get_group_reputation', 'get_peer_reputation', 'get_messages_moderation'];
  const asked = sent.filter(({ name, args }) => groupOnly.includes(name) && args.groupId === CARLA).map(({ name }) => name);
  if (asked.length > 0) fail(`the open chat asked for ${asked.join(', ')}`);

  await page.click('[data-action=block-chat]');
  await page.waitForSelector('[data-dialog=block]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('blocking was not asked first'));
  await page.click('[data-action=confirm-block]');
  await page.waitForSelector('[data-screen=chats]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the blocked chat did not close'));
  if (!sent.some(({ name, args }) => name === 'pchat_block_chat' && args.chatId === CARLA)) fail('the block did not name the chat');
  if ((await listedChats(page)).includes(CARLA)) fail('the blocked chat is still listed');
  if ((await textOf(page, '[data-screen=chats] [role=status]')) !== '\u2068Carla\u2069 bloqueado') fail('blocking said nothing');
}

// A message that arrives while the chat's first page is on its way stays when the page, read
// before it came, lands.
async function expectMessageDuringOpening(page, raise) {
  let release;
  state.heldPage = { groupId: DANI, answer: new Promise((resolve) => (release = resolve)) };
  await openChatsTab(page);
  await page.click(`[data-chat-id="${DANI}"] button`);
  await page.waitForSelector(`[data-screen=group][data-group-id="${DANI}"]`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail("Dani's chat never opened"));
  await raise('new-message', DANI_LATER);
  await page.waitForSelector('[data-message-id=d2]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the message that arrived during the opening is not shown'));
  release([DANI_FIRST]);
  await until('the first page of the chat is not shown', async () => Boolean(await page.$('[data-message-id=d1]')));
  if (!(await page.$('[data-message-id=d2]'))) fail('the first page of the chat took away the message that arrived while it was read');
  state.heldPage = null;
}

// A 64-character name without a blank: the ask dialog's heading and its failure line break
// inside the dialog's box.
async function expectLongNameInsideAskDialog(page) {
  await page.click('button[title="Tus grupos e invitaciones"]');
  await page.click('[data-screen=explorar] [data-group-id] button.open');
  await page.waitForSelector('[data-message-id=g2] [data-action=person]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the long name is no button in the group'));
  await page.click('[data-message-id=g2] [data-action=person]');
  await page.waitForSelector('[data-dialog=ask-chat]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the ask dialog never opened for the long name'));
  const before = state.askAnswer;
  state.askAnswer = { status: 'unavailable', chat_id: '', reason: 'blocked' };
  await page.click('[data-action=send-chat-request]');
  await page.waitForSelector('[data-dialog=ask-chat] [role=alert]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the ask dialog never said why nothing was sent'));
  const boxes = await page.$eval('[data-dialog=ask-chat]', (dialog) => {
    const inner = dialog.getBoundingClientRect();
    const box = (element) => {
      const rect = element.getBoundingClientRect();
      return { left: rect.left, right: rect.right, width: element.scrollWidth, shown: element.clientWidth };
    };
    return { dialog: { left: inner.left, right: inner.right }, heading: box(dialog.querySelector('h2')), failure: box(dialog.querySelector('[role=alert]')) };
  });
  for (const name of ['heading', 'failure']) {
    const box = boxes[name];
    if (box.left < boxes.dialog.left || box.right > boxes.dialog.right || box.width > box.shown) {
      fail(`the ask dialog's ${name} runs out of its box with a 64-character name: ${JSON.stringify(boxes)}`);
    }
  }
  await page.click('[data-dialog=ask-chat] .actions button.btn:not(.primary)');
  state.askAnswer = before;
}

async function expectAskFromGroup(page, sent) {
  await page.click('button[title="Tus grupos e invitaciones"]');
  await page.click('[data-screen=explorar] [data-group-id] button.open');
  await page.waitForSelector('[data-message-id=g1] [data-action=person]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail("Beto's name is no button in the group"));
  await page.click('[data-message-id=g1] [data-action=person]');
  await page.waitForSelector('[data-dialog=ask-chat]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the ask dialog never opened'));
  const dialog = await textOf(page, '[data-dialog=ask-chat]');
  if (!dialog.includes('Pedir chat a Beto') || !dialog.includes('La solicitud viaja sellada')) fail(`the ask dialog reads "${dialog}"`);

  // No contact record of Beto's on the nodes yet: the dialog says it looks for it and asks again.
  await page.click('[data-action=send-chat-request]');
  await until('the dialog never said it looks for Beto', async () =>
    (await textOf(page, '[data-dialog=ask-chat] [data-figure=ask-looking]'))?.startsWith('Buscando el contacto de \u2068Beto\u2069'));
  state.askAnswer = { status: 'unavailable', chat_id: '', reason: 'no_inbox_nodes' };
  await until('the dialog never said why nothing was sent', async () =>
    (await textOf(page, '[data-dialog=ask-chat] [role=alert]')) === 'Ahora mismo no hay nodos disponibles para entregar la solicitud. Inténtalo en unos minutos.');
  const ask = sent.find(({ name }) => name === 'pchat_request_from_group');
  if (ask.args.groupId !== GROUP || ask.args.peerId !== '12D3KooWBeto') fail(`the request was sent as ${JSON.stringify(ask.args)}`);

  state.askAnswer = { status: 'sent', chat_id: BETO, reason: '' };
  await page.click('[data-action=send-chat-request]');
  await page.waitForSelector(`[data-screen=group][data-group-id="${BETO}"] [data-list=waiting]`, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the new chat did not open waiting for an answer'));
  if (await page.$('[data-dialog=ask-chat]')) fail('the ask dialog stayed open');
  if (await page.$('[data-list=link-may-be-spent]')) fail('a request asked from a group speaks of a spent link');

  await page.type('textarea[name=composer]', 'hola');
  await page.click('[data-action=send]');
  await until('the message sent in the chat is not shown', async () => (await textOf(page, '[data-message-id=sent1] .message-text')) === 'hola');
  const send = sent.find(({ name }) => name === 'send_message');
  if (send.args.groupId !== BETO) fail(`the chat's message went to ${send.args.groupId}`);
}

// The waiting chat gives way to Beto's crossing one while a text sent into it waits for its
// answer: the screen follows to the chat that stays, whose first page was read before the text
// was stored there, and the answer, naming the chat the text went into, puts it on the screen.
async function expectSendAsChatGivesWay(page, raise) {
  let release;
  state.heldSend = { answer: new Promise((resolve) => (release = resolve)) };
  await page.type('textarea[name=composer]', '¿estás?');
  await page.click('[data-action=send]');
  await until('the text sent never waited on the screen', async () => (await textOf(page, '[data-waiting-text] .waiting-text')) === '¿estás?');
  state.chats = [...state.chats.filter((held) => held.id !== BETO), chat(BETO_STAYS, 'Beto', { created_at: 6500 })];
  await raise('pchat-changed', 'chats');
  await page.waitForSelector(`[data-screen=group][data-group-id="${BETO_STAYS}"]`, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the screen did not follow to the chat that stays'));
  release({ id: 'sent2', group_id: BETO_STAYS, sender_peer_id: '12D3KooWMockPeer', sender_name: 'Ana', text: '¿estás?', timestamp: 7001, is_own: true });
  await until('the text sent as its chat gave way is not shown in the chat that stays', async () => (await textOf(page, `[data-screen=group][data-group-id="${BETO_STAYS}"] [data-message-id=sent2] .message-text`)) === '¿estás?');
  state.heldSend = null;
}

const openChatsTab = (page) => page.click('button[title="Tus chats con una persona"]');
const dialogText = (page, name) => textOf(page, `[data-dialog=${name}]`);

// The link's QR code as the page draws it, photographed and read back outside the page; copied, it
// is on the clipboard, and the next opening gives another.
async function expectOwnLink(page, sent, artifacts) {
  await openChatsTab(page);
  await page.click('[data-action=share-link]');
  const qr = await page.waitForSelector('[data-dialog=share-link] [data-figure=qr]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the share dialog shows no QR code'));
  if ((await textOf(page, '[data-field=link-url]')) !== OWN_LINK) fail('the share dialog does not show the link');
  const asked = sent.filter(({ name }) => name === 'pchat_my_link' || name === 'pchat_qr_svg').map(({ name, args }) => `${name} ${JSON.stringify(args)}`);
  if (asked.join('|') !== `pchat_my_link {"kind":"single"}|pchat_qr_svg {"text":"${OWN_LINK}"}`) fail(`the share dialog asked ${asked.join(', ')}`);
  const picture = join(artifacts, 'chat-link-qr.png');
  await qr.screenshot({ path: picture });
  const read = run('zbarimg', ['--raw', '-q', picture]).trim();
  if (read !== OWN_LINK) fail(`the QR code drawn by the page reads "${read}"`);

  await page.click('[data-action=copy-link]');
  await until('copying never said so', async () => (await textOf(page, '[data-dialog=share-link] [role=status]')) === 'Enlace copiado');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  if (copied !== OWN_LINK) fail(`the clipboard holds "${copied}"`);
  await page.click(`[data-dialog=share-link] button${byText('Cerrar')}`);

  // Copied, the single link went to someone: "Mi enlace" opened again, for another friend, gives
  // another link, and the list says the first was given.
  await page.click('[data-action=share-link]');
  await until('opened again after a copy, the share dialog shows no new link', async () => (await textOf(page, '[data-field=link-url]')) === NEXT_LINK);
  const given = await textOf(page, `[data-link-url="${OWN_LINK}"] [data-field=link-state]`);
  if (given !== 'dado · aún sin usar') fail(`the copied link's row reads "${given}"`);
  await page.click(`[data-dialog=share-link] button${byText('Cerrar')}`);
}

async function uploadAndExpect(page, file, text) {
  const input = await page.$('[data-dialog=add-by-link] input[name=code-image]');
  await input.uploadFile(file);
  await until(`the picture ${file} did not give "${text}"`, async () => (await textOf(page, '[data-dialog=add-by-link] [role=alert]')) === text);
}

// Someone's link typed, then read from pictures; the camera this browser has not is explained.
async function expectLinkRead(page, sent, artifacts) {
  await page.click('[data-action=add-by-link]');
  await page.waitForSelector('[data-dialog=add-by-link]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('"Añadir por enlace" opened nothing'));
  await page.type('[data-dialog=add-by-link] input[name=chat-link]', 'hola, ¿me das tu enlace?');
  await page.click('[data-action=read-link]');
  await until('a text without a link was not refused', async () => (await textOf(page, '[data-dialog=add-by-link] [role=alert]')) === 'Eso no es un enlace de chat de Corvetail.');
  await page.click('[data-action=scan-code]');
  await page.waitForSelector('[data-figure=camera-refused]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('a camera the window cannot use is not explained'));

  const notPicture = join(artifacts, 'no-picture.png');
  writeFileSync(notPicture, 'esto no es una imagen');
  await uploadAndExpect(page, notPicture, 'No se pudo abrir esa imagen.');
  const blank = join(artifacts, 'no-code.png');
  writeFileSync(blank, Buffer.from(THUMB, 'base64'));
  await uploadAndExpect(page, blank, 'No se encuentra ningún código QR en esa imagen.');
  await (await page.$('[data-dialog=add-by-link] input[name=code-image]')).uploadFile(carmenCode(artifacts));
  await expectCarmenReviewed(page, sent);
  await page.screenshot({ path: join(artifacts, 'chats-link-review.png') });
  await page.click('[data-action=start-chat]');
  await page.waitForSelector(`[data-screen=group][data-group-id="${CARMEN}"] [data-list=waiting]`, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail("Carmen's chat did not open waiting for an answer"));
  const spent = await textOf(page, '[data-list=link-may-be-spent]');
  if (spent !== 'Si no llega respuesta, puede que el enlace ya no sirva: un enlace de un solo uso vale para una sola persona, y quien lo dio puede anularlo. Pídele uno nuevo a Carmen.') fail(`a request by link waiting for an answer reads "${spent}"`);
  const asked = sent.find(({ name }) => name === 'pchat_request_from_link');
  if (asked?.args.url !== CARMEN_LINK) fail(`the request by link was ${JSON.stringify(asked?.args)}`);
}

// Carmen's link as a QR picture, made by qrencode.
function carmenCode(artifacts) {
  const code = join(artifacts, 'carmen-link.png');
  run('qrencode', ['-o', code, '-s', '6', '-m', '4', '-l', 'M', CARMEN_LINK]);
  return code;
}

// The same picture as the camera of a second browser sees it: a 1280×720 video with the code in
// its middle, made by ffmpeg, played by Chromium's stand-in camera.
function carmenCameraVideo(artifacts) {
  const video = join(artifacts, 'carmen-link.y4m');
  run('ffmpeg', ['-v', 'error', '-y', '-loop', '1', '-i', carmenCode(artifacts), '-t', '1', '-r', '5',
    '-vf', 'scale=-2:480,pad=1280:720:(ow-iw)/2:(oh-ih)/2:white', '-pix_fmt', 'yuv420p', video]);
  return video;
}

async function expectCarmenReviewed(page, sent) {
  await until("the review never named the link's owner", async () => (await textOf(page, '[data-field=link-owner]')) === 'Carmen');
  const parsed = sent.filter(({ name }) => name === 'pchat_parse_link').map(({ args }) => args.url);
  if (parsed.join() !== CARMEN_LINK) fail(`the links reviewed were ${parsed}`);
  if (await page.$('[data-dialog=add-by-link]')) fail('the reader stayed open under the review');
}

async function expectLinkByCamera(page, sent) {
  await openChatsTab(page);
  await page.click('[data-action=add-by-link]');
  await page.click('[data-action=scan-code]');
  await expectCarmenReviewed(page, sent);
}

async function expectSafetyNumber(page, sent) {
  await openChatsTab(page);
  await page.click(`[data-chat-id="${DANI}"] button`);
  await page.waitForSelector(`[data-screen=group][data-group-id="${DANI}"] [data-action=chat-info]`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail("Dani's chat offers no safety number"));
  await page.click('[data-action=chat-info]');
  const groups = () => page.$$eval('[data-figure=safety-number] span', (spans) => spans.map((span) => span.textContent).join(' '));
  await until('the safety number is not shown in five groups of five digits', async () => (await groups()) === '12345 00678 00009 00001 22222');
  await page.click('[data-dialog=chat-info] [data-field=verified]');
  await until('marking the chat verified said nothing', async () => (await textOf(page, '[data-dialog=chat-info] [role=status]')) === '\u2068Dani\u2069 verificado ✓');
  const marked = sent.find(({ name }) => name === 'pchat_set_verified');
  if (marked?.args.chatId !== DANI || marked.args.verified !== true) fail(`the mark was sent as ${JSON.stringify(marked?.args)}`);
  await page.click(`[data-dialog=chat-info] button${byText('Cerrar')}`);
  if ((await textOf(page, '[data-action=chat-info]')) !== 'Verificado ✓') fail("the chat's header does not show the mark");
}

async function expectBlockListAndSwitch(page, sent, raise) {
  await openChatsTab(page);
  const carla = '[data-list=blocked] [data-peer-id="12D3KooWCarla"]';
  await page.waitForSelector(carla, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Carla, blocked, is not on the block list'));
  await page.click(`${carla} [data-action=unblock]`);
  await until('unblocking said nothing', async () => (await textOf(page, '[data-screen=chats] [role=status]')) === '\u2068Carla\u2069 desbloqueado');
  if (await page.$(carla)) fail('Carla is still on the block list');
  if (!sent.some(({ name, args }) => name === 'pchat_unblock' && args.peerId === '12D3KooWCarla')) fail('the unblock did not name Carla');
  await raise('pchat-changed', 'chats');
  await until("Carla's chat did not come back", async () => (await listedChats(page)).includes(CARLA));

  await page.click('[data-field=allow-from-groups]');
  await until('the switch was not sent', async () => sent.some(({ name, args }) => name === 'pchat_set_allow_from_groups' && args.allow === false));
  if (await page.$eval('[data-field=allow-from-groups]', (box) => box.checked)) fail('the switch did not move');
}

async function expectNewChatFromGroup(page) {
  await page.click('[data-action=new-chat]');
  const fer = '[data-dialog=pick-from-group] [data-peer-id="12D3KooWFer"]';
  await page.waitForSelector(`[data-dialog=pick-from-group] [data-group-id="${GROUP}"] ${'[data-peer-id="12D3KooWFer"]'}`, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('"Nuevo chat" does not list the group\'s people'));
  await until('Fer is not said to be available', async () => (await textOf(page, `${fer} [data-figure=contact-status]`)) === 'Disponible');
  if ((await textOf(page, '[data-dialog=pick-from-group] [data-peer-id="12D3KooWBeto"] [data-figure=contact-status]')) !== 'Ya tenéis un chat') fail('Beto is not said to have a chat');
  await page.click(`${fer} [data-action=pick-person]`);
  await page.waitForSelector('[data-dialog=ask-chat]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('choosing Fer did not open the ask dialog'));
  const dialog = await textOf(page, '[data-dialog=ask-chat]');
  if (!dialog.includes('Pedir chat a Fer') || !dialog.includes('A través del grupo Fotos')) fail(`the ask dialog reads "${dialog}"`);
  await page.click(`[data-dialog=ask-chat] button${byText('Cerrar')}`);
}

async function main() {
  const setup = standInSetup();
  await onStandInPage(setup, 700, async (page, address) => {
    const sent = [];
    await page.browserContext().overridePermissions(new URL(address).origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await answerCommands(page, sent);
    await page.goto(address);
    await waitForSplashToLeave(page);
    const raise = eventRaiser(address);
    await expectRequestsAndAccept(page, sent, raise);
    await page.screenshot({ path: join(setup.artifacts, 'chats-list.png') });
    await expectChatOpensAndBlocks(page, sent);
    await expectMessageDuringOpening(page, raise);
    await expectAskFromGroup(page, sent);
    await page.screenshot({ path: join(setup.artifacts, 'chats-waiting.png') });
    await expectSendAsChatGivesWay(page, raise);
    await expectLongNameInsideAskDialog(page);
    await expectOwnLink(page, sent, setup.artifacts);
    await expectLinkRead(page, sent, setup.artifacts);
    await expectSafetyNumber(page, sent);
    await expectBlockListAndSwitch(page, sent, raise);
    await expectNewChatFromGroup(page);
    await page.screenshot({ path: join(setup.artifacts, 'chats-links.png') });
  });
  const cameraArgs = ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${carmenCameraVideo(setup.artifacts)}`];
  await onStandInPage(setup, 700, async (page, address) => {
    const sent = [];
    await answerCommands(page, sent);
    await page.goto(address);
    await waitForSplashToLeave(page);
    await expectLinkByCamera(page, sent);
  }, { browserArgs: cameraArgs });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
