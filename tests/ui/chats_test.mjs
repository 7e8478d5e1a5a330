#!/usr/bin/env node
// The Chats screen in a real browser, against the stand-in backend with the program's answers
// given by the page's request interception and its events raised as the program would: the tab's
// badge counts the waiting request and the chat with unread messages; a request raised by the
// "pchat-changed" event appears with its preview photo; accepting puts its chat first; an open chat is the groups'
// message view without the group's tools, sends its messages with its own id, and closes when it
// is blocked; a message's author in a group is asked for a chat, the dialog saying why not, then
// the new chat opening while it waits for an answer.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, waitForSplashToLeave } from './harness.mjs';
import { eventRaiser, onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const CARLA = 'c0000000000000000000000000000001';
const DANI = 'd0000000000000000000000000000002';
const BETO = 'b0000000000000000000000000000003';
const EVA = 'e0000000000000000000000000000004';
const chat = (id, name, fields = {}) => ({ id, name, peer_id: `12D3KooW${name}`, created_at: 1000, last_msg_at: 0, unread_count: 0, state: 'active', via: 'group', ...fields });
const request = (id, name, fields = {}) => ({ id, name, peer_id: `12D3KooW${name}`, via: 'group', via_group_name: 'Fotos', received_at: 2000, preview_kind: 'none', ...fields });
// A 1×1 picture, as a request's preview thumbnail arrives: base64 text.
const THUMB = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const GROUP_MESSAGE = { id: 'g1', group_id: GROUP, sender_peer_id: '12D3KooWBeto', sender_name: 'Beto', text: 'hola a todos', timestamp: 100, is_own: false };
const CARLA_MESSAGE = { id: 'm1', group_id: CARLA, sender_peer_id: '12D3KooWCarla', sender_name: 'Carla', text: '¿vienes mañana?', timestamp: 3000, is_own: false };

// What the program answers; the steps change it as the program's state would change.
const state = {
  chats: [chat(CARLA, 'Carla', { last_msg_at: 3000, last_msg_text: '¿vienes mañana?', unread_count: 2 })],
  requests: [request(DANI, 'Dani', { preview_kind: 'text', preview_text: '¿hablamos?' })],
  askAnswer: { status: 'unavailable', chat_id: '', reason: 'not_accepting' },
};
const ANSWERS = {
  get_identity_status: () => ({ seed_acknowledged: true }),
  list_groups: () => [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
  switch_group: () => null,
  mark_group_read: () => null,
  get_group_sync_state: ({ groupId }) => ({ group_id: groupId, rev: 1, filling: false, state: 'idle' }),
  get_messages: ({ groupId }) => (groupId === GROUP ? [GROUP_MESSAGE] : groupId === CARLA ? [CARLA_MESSAGE] : []),
  get_group_members_count: () => 3,
  pchat_list_chats: () => state.chats,
  pchat_list_requests: () => state.requests,
  pchat_accept_request: ({ id }) => {
    state.requests = state.requests.filter((held) => held.id !== id);
    state.chats = [...state.chats, chat(id, 'Dani', { created_at: 5000 })];
    return state.chats.at(-1);
  },
  pchat_block_chat: ({ chatId }) => {
    state.chats = state.chats.filter((held) => held.id !== chatId);
    return null;
  },
  pchat_request_from_group: () => {
    if (state.askAnswer.status === 'sent') state.chats = [...state.chats, chat(BETO, 'Beto', { state: 'waiting', created_at: 6000, is_creator: true })];
    return state.askAnswer;
  },
  send_message: ({ groupId, text }) => ({ id: 'sent1', group_id: groupId, sender_peer_id: '12D3KooWMockPeer', sender_name: 'Ana', text, timestamp: 7000, is_own: true }),
};

async function answerCommands(page, sent) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
    if (!name) return request.continue();
    const args = JSON.parse(request.postData() || '{}');
    sent.push({ name, args });
    if (!Object.hasOwn(ANSWERS, name)) return request.continue();
    return request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(ANSWERS[name](args)) });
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
  if (!card.includes('Desde el grupo Fotos') || !card.includes('¿hablamos?')) fail(`the request card reads "${card}"`);

  state.requests = [...state.requests, request(EVA, 'Eva', { received_at: 2500, preview_kind: 'photo', preview_thumb_b64: THUMB })];
  await raise('pchat-changed', 'requests');
  await until('a request the program announced never appeared', async () => (await textOf(page, '[data-figure=requests]')) === '2');
  const order = await page.$$eval('[data-request-id]', (cards) => cards.map((card) => card.dataset.requestId));
  if (order.join() !== [EVA, DANI].join()) fail(`the requests are in the order ${order}, not newest first`);
  const thumb = await page.waitForFunction((id) => document.querySelector(`[data-request-id="${id}"] img`)?.naturalWidth === 1, { timeout: STEP_TIMEOUT_MS }, EVA)
    .catch(() => fail("Eva's request does not show its preview photo"));
  await thumb.dispose();

  await page.click(`[data-request-id="${DANI}"] [data-action=accept-request]`);
  await until('accepting never said the chat is open', async () => (await textOf(page, '[data-screen=chats] [role=status]')) === 'Chat con Dani abierto');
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
  if ((await textOf(page, '[data-screen=chats] [role=status]')) !== 'Carla bloqueado') fail('blocking said nothing');
}

