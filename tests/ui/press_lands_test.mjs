#!/usr/bin/env node
// A line that comes while a person presses moves nothing under the pointer, in a real browser
// against the stand-in backend, the program's answers given by the page's request interception
// and its events raised as the program would. Each press goes down, the line comes (or goes),
// what must stay is where it was after each change, and the press lands:
//   - Explorar: a click on a group opens it as the media folder's disk is found gone ("Media:
//     disco no disponible … Reintentar"), as a row's "Invitar" says the link was copied, and as
//     "Reintentar" finds the disk back and the line goes; and as the last other person goes and
//     the line that says the network is being reached appears, the top bar stays.
//   - The open group: "Responder" as the line that nobody connected holds its history comes;
//     Enviar as a 200 MB video's send appears in the uploads indicator ("Enviando
//     grande-200mb.mp4 · preparando…" with its "Cancelar"), the text is sent and the upload goes
//     on; the composer as that send's line gives way to "1 archivo espera un nodo Lethe
//     (190 MB)…", the composer takes the press and the upload goes on; a 1.6 s hold on
//     "Salir" while the last person goes leaves.
//   - Invitaciones: "Entrar" on a saved invitation as the reload of the shelf fails and says so.
//   - Chats: Dani's request accepted, a click on the chat it opened as the accept's notice ("Chat
//     con Dani abierto") goes opens that chat.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { eventRaiser, onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const BETO = { peer_id: '12D3KooWBeto', short_id: 'Beto' };
const HOLD_MS = 1600;
const CONNECTING = 'Conectando a la red Corvetail';
const MB = 1048576;
const DISK_GONE = 'Media: disco no disponible';
const SENDING = 'Enviando grande-200mb.mp4 · preparando…';
const NO_COPY_YET = '1 archivo espera un nodo Lethe (190 MB): se sube cuando se encuentre uno';
const MEDIA_FOLDER = '/media/ana/DISCO/Corvetail';
const ENTRY = `[data-screen=explorar] button${byText('Fotos')}`;
const INVITE = `[data-screen=explorar] [data-group-id="${GROUP}"] button[title="Copiar invitación"]`;
const RETRY = `[data-volume=media] button${byText('Reintentar')}`;
const COMPOSER = '[data-screen=group] textarea[name=composer]';
const SEND = '[data-screen=group] [data-action=send]';
const ATTACH = '[data-screen=group] [data-action=attach]';
const SAVED = 'fedcba9876543210fedcba9876543210';
const SAVED_ROW = `[data-screen=explorar] [data-saved-id="${SAVED}"]`;
const SAVED_ENTER = `${SAVED_ROW} button${byText('Entrar')}`;
const SHELF_FAILURE = 'la lista de invitaciones está ocupada';
const DANI = 'd0000000000000000000000000000002';
const DANI_ROW = `[data-screen=chats] [data-chat-id="${DANI}"] button`;
const ACCEPTED = 'Chat con \u2068Dani\u2069 abierto';
const CHATS_TAB = 'button[title="Tus chats con una persona"]';

const message = (id, timestamp, text) => ({ id, group_id: GROUP, sender_peer_id: BETO.peer_id, sender_name: 'Beto', text, timestamp, is_own: false });
const volume = (status) => ({ role: 'media', status, path: MEDIA_FOLDER, expected_volume_id: 'v1', previous_path: '' });
const bigSend = { upload_id: 'u1', filename: 'grande-200mb.mp4', mime_type: 'video/mp4', bytes_sent: 0, bytes_total: 200 * MB, speed_bps: 0, eta_secs: 0, pct: 0 };
const waitingVideo = { cid: 'video', mime_type: 'video/mp4', bytes_total: 190 * MB, bytes_confirmed: 0, state: 'waiting', added_ms: 1700000000000, confirmed_ms: 0 };

// A refusal as the program answers a command that fails.
class Refused {
  constructor(text) {
    this.text = text;
  }
}

