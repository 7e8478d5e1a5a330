// What the private-chat tests share: the made LAN's address (10.77.0.1, given by
// tests/isolated_network.sh --lan), asking a member of a shared group for a chat and accepting
// it, and opening a chat from the Chats screen. The inbox node and a program's data root come
// from inbox_node_program.mjs.
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { waitFor } from './two_nodes.mjs';

export const LAN_IP = '10.77.0.1';

// The asked one reads its inbox every 45 s (first 3 s after its start), and a request reaches it
// by no other road: one pause and a pass.
const REQUEST_ARRIVES_MS = 60000;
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

// Opens the chat from the Chats screen once it is listed as active (within `within` ms); with
// `acceptedAt`, the time the accept took to show is printed.
export async function openChat(page, label, chatId, within = STEP_TIMEOUT_MS, acceptedAt = 0) {
  await page.click('button[title="Tus chats con una persona"]');
  await waitFor(page, `[data-screen=chats] [data-chat-id="${chatId}"][data-state=active] button`, `${label} does not list the chat as active`, within);
  if (acceptedAt) console.log(`the accept showed on ${label} ${((Date.now() - acceptedAt) / 1000).toFixed(1)} s after it was given`);
  await page.click(`[data-screen=chats] [data-chat-id="${chatId}"] button`);
  await waitFor(page, `[data-screen=group][data-group-id="${chatId}"]`, `${label} never opened the chat`);
}
