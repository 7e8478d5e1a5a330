// What the tests of people moving between groups share: people onboarded on real programs, groups
// made through "Crear grupo" (or by the program's command) and passed by invitation file, a group
// opened from Explorar, a program stopped (SIGTERM) or killed (SIGKILL) and started again on its
// data with its page, and what a person sees of a group: every text once, each writer's in the
// order written, with the member count and the sync state the program answers.
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, holdButton, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { showGroups } from './account_steps.mjs';
import { openGroupNamed } from './live_album_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { JOIN_TIMEOUT_MS, createGroup, exited, expectMembers, onboard, openPage, startNode, startProgram, waitFor } from './two_nodes.mjs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `people` ({label: name}) on programs of their own, each through the first start to Explorar.
export async function startPeople(run, people, place = () => ({})) {
  const nodes = {};
  for (const label of Object.keys(people)) {
    nodes[label] = await startNode(label, run.puppeteer, run.chromium, run.nodes, run.problems, place(label));
  }
  await Promise.all(Object.entries(people).map(([label, name]) => onboard(nodes[label], name)));
  for (const node of Object.values(nodes)) node.peerId = (await pageIpc(node.page, 'get_node_info')).peer_id;
  return nodes;
}

// The group `name` made on `node`'s screen through "Crear grupo", as a person makes it (the
// dialog enters it); its id.
export async function makeGroup(node, name) {
  await showGroups(node.page, node.label);
  await createGroup(node.page, name);
  return node.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
}

// The group `name` made on `page`'s program by its command, with no screen; its id. `who` is named
// in a failure.
export async function createGroupByIpc(page, who, name) {
  const started = Date.now();
  for (;;) {
    const created = await pageIpc(page, 'create_new_group', { name, description: '', tags: [] }).catch((error) => ({ error }));
    if (!created.error) return created.id;
    // A node still starting refuses with a sentence saying so; a person would try again.
    if (Date.now() - started > JOIN_TIMEOUT_MS) fail(`${who} could not create ${name}: ${created.error.message}`);
    await pause(1000);
  }
}

// `from` hands `to` an invitation file for `groupIds`, and `to` joins each of them; what `to`'s
// program answered the file.
export async function invite(from, to, groupIds, folder) {
  return acceptInvitation(to, await exportInvitation(from, to, groupIds, folder));
}

// The invitation file `from`'s program writes for `to` in `folder`, to be accepted later.
export async function exportInvitation(from, to, groupIds, folder) {
  const path = join(folder, `de-${from.label}-a-${to.label}-${Date.now()}.json`);
  await pageIpc(from.page, 'export_invitation', { groupIds, destPath: path, copyToClipboard: false });
  return { from: from.label, path, groupIds };
}

// `to` joins each group of an invitation from exportInvitation; what its program answered.
export async function acceptInvitation(to, { from, path, groupIds }) {
  return joinEach(to, from, await pageIpc(to.page, 'accept_invitation', { path, groupIds }));
}

// The join link `from`'s program copies for `groupId`, as "Copiar enlace" gives it.
export async function exportLink(from, groupId) {
  const { content } = await pageIpc(from.page, 'export_invitation', { groupIds: [groupId], copyToClipboard: true });
  if (!content?.startsWith('corvetail://join/')) fail(`${from.label}'s program copied no join link: ${JSON.stringify(content)}`);
  return { from: from.label, url: content, groupIds: [groupId] };
}

// `to` joins the group of a link from exportLink; what its program answered.
export async function acceptLink(to, { from, url, groupIds }) {
  return joinEach(to, from, await pageIpc(to.page, 'accept_deep_link_invitation', { url, groupIds }));
}

async function joinEach(to, from, accepted) {
  for (const entry of accepted) {
    if (entry.error) fail(`${to.label} could not accept ${from}'s invitation: ${JSON.stringify(accepted)}`);
    if (entry.shelved) await pageIpc(to.page, 'join_saved_invitation', { groupId: entry.group_id });
  }
  return accepted;
}

// The group `name` opened from Explorar, as a person opens it.
export async function openGroup(node, name) {
  await openGroupNamed(node.page, name, node.label);
}

// Long enough a hold for the group screen's hold buttons ("Salir", "Borrar").
const HOLD_MS = 1200 + 400;

// The screen's own lines say `line` within `within` ms.
export async function expectLine(page, label, line, within) {
  await page
    .waitForFunction((line) => [...document.querySelectorAll('[data-screen-lines] p')].some((p) => p.textContent === line), { timeout: within }, line)
    .catch(async () => {
      const lines = await page.$$eval('[data-screen-lines] p', (shown) => shown.map((p) => p.textContent)).catch(() => []);
      fail(`${label}'s screen reads ${JSON.stringify(lines)}, not "${line}"`);
    });
}

// `node` holds the group screen's `label` ("Salir", "Borrar") in `group`, and its screen leaves it;
// a refusal the screen shows instead is said.
export async function holdInGroup(node, label, group) {
  await holdButton(node.page, `[data-screen=group] button.hold${byText(label)}`, HOLD_MS, `${node.label}'s ${group} has no "${label}"`);
  await node.page
    .waitForFunction((group) => document.querySelector('[data-screen=group] h1')?.textContent !== group, { timeout: STEP_TIMEOUT_MS }, group)
    .catch(async () => {
      const alert = await node.page.$eval('[role=alertdialog]', (dialog) => dialog.innerText).catch(() => '');
      fail(`${node.label} is still in ${group} after holding "${label}"${alert ? ` (${alert})` : ''}`);
    });
}