const chatOf = (id, name) => ({ id, name, peer_id: `12D3KooW${name}`, created_at: 5000, last_msg_at: 0, unread_count: 0, state: 'active', via: 'group' });
const danisRequest = { id: DANI, name: 'Dani', peer_id: '12D3KooWDani', via: 'group', via_group_name: 'Fotos', received_at: 2000, preview_kind: 'none' };

// What the program answers; the steps change who is connected and what the disk says as the
// program's state would change. The storage volumes are told as the program tells them, in an
// event once asked. While `shelfHeld` is set, the shelf's reload waits for it.
const state = { peers: [BETO], volume: volume('ok'), raise: null, shelfHeld: null, chats: [], requests: [danisRequest] };
const ANSWERS = {
  get_identity_status: () => ({ seed_acknowledged: true }),
  get_peers: () => state.peers,
  list_groups: () => [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
  switch_group: () => null,
  get_group_sync_state: ({ groupId }) => ({ group_id: groupId, rev: 1, filling: false, state: 'idle' }),
  get_messages: () => [message('m1', 100, 'hola'), message('m2', 101, '¿estás?')],
  get_group_members_count: () => 2,
  get_group_waiting_sends: () => ({ waiting: 0, taken: 0, given_up: [] }),
  leave_group: () => null,
  send_message: ({ text }) => ({ ...message('m3', 102, text), sender_peer_id: '12D3KooWMockPeer', sender_name: 'Ana', is_own: true }),
  export_invitation: () => ({ content: 'corvetail://join/Fotos' }),
  get_network_uploads: () => ({ rev: 0, rate_bps: 0, eta_secs: null, items: [] }),
  cancel_upload: () => null,
  resolve_storage_volumes: () => (state.raise?.('storage-volume-status', state.volume), null),
  list_saved_invitations: () => state.shelfHeld ?? [{ group_id: SAVED, name: 'Excursión', signature_valid: true }],
  join_saved_invitation: () => ({ group_id: SAVED }),
  pchat_list_chats: () => state.chats,
  pchat_list_requests: () => state.requests,
  pchat_list_blocked: () => [],
  pchat_get_settings: () => ({ allow_from_groups: true, inbox_epoch: 0, nodes_with_inbox: 1 }),
  pchat_accept_request: ({ id }) => {
    state.requests = state.requests.filter((request) => request.id !== id);
    state.chats = [chatOf(id, 'Dani'), ...state.chats];
    return state.chats[0];
  },
};

async function answerCommands(page, sent) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
    if (!name) return request.continue();
    sent.push(name);
    if (!Object.hasOwn(ANSWERS, name)) return request.continue();
    return Promise.resolve(ANSWERS[name](JSON.parse(request.postData() || '{}'))).then((answer) =>
      answer instanceof Refused
        ? request.respond({ status: 400, contentType: 'text/plain; charset=utf-8', body: answer.text })
        : request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }),
    );
  });
}

// Where each of `selectors` lies on the screen now.
const boxes = (page, selectors) =>
  Promise.all(selectors.map((selector) => page.$eval(selector, (element) => JSON.stringify(element.getBoundingClientRect())).catch(() => `no ${selector}`)));

