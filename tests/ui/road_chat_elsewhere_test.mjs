#!/usr/bin/env node
// A private chat written in while the other person looks at groups: two real programs and an
// inbox node on the made LAN (tests/isolated_network.sh --lan). Ana and Beto share "Barrio" and
// "Deportes"; Ana asks Beto for a chat from his message in "Barrio" and he accepts.
//   1. Beto opens "Deportes"; Ana writes three lines in the chat, and her program is killed
//      (SIGKILL) once her screen shows the last; it starts again and she opens "Barrio".
//   2. Beto opens the chat: within 30 s it shows Ana's lines, each once, in order.
//   3. Beto opens "Barrio" and Ana "Deportes"; Beto writes two lines in the chat and his program
//      is stopped and started again on "Barrio".
//   4. Ana opens the chat: within 30 s it shows all five lines, each once, in order.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { acceptAndGreet, askForChat, expectEachOnce, openChat, runOnInboxLan, startOnLan, writeInOpenChat } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { connectedTo, invite, makeGroup, openGroup, restart } from './roads_steps.mjs';
import { expectMessage, onboard, send } from './two_nodes.mjs';

const BARRIO = 'Barrio';
const DEPORTES = 'Deportes';
const ARRIVAL_MS = 30000;
const GREETING = 'Hola Beto, te escribo por aquí';
const FROM_ANA = ['¿Vienes al partido?', 'Empieza a las seis', 'Llevo las entradas'];
const FROM_BETO = ['Sí, allí estaré', 'Guárdame sitio'];

runOnInboxLan('road-chat-elsewhere', [], async (lan) => {
  let a = await startOnLan(lan, 'A');
  let b = await startOnLan(lan, 'B');
  await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto')]);
  for (const node of [a, b]) node.peerId = (await pageIpc(node.page, 'get_node_info')).peer_id;
  const barrio = await makeGroup(a, BARRIO);
  const deportes = await makeGroup(a, DEPORTES);
  await invite(a, b, [barrio, deportes], lan.work);
  await openGroup(b, BARRIO);
  await send(b.page, 'Hola, soy Beto');
  await openGroup(a, BARRIO);
  await expectMessage(a.page, 'Hola, soy Beto', ARRIVAL_MS, "Beto's message never reached Ana");
  const sentAt = await askForChat(a);
  const chatId = await acceptAndGreet(a, b, 'Ana', BARRIO, GREETING, { timing: { sentAt }, acceptWithin: 60000, messageWithin: ARRIVAL_MS });
  console.log(`Ana and Beto are in the chat ${chatId.slice(0, 8)}`);

  // 1.
  await openGroup(b, DEPORTES);
  await writeInOpenChat(a, FROM_ANA);
  a = await restart(lan, a, { kill: true });
  await connectedTo(a, [b]);
  await openGroup(a, BARRIO);
  // 2.
  let opened = Date.now();
  await openChat(b.page, 'B', chatId);
  await expectEachOnce(b, [GREETING, ...FROM_ANA], ARRIVAL_MS);
  console.log(`Beto's chat showed Ana's lines ${Date.now() - opened} ms after he opened it`);
  // 3.
  await openGroup(b, BARRIO);
  await openGroup(a, DEPORTES);
  await openChat(b.page, 'B', chatId);
  await writeInOpenChat(b, FROM_BETO);
  b = await restart(lan, b);
  await connectedTo(b, [a]);
  await openGroup(b, BARRIO);
  // 4.
  opened = Date.now();
  await openChat(a.page, 'A', chatId);
  await expectEachOnce(a, [GREETING, ...FROM_ANA, ...FROM_BETO], ARRIVAL_MS);
  console.log(`Ana's chat showed Beto's lines ${Date.now() - opened} ms after she opened it`);
  for (const node of [a, b]) await node.page.screenshot({ path: join(lan.artifacts, `road-chat-elsewhere-${node.label}.png`) });
});
