#!/usr/bin/env node
// A line that comes while a person presses moves nothing under the pointer, in a real browser
// against the stand-in backend, the program's answers given by the page's request interception
// and its events raised as the program would. The last other person goes while the pointer is
// down: the line that says the network is being reached appears, the top bar, the header and the
// pressed button stay where they were, and the press lands: a click on a group in Explorar opens
// it, a 1.6 s hold on "Salir" leaves. The group's own line that nobody connected holds its
// history, appearing while a message's "Responder" is pressed, moves it no more.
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
const message = (id, timestamp, text) => ({ id, group_id: GROUP, sender_peer_id: BETO.peer_id, sender_name: 'Beto', text, timestamp, is_own: false });

// What the program answers; the steps change who is connected as the program's state would change.
const state = { peers: [BETO] };
const ANSWERS = {
  get_identity_status: () => ({ seed_acknowledged: true }),
  get_peers: () => state.peers,
  list_groups: () => [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
  switch_group: () => null,
  get_group_sync_state: ({ groupId }) => ({ group_id: groupId, rev: 1, filling: false, state: 'idle' }),
  get_messages: () => [message('m1', 100, 'hola'), message('m2', 101, '¿estás?')],
  get_group_members_count: () => 2,
  get_group_waiting_sends: () => ({ waiting: 0, not_kept: 0 }),
  leave_group: () => null,
};

async function answerCommands(page, sent) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
    if (!name) return request.continue();
    sent.push(name);
    if (!Object.hasOwn(ANSWERS, name)) return request.continue();
    const answer = ANSWERS[name](JSON.parse(request.postData() || '{}'));
    return request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
}

// Where each of `selectors` lies on the screen now.
const boxes = (page, selectors) =>
  Promise.all(selectors.map((selector) => page.$eval(selector, (element) => JSON.stringify(element.getBoundingClientRect())).catch(() => `no ${selector}`)));

// Presses `pressed` down, makes `appear` bring its line (the page then reads `line`), checks that
// none of `steady` moved meanwhile, and lets go `holdMs` after the press.
async function pressThroughLine(page, { pressed, steady, appear, line, holdMs, what }) {
  const target = await page.waitForSelector(pressed, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${what}: no ${pressed}`));
  const box = await target.boundingBox();
  const before = await boxes(page, steady);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const downAt = Date.now();
  await appear();
  await page
    .waitForFunction((text) => document.body.innerText.includes(text), { timeout: STEP_TIMEOUT_MS }, line)
    .catch(() => fail(`${what}: the line "${line}" never appeared`));
  const after = await boxes(page, steady);
  steady.forEach((selector, at) => {
    if (after[at] !== before[at]) fail(`${what}: as the line appeared ${selector} moved from ${before[at]} to ${after[at]}`);
  });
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

async function main() {
  const setup = standInSetup();
  await onStandInPage(setup, 700, async (page, address) => {
    const sent = [];
    const raise = eventRaiser(address);
    await answerCommands(page, sent);
    await page.goto(address);
    await waitForSplashToLeave(page);
    await leaveConnectionLayers(page);
    await connectionComes(page, raise);

    // A click on the group in Explorar while the line comes opens the group.
    const entry = `[data-screen=explorar] button${byText('Fotos')}`;
    await pressThroughLine(page, {
      what: 'Explorar',
      pressed: entry,
      steady: ['.top-bar', entry],
      appear: () => connectionGoes(raise),
      line: CONNECTING,
      holdMs: 100,
    });
    await page.waitForSelector('[data-screen=group] [data-message-id=m2]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the click on the group in Explorar opened nothing'));
    await page.screenshot({ path: join(setup.artifacts, 'press-lands-line.png') });
    await connectionComes(page, raise);

    // The group's own line comes while "Responder" is pressed: the click still answers the message.
    const reply = '[data-screen=group] [data-message-id=m2] button.link';
    await pressThroughLine(page, {
      what: "the group's history line",
      pressed: reply,
      steady: ['[data-screen=group] header', reply],
      appear: () => raise('group-sync-state', { group_id: GROUP, rev: 2, filling: false, state: 'unreachable' }),
      line: 'Nadie conectado tiene el historial de este grupo',
      holdMs: 100,
    });
    await page
      .waitForFunction(() => document.querySelector('[data-screen=group] .replying')?.textContent.includes('¿estás?'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail('"Responder" pressed as the line came answered nothing'));

    // A 1.6 s hold on "Salir" while the last person goes leaves the group.
    await pressThroughLine(page, {
      what: '"Salir"',
      pressed: `[data-screen=group] button.hold${byText('Salir')}`,
      steady: ['[data-screen=group] header', `[data-screen=group] button.hold${byText('Salir')}`],
      appear: () => connectionGoes(raise),
      line: CONNECTING,
      holdMs: HOLD_MS,
    });
    await page
      .waitForFunction(() => !document.querySelector('[data-screen=group]'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail(`a ${HOLD_MS} ms hold on "Salir" while the line came did not leave the group`));
    if (!sent.includes('leave_group')) fail('the group closed without leave_group');
    console.log('the lines came while each press was down; nothing under the pointer moved and every press landed');
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
