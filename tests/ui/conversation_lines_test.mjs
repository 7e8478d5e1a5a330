#!/usr/bin/env node
// What an open group and an open private chat say of themselves, in a real browser against the
// stand-in backend, with the program's answers given by the page's request interception: with
// nobody connected who holds the history, a chat speaks of the chat and of the other person, a
// group of the group; the sends the program says still wait show in one line, which follows the
// count down as they leave and goes once none waits, and in a group everyone else left, as the
// program says, says nobody is there to take them, while one just joined, where the user is the
// only one counted yet, waits for someone as any group does; the sends it says it gave up show in
// lines of their own, one for those a program said it did not keep and one for those no program
// said anything of, and each carries its mark on its own bubble, for as long as the program says
// so, and goes when it tells they were found held; the empty gallery and the tip of an own photo's
// tile name the chat or the group.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { answerCommands, eventRaiser, onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const ALONE = 'fedcba9876543210fedcba9876543210';
const JOINED = '00112233445566778899aabbccddeeff';
const CHAT = 'c0000000000000000000000000000001';
// The screen asks again every 2 s while sends wait.
const COUNT_FOLLOWED_MS = 5000;
const ownPhoto = (conversation) => ({
  id: `photo-${conversation}`,
  group_id: conversation,
  sender_peer_id: '12D3KooWMockPeer',
  sender_name: 'Ana',
  text: '',
  timestamp: 100,
  is_own: true,
  media_cid: `cid-${conversation}`,
  media_type: 'image/jpeg',
  media_filename: 'playa.jpg',
  media_size: 2048,
});

const CASES = [
  {
    what: 'the group',
    id: GROUP,
    open: async (page) => {
      await page.click('button[title="Tus grupos e invitaciones"]');
      await page.click(`[data-screen=explorar] button${byText('Fotos')}`);
    },
    sync: 'Nadie conectado tiene el historial de este grupo: los mensajes que falten llegarán cuando se conecte alguien del grupo.',
    three: '3 envíos esperan a que se conecte alguien del grupo',
    one: '1 envío espera a que se conecte alguien del grupo',
    notKept: '2 envíos no llegaron: los programas del grupo que respondieron no los guardaron.',
    unconfirmed: '1 envío sin confirmar: ningún programa del grupo ha dicho que lo tenga.',
    mark: ['No llegó', 'Los programas del grupo que respondieron no lo guardaron'],
    empty: 'Este grupo aún no tiene fotos ni vídeos.',
    tip: 'Enviada al grupo · esperando respaldo',
  },
  {
    what: 'the group nobody else is in',
    id: ALONE,
    open: async (page) => {
      await page.click('button[title="Tus grupos e invitaciones"]');
      await page.click(`[data-screen=explorar] button${byText('Solo')}`);
    },
    sync: 'Nadie conectado tiene el historial de este grupo: los mensajes que falten llegarán cuando se conecte alguien del grupo.',
    three: '3 envíos no tienen quien los reciba: no hay nadie más en el grupo',
    one: '1 envío no tiene quien lo reciba: no hay nadie más en el grupo',
    notKept: '2 envíos no llegaron: los programas del grupo que respondieron no los guardaron.',
    unconfirmed: '1 envío sin confirmar: ningún programa del grupo ha dicho que lo tenga.',
    mark: ['No llegó', 'Los programas del grupo que respondieron no lo guardaron'],
    empty: 'Este grupo aún no tiene fotos ni vídeos.',
    tip: 'Enviada al grupo · esperando respaldo',
  },
  {
    what: 'the group just joined, nobody else in it met yet',
    id: JOINED,
    open: async (page) => {
      await page.click('button[title="Tus grupos e invitaciones"]');
      await page.click(`[data-screen=explorar] button${byText('Recién')}`);
    },
    sync: 'Nadie conectado tiene el historial de este grupo: los mensajes que falten llegarán cuando se conecte alguien del grupo.',
    three: '3 envíos esperan a que se conecte alguien del grupo',
    one: '1 envío espera a que se conecte alguien del grupo',
    notKept: '2 envíos no llegaron: los programas del grupo que respondieron no los guardaron.',
    unconfirmed: '1 envío sin confirmar: ningún programa del grupo ha dicho que lo tenga.',
    mark: ['No llegó', 'Los programas del grupo que respondieron no lo guardaron'],
    empty: 'Este grupo aún no tiene fotos ni vídeos.',
    tip: 'Enviada al grupo · esperando respaldo',
  },
  {
    what: 'the chat',
    id: CHAT,
    open: async (page) => {
      await page.click('button[title="Tus chats con una persona"]');
      await page.click(`[data-chat-id="${CHAT}"] button`);
    },
    sync: 'Nadie conectado tiene el historial de este chat: los mensajes que falten llegarán cuando se conecte la otra persona.',
    three: '3 envíos esperan a que se conecte la otra persona',
    one: '1 envío espera a que se conecte la otra persona',
    notKept: '2 envíos no llegaron: el programa de la otra persona no los guardó.',
    unconfirmed: '1 envío sin confirmar: el programa de la otra persona no ha dicho que lo tenga.',
    mark: ['No llegó', 'El programa de la otra persona no lo guardó'],
    empty: 'Este chat aún no tiene fotos ni vídeos.',
    tip: 'Enviada al chat · esperando respaldo',
  },
];

