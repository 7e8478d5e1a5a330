#!/usr/bin/env node
// Private chats with members who came late or went away, end to end: on the made LAN (10.77.0.1,
// given by tests/isolated_network.sh --lan) an inbox node and three real programs, each driven by
// its own Chromium. A (Ana) creates a group; C (Carla) joins by its link, writes, and switches off
// requests through groups. A presses Carla's name and asks: the dialog says it looks for her
// contact and that it stops when the window closes, and after closing it nothing of the ask
// remains. B (Beto) starts, and once past its program's contacts passes of the start (the next
// 10 minutes away) takes A's invitation file through "Importar varios grupos" (the browser's own
// file picker, which first gets a photo and a text that are no invitation, each refused in
// Spanish, and then the file grown past a megabyte, as a pack of many groups is) and writes: A's one press of "Pedir chat" goes out within 30 s and B sees
// the request. B accepts; B's program stops, A writes 5 messages in the chat, B's program starts
// again on its data and B opens the chat: the 5 show within seconds. The times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, the logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { notText } from '../../ui/src/lib/invitation_import.js';
import { STEP_TIMEOUT_MS, fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { showChats, showGroups } from './account_steps.mjs';
import { acceptAndGreet, openChat, runOnInboxLan, startOnLan } from './pchat_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { createGroup, expectMessage, joinWith, logOf, onboard, send, startNode, stopKeepingData, untilLogged, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Vecinos';
const MESSAGE_ARRIVES_MS = 30000;
const ACCEPT_ARRIVES_MS = 60000;
// From A's press of "Pedir chat" to the request going out.
const ASK_GOES_MS = 30000;
// The member's contact is looked for this long before the dialog gives up (ASK_LOOKING_MS).
const ASK_GIVES_UP_MS = 150000;
const WRITTEN_AWAY = 5;
// The messages written while B was off reach B's open chat once the two programs meet again:
// within seconds of the opening, on a loaded machine too.
const AWAY_ARRIVES_MS = 10000;

// A program publishes the contact slots of its groups in passes: one right after its delivery
// record goes out at its start, then its contacts loop's, the first shortly after the start
// (INBOX_LAN_PAUSES), each next one 10 minutes after the last or at once when the groups or the
// switch for requests through groups change. B and C log at debug level, where each loop pass
// says it is done; a pass that publishes or deletes slots says how many.
const TELLING = { SPDLOG_LEVEL: 'corvetail=debug,libp2p=info' };
const CONTACTS_PASS_MS = 90000;
const DELIVERY_RECORD_LINE = /\[PCHAT\] registro de entrega publicado/;
const LOOP_PASS_LINE = /\[PCHAT\] pasada de contactos hecha/g;
const SLOTS_LINE = /\[PCHAT\] ranuras de contacto: (\d+) publicadas, (\d+) borradas/g;
const loopPasses = (log) => (log.match(LOOP_PASS_LINE) ?? []).length;
const slotsLeft = (log) => [...log.matchAll(SLOTS_LINE)].reduce((left, [, published, deleted]) => left + Number(published) - Number(deleted), 0);

const awayText = (n) => `mientras no estabas ${n}`;
const textOf = (page, selector) => page.$eval(selector, (element) => element.innerText).catch(() => '');

// The message of `name` in the open group, its author pressed: the ask dialog opens.
async function openAskDialog(node, name) {
  const author = `[data-screen=group] [data-action=person]::-p-text(${name})`;
  await waitFor(node.page, author, `${name}'s name on their message is no button on ${node.label}'s screen`);
  await node.page.click(author);
  await waitFor(node.page, '[data-dialog=ask-chat]', `the ask dialog never opened on ${node.label}`);
}

// C's switch for requests through groups off, and every contact slot her program published
// deleted again from the nodes: answers when they hold none. A pass under way when the switch
// went off may still publish; the loop's pass after it, which the switch wakes, deletes.
async function carlaTakesNoneFromGroups(c) {
  const passesBefore = loopPasses(logOf(c.dataDir));
  await showChats(c.page, 'C');
  await c.page.click('[data-field=allow-from-groups]');
  await c.page
    .waitForFunction(() => document.querySelector('[data-field=allow-from-groups]')?.checked === false, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail("C's switch for requests through groups never went off"));
  await untilLogged(
    c.dataDir,
    (log) => loopPasses(log) > passesBefore && slotsLeft(log) <= 0,
    CONTACTS_PASS_MS,
    "C's program did not delete the contact slots it had published",
  );
}

// C no longer takes chats through groups: the nodes hold no contact of hers. A asks; the dialog
// says it looks for her contact and for how long it does; once closed, nothing of the ask stays.
async function askCarlaAndClose(a) {
  await openAskDialog(a, 'Carla');
  await a.page.click('[data-action=send-chat-request]');
  const looking = await a.page
    .waitForSelector('[data-dialog=ask-chat] [data-figure=ask-looking]', { timeout: ASK_GOES_MS })
    .then((line) => line.evaluate((element) => element.innerText))
    .catch(async () => fail(`A's dialog never said it looks for Carla: ${await textOf(a.page, '[data-dialog=ask-chat]')}`));
  console.log(`A's ask dialog reads: ${looking}`);
  if (!looking.includes('Carla')) fail(`the looking line does not name Carla: ${looking}`);
  // It looks only while the dialog is open: the line must say so, and promise nothing more.
  if (!/mientras esta ventana siga abierta/.test(looking)) fail(`the looking line does not say that the search ends with the dialog: ${looking}`);
  await a.page.click('[data-dialog=ask-chat] .actions button.btn:not(.primary)');
  await a.page.waitForFunction(() => !document.querySelector('[data-dialog=ask-chat]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the ask dialog never closed'));
  await showChats(a.page, 'A');
  const listed = await a.page.$$eval('[data-screen=chats] [data-chat-id]', (chats) => chats.map((chat) => chat.innerText));
  if (listed.some((text) => text.includes('Carla'))) fail(`A lists a chat with Carla after closing the ask: ${JSON.stringify(listed)}`);
  await showGroups(a.page, 'A');
  await a.page.click(`[data-screen=explorar] li[data-group-id] button.open::-p-text(${GROUP_NAME})`);
  await waitFor(a.page, '[data-screen=group]', `A never opened ${GROUP_NAME} again`);
}

const IMPORT = '[data-screen=explorar] button::-p-text(Importar varios grupos)';

// `file` picked in the browser's own file picker, which "Importar varios grupos" opens.
async function pickInvitationFile(b, file) {
  const [chooser] = await Promise.all([
    b.page.waitForFileChooser({ timeout: STEP_TIMEOUT_MS }).catch(() => fail('"Importar varios grupos" opened no file picker in the browser')),
    b.page.click(IMPORT),
  ]);
  await chooser.accept([file]);
}

// B imports A's invitation file from Explorar as a person does in a browser. A photo picked by
// mistake is refused before anything is sent, naming the file; a text that is no invitation
// opens the preview with the program's refusal; the invitation itself, grown past the megabyte
// an ordinary command may carry, opens its preview, and B enters.
async function joinFromFile(b, path, work) {
  const photo = join(work, 'foto.jpg');
  const list = join(work, 'lista.txt');
  const grown = join(work, 'vecinos-y-mas.corve');
  execFileSync('ffmpeg', ['-y', '-v', 'error', '-f', 'lavfi', '-i', 'color=blue:size=64x48', '-frames:v', '1', photo]);
  writeFileSync(list, 'pan, leche, huevos\n');
  writeFileSync(grown, `${readFileSync(path, 'utf8')}${' '.repeat(1536 * 1024)}\n`);
  await showGroups(b.page, 'B');

  await pickInvitationFile(b, photo);
  const refused = await b.page
    .waitForFunction(() => document.querySelector('[data-screen=explorar] [role=status] .notice')?.textContent, { timeout: STEP_TIMEOUT_MS })
    .then((handle) => handle.jsonValue())
    .catch(() => fail('a photo picked as an invitation was taken without a word'));
  if (refused !== notText('foto.jpg')) fail(`a photo picked as an invitation is refused with "${refused}"`);
  if (await b.page.$('[data-dialog=invitation-preview]')) fail('a photo picked as an invitation opened a preview');

  await pickInvitationFile(b, list);
  const said = await b.page
    .waitForFunction(() => document.querySelector('[data-dialog=invitation-preview] .error')?.textContent, { timeout: STEP_TIMEOUT_MS })
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`a text that is no invitation was not refused: ${await textOf(b.page, '[data-dialog=invitation-preview]')}`));
  if (!said.startsWith('No es una invitación válida')) fail(`a text that is no invitation is refused with "${said}"`);
  if (!(await textOf(b.page, '[data-dialog=invitation-preview]')).includes('lista.txt')) fail("the refused file's preview does not name it");
  await b.page.click('[data-dialog=invitation-preview] .actions button::-p-text(Cerrar)');
  await b.page.waitForFunction(() => !document.querySelector('[data-dialog=invitation-preview]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the refused preview never closed'));
  console.log(`B's picks: the photo refused ("${refused}"), the list refused ("${said}")`);

  const pickedAt = Date.now();
  await pickInvitationFile(b, grown);
  await b.page
    .waitForSelector('[data-action=accept-invitation]:not([disabled])', { timeout: STEP_TIMEOUT_MS })
    .catch(async () => fail(`B's preview of the invitation file never offered to enter: ${await textOf(b.page, '[data-dialog=invitation-preview]')}`));
  const previewedAt = Date.now();
  await b.page.click('[data-action=accept-invitation]');
  await waitFor(b.page, '[data-screen=group]', 'B never entered the group from the invitation file', ACCEPT_ARRIVES_MS);
  console.log(`B's pick of the ${Math.round(statSync(grown).size / 1024)} KiB invitation file: its preview offered to enter in ${previewedAt - pickedAt} ms, B in the group ${Date.now() - pickedAt} ms after the pick`);
}