async function expectAskFromGroup(page, sent) {
  await page.click('button[title="Tus grupos e invitaciones"]');
  await page.click('[data-screen=explorar] [data-group-id] button.open');
  await page.waitForSelector('[data-message-id=g1] [data-action=person]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail("Beto's name is no button in the group"));
  await page.click('[data-message-id=g1] [data-action=person]');
  await page.waitForSelector('[data-dialog=ask-chat]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the ask dialog never opened'));
  const dialog = await textOf(page, '[data-dialog=ask-chat]');
  if (!dialog.includes('Pedir chat a Beto') || !dialog.includes('La solicitud viaja sellada')) fail(`the ask dialog reads "${dialog}"`);

  await page.click('[data-action=send-chat-request]');
  await until('the dialog never said why nothing was sent', async () =>
    (await textOf(page, '[data-dialog=ask-chat] [role=alert]')) === 'Beto no acepta chats desde grupos. Pídele su enlace de chat.');
  const ask = sent.find(({ name }) => name === 'pchat_request_from_group');
  if (ask.args.groupId !== GROUP || ask.args.peerId !== '12D3KooWBeto') fail(`the request was sent as ${JSON.stringify(ask.args)}`);

  state.askAnswer = { status: 'sent', chat_id: BETO, reason: '' };
  await page.click('[data-action=send-chat-request]');
  await page.waitForSelector(`[data-screen=group][data-group-id="${BETO}"] [data-list=waiting]`, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the new chat did not open waiting for an answer'));
  if (await page.$('[data-dialog=ask-chat]')) fail('the ask dialog stayed open');

  await page.type('textarea[name=composer]', 'hola');
  await page.click('[data-action=send]');
  await until('the message sent in the chat is not shown', async () => (await textOf(page, '[data-message-id=sent1] .message-text')) === 'hola');
  const send = sent.find(({ name }) => name === 'send_message');
  if (send.args.groupId !== BETO) fail(`the chat's message went to ${send.args.groupId}`);
}

async function main() {
  const setup = standInSetup();
  await onStandInPage(setup, 700, async (page, address) => {
    const sent = [];
    await answerCommands(page, sent);
    await page.goto(address);
    await waitForSplashToLeave(page);
    await expectRequestsAndAccept(page, sent, eventRaiser(address));
    await page.screenshot({ path: join(setup.artifacts, 'chats-list.png') });
    await expectChatOpensAndBlocks(page, sent);
    await expectAskFromGroup(page, sent);
    await page.screenshot({ path: join(setup.artifacts, 'chats-waiting.png') });
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