// Presses `pressed` down, then takes each of `changes` in turn: `make` brings its change, after
// which the page reads one of `shows` (a text or a list of texts, any of them) and no longer
// reads `goes`; none of `steady` may have moved by then. Lets go `holdMs` after the press.
async function pressThroughLine(page, { pressed, steady, changes, holdMs, what }) {
  const target = await page.waitForSelector(pressed, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${what}: no ${pressed}`));
  const box = await target.boundingBox();
  const before = await boxes(page, steady);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const downAt = Date.now();
  for (const { make, shows = [], goes = null } of changes) {
    const texts = [shows].flat();
    const said = texts.length > 0 ? `the line "${texts.join('" or "')}"` : `"${goes}" going`;
    await make();
    await page
      .waitForFunction(
        (texts, goes) => (texts.length === 0 || texts.some((text) => document.body.innerText.includes(text))) && !(goes && document.body.innerText.includes(goes)),
        { timeout: STEP_TIMEOUT_MS },
        texts,
        goes,
      )
      .catch(() => fail(`${what}: ${said} never came about`));
    const after = await boxes(page, steady);
    steady.forEach((selector, at) => {
      if (after[at] !== before[at]) fail(`${what}: with ${said} ${selector} moved from ${before[at]} to ${after[at]}`);
    });
  }
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, holdMs - (Date.now() - downAt))));
  await page.mouse.up();
}

async function connectionGoes(raise) {
  state.peers = [];
  await raise('peers-changed', 0);
}

async function connectionComes(page, raise) {
  state.peers = [BETO];
  await raise('peers-changed', 1);
  await page
    .waitForFunction((text) => !document.body.innerText.includes(text), { timeout: STEP_TIMEOUT_MS }, CONNECTING)
    .catch(() => fail('with Beto connected again the page still says it is reaching the network'));
}

// A click on the group in Explorar while `changes` come about opens the group; the way back
// leads to Explorar again unless `stay`.
async function openThroughLine(page, what, changes, { stay = false } = {}) {
  await pressThroughLine(page, { what, pressed: ENTRY, steady: ['.top-bar', ENTRY, INVITE], changes, holdMs: 100 });
  await page.waitForSelector('[data-screen=group] [data-message-id=m2]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${what}: the click on the group in Explorar opened nothing`));
  if (stay) return;
  await page.click(`[data-screen=group] header button${byText('←')}`);
  await page.waitForSelector(ENTRY, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${what}: "←" never led back to Explorar`));
}

async function main() {
  const setup = standInSetup();
  await onStandInPage(setup, 700, async (page, address) => {
    const sent = [];
    const raise = eventRaiser(address);
    state.raise = raise;
    await answerCommands(page, sent);
    await page.goto(address);
    await waitForSplashToLeave(page);
    await leaveConnectionLayers(page);
    await connectionComes(page, raise);

    // Explorar: the media folder's disk is found gone, a row's "Invitar" tells the link was
    // copied, "Reintentar" finds the disk back, and the last other person goes.
    await openThroughLine(page, 'the disk line coming over Explorar', [{ make: () => raise('storage-volume-status', volume('unavailable')), shows: DISK_GONE }]);
    await page.screenshot({ path: join(setup.artifacts, 'press-lands-disk.png') });
    await openThroughLine(page, "a row's notice in Explorar", [
      { make: () => page.$eval(INVITE, (button) => button.click()), shows: ['Enlace de invitación copiado', 'Error al copiar'] },
    ]);
    state.volume = volume('ok');
    await openThroughLine(page, 'the disk line going from Explorar', [{ make: () => page.$eval(RETRY, (button) => button.click()), goes: DISK_GONE }]);
    await openThroughLine(page, 'Explorar', [{ make: () => connectionGoes(raise), shows: CONNECTING }], { stay: true });
    await page.screenshot({ path: join(setup.artifacts, 'press-lands-line.png') });
    await connectionComes(page, raise);

    // The group's own line comes while "Responder" is pressed: the click still answers the message.
    const reply = '[data-screen=group] [data-message-id=m2] button.link';
    await pressThroughLine(page, {
      what: "the group's history line",
      pressed: reply,
      steady: ['[data-screen=group] header', reply],
      changes: [{ make: () => raise('group-sync-state', { group_id: GROUP, rev: 2, filling: false, state: 'unreachable' }), shows: 'Nadie conectado tiene el historial de este grupo' }],
      holdMs: 100,
    });
    await page
      .waitForFunction(() => document.querySelector('[data-screen=group] .replying')?.textContent.includes('¿estás?'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail('"Responder" pressed as the line came answered nothing'));

    // A 200 MB video's send appears in the uploads indicator as Enviar is pressed: the text goes.
    const composer = [COMPOSER, SEND, ATTACH];
    await page.type(COMPOSER, 'ya voy');
    await pressThroughLine(page, {
      what: 'Enviar',
      pressed: SEND,
      steady: composer,
      changes: [{ make: () => raise('upload-progress', [bigSend]), shows: SENDING }],
      holdMs: 100,
    });
    await page
      .waitForFunction(() => document.querySelector('[data-screen=group] [data-message-id=m3]'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail('Enviar pressed as the send line came sent nothing'));
    await page.screenshot({ path: join(setup.artifacts, 'press-lands-sending.png') });

    // The send's line goes and the file's wait for a Lethe node takes its place as the composer is
    // pressed: the composer takes the press.
    await pressThroughLine(page, {
      what: 'the composer',
      pressed: COMPOSER,
      steady: composer,
      changes: [
        { make: () => raise('upload-progress', []), goes: SENDING },
        { make: () => raise('network-uploads', { rev: 1, rate_bps: 0, eta_secs: null, items: [waitingVideo] }), shows: NO_COPY_YET },
      ],
      holdMs: 100,
    });
    if (!(await page.$eval(COMPOSER, (field) => field === document.activeElement))) fail('the composer pressed as the uploads line changed did not take the press');
    if (sent.includes('cancel_upload')) fail('a press meant for Enviar or the composer stopped the upload');
    await page.screenshot({ path: join(setup.artifacts, 'press-lands-no-copy.png') });

    // A 1.6 s hold on "Salir" while the last person goes leaves the group.
    await pressThroughLine(page, {
      what: '"Salir"',
      pressed: `[data-screen=group] button.hold${byText('Salir')}`,
      steady: ['[data-screen=group] header', `[data-screen=group] button.hold${byText('Salir')}`],
      changes: [{ make: () => connectionGoes(raise), shows: CONNECTING }],
      holdMs: HOLD_MS,
    });
    await page
      .waitForFunction(() => !document.querySelector('[data-screen=group]'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail(`a ${HOLD_MS} ms hold on "Salir" while the line came did not leave the group`));
    if (!sent.includes('leave_group')) fail('the group closed without leave_group');

    // Invitaciones: the shelf's reload fails while "Entrar" is pressed; the row stays and the
    // invitation is taken.
    let failShelf;
    state.shelfHeld = new Promise((resolve) => (failShelf = () => resolve(new Refused(SHELF_FAILURE))));
    const shelfTab = `[data-screen=explorar] .tabs button${byText('Invitaciones')}`;
    await page.waitForSelector(shelfTab, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('leaving the group led to no Explorar with its saved invitation'));
    await page.click(shelfTab);
    await pressThroughLine(page, {
      what: '"Entrar" on a saved invitation',
      pressed: SAVED_ENTER,
      steady: ['[data-screen=explorar] .tabs', SAVED_ROW, SAVED_ENTER],
      changes: [{ make: () => failShelf(), shows: SHELF_FAILURE }],
      holdMs: 100,
    });
    state.shelfHeld = null;
    for (const deadline = Date.now() + STEP_TIMEOUT_MS; !sent.includes('join_saved_invitation'); ) {
      if (Date.now() > deadline) fail('"Entrar" pressed as the shelf failed took no invitation');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }

    // Chats: the accept's notice goes as the chat it opened is pressed; the press opens the chat.
    await page.click(CHATS_TAB);
    const accept = `[data-request-id="${DANI}"] [data-action=accept-request]`;
    await page.waitForSelector(accept, { timeout: STEP_TIMEOUT_MS }).catch(() => fail("Chats does not list Dani's request"));
    await page.$eval(accept, (button) => button.click());
    await page
      .waitForFunction((row, text) => document.querySelector(row) && document.body.innerText.includes(text), { timeout: STEP_TIMEOUT_MS }, DANI_ROW, ACCEPTED)
      .catch(() => fail("accepting Dani's request did not list the chat and say so"));
    await page.screenshot({ path: join(setup.artifacts, 'press-lands-chats.png') });
    await pressThroughLine(page, {
      what: "Dani's chat in Chats",
      pressed: DANI_ROW,
      steady: ['[data-screen=chats] h1', DANI_ROW],
      changes: [{ make: () => {}, goes: ACCEPTED }],
      holdMs: 100,
    });
    await page
      .waitForSelector(`[data-screen=group][data-group-id="${DANI}"]`, { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail("the click on Dani's chat as the accept's notice went opened nothing"));
    console.log('the lines came and went while each press was down; nothing under the pointer moved and every press landed');
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