// A presses Beto's name and asks once; answers how long the request took to go out. Saying
// that Beto takes no chats from groups, or that it cannot be done now, fails the test.
async function askBeto(a) {
  await openAskDialog(a, 'Beto');
  const pressedAt = Date.now();
  await a.page.click('[data-action=send-chat-request]');
  const outcome = await a.page
    .waitForFunction(
      () => (document.querySelector('[data-list=waiting]') ? 'waiting' : document.querySelector('[data-dialog=ask-chat] [role=alert]')?.textContent),
      { timeout: ASK_GIVES_UP_MS, polling: 100 },
    )
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`asking Beto came to nothing: ${await textOf(a.page, '[data-dialog=ask-chat]')}`));
  const tookMs = Date.now() - pressedAt;
  if (outcome !== 'waiting') fail(`A's one press to ask Beto was answered after ${(tookMs / 1000).toFixed(1)} s: ${outcome}`);
  console.log(`A's one press to ask Beto went out ${(tookMs / 1000).toFixed(1)} s later`);
  if (tookMs > ASK_GOES_MS) fail(`the request to Beto took ${(tookMs / 1000).toFixed(1)} s to go out, not ${ASK_GOES_MS / 1000}`);
  return Date.now();
}

// How many of the messages written while B was away B's open chat shows.
const awayShown = (page) =>
  page.$$eval('.message-text', (texts) => texts.filter((text) => text.textContent.startsWith('mientras no estabas ')).length);