// `node`'s program stopped (SIGTERM, or SIGKILL with `kill`: as a crash leaves it) with its
// browser, its data kept for startAgain. It stays in `run.nodes` until then, so that the run's
// end still keeps its logs and removes its data. A crash comes before the browser closes, which
// takes long enough for a catch-up to finish meanwhile: a kill meant for its middle lands there.
export async function stop(node, { kill = false } = {}) {
  if (kill) node.backend.kill('SIGKILL');
  await node.browser?.close();
  Object.assign(node, { browser: null, page: null });
  if (!kill) node.backend.kill('SIGTERM');
  await exited(node.backend, node.label);
}

// `node`, stopped, started again on its data with a page of its own; the new node, in `run.nodes`
// in the old one's place, at Explorar.
export async function startAgain(run, node) {
  const again = await startProgramAgain(run, node);
  await openPageAtExplorar(run, again);
  return again;
}

// `node`, stopped, started again on its data with no page open yet, as a person who starts the
// program and opens its page a moment later; the new node, in `run.nodes` in the old one's place.
export async function startProgramAgain(run, node) {
  run.nodes.splice(run.nodes.indexOf(node), 1);
  const again = await startProgram(node.label, run.nodes, { ...node.place, dataDir: node.dataDir });
  again.peerId = node.peerId;
  return again;
}

// A page opened on `node`'s running program, onboarded before, at Explorar.
export async function openPageAtExplorar(run, node) {
  await openPage(node, run.puppeteer, run.chromium, run.problems);
  await waitForSplashToLeave(node.page);
  await leaveConnectionLayers(node.page);
  await waitFor(node.page, '[data-screen=explorar]', `${node.label} never reached Explorar after its restart`);
}

// `node` stopped (see stop) and started again at once (see startAgain); the new node.
export async function restart(run, node, { kill = false } = {}) {
  await stop(node, { kill });
  return startAgain(run, node);
}

// Waits until `node`'s program lists every peer of `peers` as connected.
export async function connectedTo(node, peers, within = JOIN_TIMEOUT_MS) {
  const until = Date.now() + within;
  for (;;) {
    const listed = JSON.stringify((await pageIpc(node.page, 'get_peers').catch(() => [])) ?? []);
    if (peers.every((peer) => listed.includes(peer.peerId))) return;
    if (Date.now() > until) fail(`${node.label} is not connected to ${peers.map((peer) => peer.label).join(', ')} within ${within / 1000} s`);
    await pause(250);
  }
}

const shownTexts = (page) => page.$$eval('[data-screen=group] .message-text', (lines) => lines.map((line) => line.textContent.trim()));

// What is wrong with `shown` against `written` ({writer: [texts in the order written]}): a text
// missing or shown twice, or a writer's texts out of their order; null when nothing is.
export function conversationProblem(shown, written) {
  for (const [writer, texts] of Object.entries(written)) {
    const missing = texts.filter((text) => !shown.includes(text));
    if (missing.length > 0) return `lacks ${writer}'s ${JSON.stringify(missing)}`;
    const twice = texts.filter((text) => shown.indexOf(text) !== shown.lastIndexOf(text));
    if (twice.length > 0) return `shows ${writer}'s ${JSON.stringify(twice)} more than once`;
    const places = texts.map((text) => shown.indexOf(text));
    if (places.some((place, at) => at > 0 && place < places[at - 1])) return `shows ${writer}'s texts out of the order written`;
  }
  return null;
}

// `node` opens `name` and, within `within` ms, its screen shows every text of `written` once and
// each writer's in order; the header counts `members`, and the program's sync state says
// "synced" with as many messages as it holds. The ms from opening to the whole conversation.
export async function expectConversation(node, name, written, { members, within = 30000 }) {
  const opened = Date.now();
  await openGroup(node, name);
  let problem = null;
  while (Date.now() - opened < within) {
    problem = conversationProblem(await shownTexts(node.page), written);
    if (problem === null) break;
    await pause(250);
  }
  const took = Date.now() - opened;
  const groupId = await node.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  if (problem !== null) {
    const held = ((await pageIpc(node.page, 'get_messages', { groupId, limit: 1000 }).catch(() => [])) ?? []).map((message) => message.text);
    const sync = await pageIpc(node.page, 'get_group_sync_state', { groupId }).catch((error) => String(error));
    fail(`${within / 1000} s after ${node.label} opened "${name}" the screen ${problem}: shows ${JSON.stringify(await shownTexts(node.page))}, the store holds ${JSON.stringify(held)}, sync ${JSON.stringify(sync)}`);
  }
  await expectMembers(node.page, `${node.label} in "${name}"`, members);
  const count = Object.values(written).flat().length;
  const until = Date.now() + STEP_TIMEOUT_MS;
  let sync;
  for (;;) {
    sync = await pageIpc(node.page, 'get_group_sync_state', { groupId });
    if (sync.state === 'synced' && sync.messages >= count) break;
    if (Date.now() > until) fail(`${node.label} holds all ${count} texts of "${name}", but its sync state reads ${JSON.stringify(sync)}`);
    await pause(250);
  }
  const notice = await node.page.$eval('[data-screen=group] [role=status]', (line) => line.textContent).catch(() => '');
  if (notice.includes('Nadie conectado')) fail(`${node.label}'s "${name}" says "${notice}" with its members connected`);
  console.log(`${node.label} shows all ${count} texts of "${name}" ${took} ms after opening it (${members} members, ${sync.state} with ${sync.messages})`);
  return took;
}
