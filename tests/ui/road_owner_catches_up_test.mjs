#!/usr/bin/env node
// The defences of a node never shut out those they protect: four real programs and an inbox node
// on the made LAN (tests/isolated_network.sh --lan), no Nerve node. Ana's group "Archivo", which
// Beto joined and wrote in, holds several thousand rows (Ana writes them as fast as her program
// takes them, Beto's program on the group with his window closed); Ana and Beto have a chat of
// some thirty lines.
//   1. Carla joins "Archivo" from Ana's invitation file and never writes: within 120 s of opening
//      it she holds every row, each once, from the members (who cannot prove her one).
//   2. A2, a fourth program, restores Ana's recovery phrase: it lists "Archivo" and the chat
//      with Beto; opening "Archivo" it holds every row within 120 s, and opening the chat it
//      shows every line of it within 60 s.
//   3. The inbox node refused none of the requests of the programs (no "answered" line).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { restoreSecondDevice, showGroups } from './account_steps.mjs';
import { holdsAll, writeMany } from './history_steps.mjs';
import { acceptAndGreet, askForChat, openChat, runOnInboxLan, startOnLan } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { invite, makeGroup, openGroup } from './roads_steps.mjs';
import { expectMessage, onboard, send } from './two_nodes.mjs';

const ARCHIVO = 'Archivo';
const ROWS = 3000;
const CHAT_LINES = 30;
const HISTORY_MS = 120000;
const CHAT_MS = 60000;
const ACCOUNT_MS = 90000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rowText = (n) => `fila ${String(n).padStart(5, '0')}`;
const chatLine = (who, n) => `${who} en privado ${n}`;

runOnInboxLan('road-owner-catches-up', [], async (lan) => {
  const a = await startOnLan(lan, 'A');
  const b = await startOnLan(lan, 'B');
  const c = await startOnLan(lan, 'C');
  const [phrase] = await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(c, 'Carla')]);
  const archivo = await makeGroup(a, ARCHIVO);
  await invite(a, b, [archivo], lan.work);
  for (const node of [a, b]) await openGroup(node, ARCHIVO);
  await send(b.page, 'Hola, soy Beto');
  await expectMessage(a.page, 'Hola, soy Beto', 30000, "Beto's message never reached Ana");

  const sentAt = await askForChat(a);
  const chatId = await acceptAndGreet(a, b, 'Ana', ARCHIVO, chatLine('Ana', 0), { timing: { sentAt }, acceptWithin: 60000, messageWithin: 30000 });
  const chat = [chatLine('Ana', 0)];
  for (let n = 1; n <= CHAT_LINES / 2; n++) {
    for (const [node, who] of [[a, 'Ana'], [b, 'Beto']]) {
      await pageIpc(node.page, 'send_message', { groupId: chatId, text: chatLine(who, n), replyToId: null });
      chat.push(chatLine(who, n));
    }
  }
  await holdsAll(b, chatId, chat, CHAT_MS, 'the chat was written');
  // Beto's program keeps the group open and takes the rows as they come, his window closed: a
  // screen that shows thousands arriving within seconds takes minutes over them, which is no
  // person's use. Ana writes from Explorar.
  await openGroup(b, ARCHIVO);
  await b.browser.close();
  Object.assign(b, { browser: null, page: null });
  await showGroups(a.page, a.label);
  const written = Array.from({ length: ROWS }, (_, n) => rowText(n + 1));
  console.log(`Ana wrote ${ROWS} rows in ${await writeMany(a, archivo, written)} ms`);
  const rows = ['Hola, soy Beto', ...written];

  // 1. A member nobody can prove one.
  await invite(a, c, [archivo], lan.work);
  await openGroup(c, ARCHIVO);
  await holdsAll(c, archivo, rows, HISTORY_MS, 'Carla opened the group');

  // 2. The account's second device.
  const { a2, startedAt } = await restoreSecondDevice(lan, phrase);
  a2.peerId = (await pageIpc(a2.page, 'get_node_info')).peer_id;
  const listed = async () => {
    const groups = JSON.stringify((await pageIpc(a2.page, 'list_groups').catch(() => [])) ?? []);
    const chats = JSON.stringify((await pageIpc(a2.page, 'pchat_list_chats').catch(() => [])) ?? []);
    return groups.includes(archivo) && chats.includes(chatId);
  };
  while (!(await listed())) {
    if (Date.now() - startedAt > ACCOUNT_MS) fail(`${ACCOUNT_MS / 1000} s after its start A2 does not list both "${ARCHIVO}" and the chat with Beto`);
    await pause(1000);
  }
  console.log(`A2 lists "${ARCHIVO}" and the chat ${Date.now() - startedAt} ms after its start`);
  await openGroup(a2, ARCHIVO);
  await holdsAll(a2, archivo, rows, HISTORY_MS, 'A2 opened the group');
  await openChat(a2.page, 'A2', chatId, CHAT_MS);
  await holdsAll(a2, chatId, chat, CHAT_MS, 'A2 opened the chat');
  await a2.page.screenshot({ path: join(lan.artifacts, 'road-owner-catches-up-A2.png') });

  // 3.
  const refused = lan.inbox.lines.filter((line) => line.startsWith('answered '));
  if (refused.length > 0) fail(`the inbox node refused ${refused.length} requests: ${refused.slice(0, 5).join(' | ')}`);
});