runOnInboxLan('pchat-late', [], async (lan) => {
  const { artifacts, work } = lan;
  const a = await startOnLan(lan, 'A');
  const c = await startOnLan(lan, 'C', lan.httpUrl, { env: TELLING });
  const bStartedAt = Date.now();
  let b = await startOnLan(lan, 'B', lan.httpUrl, { env: TELLING });
  await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(c, 'Carla')]);

  const link = await createGroup(a.page, GROUP_NAME);
  const groupId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  const file = join(work, 'vecinos.corve');
  await pageIpc(a.page, 'export_invitation', { groupIds: [groupId], destPath: file, copyToClipboard: false });
  await joinWith(c.page, link);
  await send(c.page, 'Hola, soy Carla');
  await expectMessage(a.page, 'Hola, soy Carla', MESSAGE_ARRIVES_MS, "C's group message never reached A");
  await carlaTakesNoneFromGroups(c);
  await askCarlaAndClose(a);

  // B joins past both passes that follow its start: the next is 10 minutes away, and only the
  // pass its join wakes can publish its slot.
  await untilLogged(b.dataDir, (log) => DELIVERY_RECORD_LINE.test(log) && loopPasses(log) >= 1, CONTACTS_PASS_MS, "B's program did not make its start-up and first contacts passes");
  await joinFromFile(b, file, work);
  console.log(`B joined from the invitation file ${Math.round((Date.now() - bStartedAt) / 1000)} s after its program started`);
  await send(b.page, 'Hola, soy Beto');
  await expectMessage(a.page, 'Hola, soy Beto', MESSAGE_ARRIVES_MS, "B's group message never reached A");
  const timing = { sentAt: await askBeto(a) };
  const chatId = await acceptAndGreet(a, b, 'Ana', GROUP_NAME, 'hola, Beto', { timing, acceptWithin: ACCEPT_ARRIVES_MS, messageWithin: MESSAGE_ARRIVES_MS });

  await stopKeepingData(lan.nodes, [b]);
  for (let n = 1; n <= WRITTEN_AWAY; n++) await send(a.page, awayText(n));
  await expectMessage(a.page, awayText(WRITTEN_AWAY), MESSAGE_ARRIVES_MS, "A's own chat never showed what it wrote while B was off");
  console.log(`B stopped; A wrote ${WRITTEN_AWAY} messages in the chat`);
  b = await startNode('B', lan.puppeteer, lan.chromium, lan.nodes, lan.problems, b.place);
  await waitForSplashToLeave(b.page);
  await leaveConnectionLayers(b.page);
  await waitFor(b.page, '[data-screen=explorar]', 'B never reached Explorar after its restart');
  await openChat(b.page, 'B', chatId);
  const openedAt = Date.now();
  await b.page
    .waitForFunction(
      (count) => [...document.querySelectorAll('.message-text')].filter((text) => text.textContent.startsWith('mientras no estabas ')).length >= count,
      { timeout: AWAY_ARRIVES_MS * 6, polling: 100 },
      WRITTEN_AWAY,
    )
    .catch(async () => fail(`B's open chat shows ${await awayShown(b.page)} of the ${WRITTEN_AWAY} messages written while it was off`));
  const arrivedMs = Date.now() - openedAt;
  console.log(`the ${WRITTEN_AWAY} messages written while B was off showed in B's open chat ${(arrivedMs / 1000).toFixed(1)} s after B opened it`);
  if (arrivedMs > AWAY_ARRIVES_MS) fail(`the messages written while B was off took ${(arrivedMs / 1000).toFixed(1)} s, not ${AWAY_ARRIVES_MS / 1000}`);

  await b.page.screenshot({ path: join(artifacts, 'pchat-late-B.png') });
  await a.page.screenshot({ path: join(artifacts, 'pchat-late-A.png') });
}, { keepLast: false });
