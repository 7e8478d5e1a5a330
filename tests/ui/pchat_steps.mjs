// What the private-chat tests share: the made LAN's address (10.77.0.1, given by
// tests/isolated_network.sh --lan) and opening a chat from the Chats screen. The inbox node and
// a program's data root come from inbox_node_program.mjs.
import { STEP_TIMEOUT_MS } from './harness.mjs';
import { waitFor } from './two_nodes.mjs';

export const LAN_IP = '10.77.0.1';

// Opens the chat from the Chats screen once it is listed as active (within `within` ms).
export async function openChat(page, label, chatId, within = STEP_TIMEOUT_MS) {
  await page.click('button[title="Tus chats con una persona"]');
  await waitFor(page, `[data-screen=chats] [data-chat-id="${chatId}"][data-state=active] button`, `${label} does not list the chat as active`, within);
  await page.click(`[data-screen=chats] [data-chat-id="${chatId}"] button`);
  await waitFor(page, `[data-screen=group][data-group-id="${chatId}"]`, `${label} never opened the chat`);
}