// What the program answers; the steps change the waiting counts as sends leave, and give sends up
// (the own photo among them), which the program keeps saying until they are found held.
const waiting = { [GROUP]: 0, [ALONE]: 0, [JOINED]: 0, [CHAT]: 0 };
const givenUp = { [GROUP]: [], [ALONE]: [], [JOINED]: [], [CHAT]: [] };
const sendsOf = (groupId) => ({ waiting: waiting[groupId] ?? 0, taken: 0, given_up: givenUp[groupId] ?? [] });
// The screen asks only while sends wait or a moment after the opening: past it, only the
// program's notice makes it read the marks again.
const WATCH_OVER_MS = 9000;
// People, the user among them: Fotos has someone else in it; Solo had, and everyone else left;
// in Recién nobody else was counted yet.
const members = { [GROUP]: 2, [ALONE]: 1, [JOINED]: 1 };
const ANSWERS = {
  get_identity_status: () => ({ seed_acknowledged: true }),
  list_groups: () => [
    { id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 },
    { id: ALONE, name: 'Solo', description: '', unread_count: 0, created_at: 2 },
    { id: JOINED, name: 'Recién', description: '', unread_count: 0, created_at: 3 },
  ],
  switch_group: () => null,
  get_group_sync_state: ({ groupId }) => ({ group_id: groupId, rev: 1, filling: false, state: 'unreachable' }),
  get_messages: ({ groupId }) => [ownPhoto(groupId)],
  get_group_members_count: ({ groupId }) => members[groupId] ?? 2,
  get_group_alone: ({ groupId }) => groupId === ALONE,
  get_group_waiting_sends: ({ groupId }) => sendsOf(groupId),
  get_group_media: () => [],
  get_group_albums: () => [],
  pchat_list_chats: () => [{ id: CHAT, name: 'Beto', peer_id: '12D3KooWBeto', created_at: 1000, last_msg_at: 0, unread_count: 0, state: 'active', via: 'link' }],
  pchat_list_requests: () => [],
  pchat_list_blocked: () => [],
  pchat_get_settings: () => ({ allow_from_groups: true, inbox_epoch: 0, nodes_with_inbox: 1 }),
};


// The lines the screen says itself in (its status lines), each once.
const shownLines = (page) =>
  page.$$eval('[data-screen=group] p[role=status], [data-screen=group] [role=status] p', (lines) => lines.map((line) => line.textContent.trim())).catch(() => []);

