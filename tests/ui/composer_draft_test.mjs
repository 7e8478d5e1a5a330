#!/usr/bin/env node
// What a person types in a conversation stays there until the program took it, in a real browser
// against the stand-in backend, with the program's answers given by the page's request
// interception. With the program stopped (every call refused as a stopped program refuses it),
// Ana writes in the group and presses Enviar: the page says it cannot reach the program and the
// text stays in the composer. The program comes back and the page is reloaded: the group's
// composer holds the text again, and the chat's, where nothing was typed, is empty. Sent with
// the program there, the text leaves the composer, and after one more reload it is not back.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { CALL_FAILURES } from '../../ui/src/lib/loopback_calls.js';
import { STEP_TIMEOUT_MS, byText, fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { answerCommands, onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const CHAT = 'c0000000000000000000000000000001';
const TYPED = 'Te escribo aunque el programa esté parado';
const COMPOSER = '[data-screen=group] textarea[name=composer]';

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
    program.sent.push(text);
    return { id: 'm1', group_id: groupId, sender_peer_id: '12D3KooWMockPeer', sender_name: 'Ana', text, timestamp: 100, is_own: true };
  },
  pchat_list_chats: () => [{ id: CHAT, name: 'Beto', peer_id: '12D3KooWBeto', created_at: 1000, last_msg_at: 0, unread_count: 0, state: 'active', via: 'link' }],
  pchat_list_requests: () => [],
  pchat_list_blocked: () => [],
  pchat_get_settings: () => ({ allow_from_groups: true, inbox_epoch: 0, nodes_with_inbox: 1 }),
};


const composerText = (page) => page.$eval(COMPOSER, (field) => field.value);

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

async function main() {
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
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