// Waits until the screen's lines are `expected`, in any order; fails saying `what` and what they were.
async function linesAre(page, expected, what, timeout = STEP_TIMEOUT_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const lines = await shownLines(page);
    if (lines.length === expected.length && expected.every((line) => lines.includes(line))) return;
    if (Date.now() > deadline) fail(`${what}: the screen reads ${JSON.stringify(lines)}, not ${JSON.stringify(expected)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The mark the own photo's bubble carries: [text, title], or null.
const photoMark = (page, id) =>
  page.$eval(`[data-message-id="photo-${id}"] [data-send-mark]`, (mark) => [mark.textContent.trim(), mark.title]).catch(() => null);

async function expectLines(page, raise, { what, id, open, sync, three, one, notKept, unconfirmed, mark, empty, tip }) {
  waiting[id] = 3;
  await open(page);
  const openedAt = Date.now();
  await page.waitForSelector(`[data-screen=group][data-group-id="${id}"] [data-message-id="photo-${id}"]`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${what} never opened`));
  await linesAre(page, [sync, three], `${what} opened with nobody holding its history and three sends waiting`);
  if (await photoMark(page, id)) fail(`${what}'s own photo carries a mark before anything was given up`);
  waiting[id] = 1;
  givenUp[id] = [
    { id: `photo-${id}`, word: 'not_kept' },
    { id: 'texto-2', word: 'not_kept' },
    { id: 'texto-3', word: 'unconfirmed' },
  ];
  await linesAre(page, [sync, one, notKept, unconfirmed], `one of ${what}'s sends left and three were given up`, COUNT_FOLLOWED_MS);
  const shown = await photoMark(page, id);
  if (JSON.stringify(shown) !== JSON.stringify(mark)) fail(`${what}'s own photo, given up, carries ${JSON.stringify(shown)}, not ${JSON.stringify(mark)}`);
  waiting[id] = 0;
  await linesAre(page, [sync, notKept, unconfirmed], `the last of ${what}'s sends left`, COUNT_FOLLOWED_MS);
  // Given up is kept for as long as the program says so.
  await new Promise((resolve) => setTimeout(resolve, Math.max(COUNT_FOLLOWED_MS, openedAt + WATCH_OVER_MS - Date.now())));
  await linesAre(page, [sync, notKept, unconfirmed], `${what}'s screen after the program said it again`);
  // A program that counts there holds them: the program says so and the marks go.
  givenUp[id] = [];
  await raise('given-up-changed', id);
  await linesAre(page, [sync], `${what}'s given-up sends were found held`, COUNT_FOLLOWED_MS);
  if (await photoMark(page, id)) fail(`${what}'s own photo, found held, still carries a mark`);
  const said = await page.$eval(`[data-message-id="photo-${id}"] .chip.backup`, (chip) => chip.title).catch(() => null);
  if (said !== tip) fail(`the own photo's tile in ${what} says "${said}", not "${tip}"`);
  await page.click('[data-screen=group] [data-action=gallery]');
  await page
    .waitForFunction((text) => document.querySelector('[data-panel=gallery]')?.textContent.includes(text), { timeout: STEP_TIMEOUT_MS }, empty)
    .catch(async () => fail(`the empty gallery of ${what} reads "${await page.$eval('[data-panel=gallery]', (panel) => panel.textContent.trim()).catch(() => '')}"`));
  await page.click('[data-screen=group] [data-action=gallery]');
  console.log(`${what}: "${sync}" · "${three}", then "${one}", "${notKept}" and "${unconfirmed}" (the photo marked "${mark[0]}"), gone once held; "${empty}"`);
}

async function main() {
  const setup = standInSetup();
  await onStandInPage(setup, 800, async (page, address) => {
    await answerCommands(page, [], { answers: ANSWERS });
    await page.goto(address);
    await waitForSplashToLeave(page);
    await leaveConnectionLayers(page);
    const raise = eventRaiser(address);
    for (const conversation of CASES) await expectLines(page, raise, conversation);
    await page.screenshot({ path: join(setup.artifacts, 'conversation-lines.png') });
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stderr ?? error.stack ?? error}`);
  process.exit(1);
});
