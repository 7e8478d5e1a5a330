#!/usr/bin/env node
// An invitation kept from before its group was deleted joins nothing: two real programs on the
// made LAN (tests/isolated_network.sh --lan). Ana (A) makes "Antiguo" and gives Beto (B) its
// invitation file and its link; Beto accepts the file, which puts it on his shelf, and enters.
//   1. Ana holds "Borrar": Beto, who has Antiguo open, loses it from his screen, his program's
//      list and Explorar.
//   2. The shelf entry Beto's program kept before he entered is put back in his store, as the one
//      another device of his saved comes in with the account's state.
//   3. Beto pastes the old link into Explorar's search box, then picks the old file with
//      "Importar varios grupos": each preview says "«Antiguo» ya no existe: quien lo creó lo
//      borró" and offers no "Entrar al grupo". Under "Invitaciones" the saved entry says the same
//      and has no "Entrar".
//   4. The program's joins refuse it with the same words: the one from the shelf, and the accept
//      of the link and of the file. Antiguo is in neither his program's list nor Explorar, and his
//      program holds no group row of it.
// The time from each paste or pick to the preview saying so is printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { showGroups } from './account_steps.mjs';
import { lists, shows, untilGone } from './group_gone_steps.mjs';
import { exportInvitation, exportLink, holdInGroup, makeGroup, openGroup, startPeople } from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { expectMembers, runPrograms, send, setInput, waitFor } from './two_nodes.mjs';

const ANTIGUO = 'Antiguo';
const GONE = `«${ANTIGUO}» ya no existe: quien lo creó lo borró`;
const GONE_UNNAMED = 'Este grupo ya no existe: quien lo creó lo borró';
// A deletion heard on the topic counts at once.
const DELETED_MS = 5000;
const PREVIEW = '[data-dialog=invitation-preview]';
const IMPORT = '[data-screen=explorar] button::-p-text(Importar varios grupos)';

const database = (node) => join(node.dataDir, 'db', 'corvetail.db');

// `statement` run by sqlite3 on `node`'s store while its program runs, waiting out its writer,
// after the dot-commands `settings`.
function sql(node, statement, settings = []) {
  const commands = ['.timeout 5000', ...settings].flatMap((command) => ['-cmd', command]);
  const answer = spawnSync('sqlite3', [...commands, database(node), statement], { encoding: 'utf8' });
  if (answer.status !== 0) fail(`sqlite3 could not use ${node.label}'s store: ${answer.stderr}`);
  return answer.stdout.trim();
}

// The shelf entry of `groupId` in `node`'s store, as the statement that writes it back.
const shelfEntry = (node, groupId) => sql(node, `SELECT * FROM saved_invitations WHERE group_id = '${groupId}'`, ['.mode insert saved_invitations']);

const textOf = (page, selector) => page.$eval(selector, (element) => element.innerText).catch(() => '');

// The preview `open()` brings up says the group is gone and offers no join; then it is closed.
// What it showed is named in a failure.
async function previewSaysGone(run, node, road, open) {
  const opened = Date.now();
  await open();
  await node.page
    .waitForFunction((gone) => document.querySelector('[data-dialog=invitation-preview] [data-group-gone-preview]')?.textContent === gone, { timeout: STEP_TIMEOUT_MS }, GONE)
    .catch(async () => fail(`${node.label}'s preview of the ${road} does not say "${GONE}": ${JSON.stringify(await textOf(node.page, PREVIEW))}`));
  const said = Date.now() - opened;
  if (await node.page.$('[data-action=accept-invitation]')) fail(`${node.label}'s preview of the ${road} still offers "${await textOf(node.page, '[data-action=accept-invitation]')}"`);
  const ticked = await node.page.$$eval(`${PREVIEW} input[type=checkbox]`, (boxes) => boxes.filter((box) => box.checked || !box.disabled).length);
  if (ticked > 0) fail(`${node.label}'s preview of the ${road} lets him choose the deleted group`);
  await node.page.screenshot({ path: join(run.artifacts, `old-invitation-deleted-${node.label}-${road.replaceAll(' ', '-')}.png`) });
  console.log(`${node.label}'s preview of the ${road} said the group is gone ${said} ms after it was opened`);
  await node.page.click(`${PREVIEW} .actions button::-p-text(Cerrar)`);
  await node.page.waitForFunction(() => !document.querySelector('[data-dialog=invitation-preview]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`${node.label}'s preview of the ${road} never closed`));
}

// The program's refusal of `command`: its sentence, or a failure when it took the group.
async function refusalOf(node, command, args) {
  const answer = await pageIpc(node.page, command, args).then(
    (taken) => ({ taken }),
    (error) => ({ refused: String(error.message ?? error) }),
  );
  if (answer.refused) return answer.refused;
  const errors = (Array.isArray(answer.taken) ? answer.taken : [answer.taken]).map((result) => result?.error).filter(Boolean);
  if (errors.length > 0) return errors.join('\n');
  return fail(`${node.label}'s ${command} took the deleted group: ${JSON.stringify(answer.taken)}`);
}

runPrograms('old-invitation-deleted', ['sqlite3'], async (run) => {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-old-invitation-'));
  try {
    const { A: ana, B: beto } = await startPeople(run, { A: 'Ana', B: 'Beto' });
    const antiguo = await makeGroup(ana, ANTIGUO);
    const file = await exportInvitation(ana, beto, [antiguo], files);
    const link = await exportLink(ana, antiguo);
    const accepted = await pageIpc(beto.page, 'accept_invitation', { path: file.path, groupIds: [antiguo] });
    if (!accepted[0]?.shelved) fail(`B's program did not shelve Ana's invitation: ${JSON.stringify(accepted)}`);
    const entry = shelfEntry(beto, antiguo);
    if (!entry.startsWith('INSERT INTO')) fail(`B's store holds no shelf entry of ${ANTIGUO}: ${JSON.stringify(entry)}`);
    const joined = await pageIpc(beto.page, 'join_saved_invitation', { groupId: antiguo });
    if (!joined.joined) fail(`B could not enter ${ANTIGUO} from his shelf: ${JSON.stringify(joined)}`);
    for (const node of [ana, beto]) await openGroup(node, ANTIGUO);
    await Promise.all([ana, beto].map((node) => expectMembers(node.page, `${node.label} in ${ANTIGUO}`, 2)));
    await send(beto.page, 'hola, soy Beto');

    // 1.
    await holdInGroup(ana, 'Borrar', ANTIGUO);
    await beto.page
      .waitForFunction((name) => document.querySelector('[data-screen=group] h1')?.textContent !== name, { timeout: DELETED_MS }, ANTIGUO)
      .catch(() => fail(`B's screen still shows ${ANTIGUO} ${DELETED_MS} ms after Ana deleted it`));
    if (await lists(beto, antiguo)) fail(`B's program still lists ${ANTIGUO} after Ana deleted it`);
    await showGroups(beto.page, 'B');
    const listGone = await untilGone(() => shows(beto, ANTIGUO), STEP_TIMEOUT_MS, `B's Explorar still shows ${ANTIGUO} after Ana deleted it`);
    console.log(`B's Explorar dropped ${ANTIGUO} ${listGone} ms after his screen left it`);

    // 2.
    sql(beto, entry);

    // 3.
    await previewSaysGone(run, beto, 'pasted link', () => setInput(beto.page, 'input[name=explore-search]', link.url));
    await previewSaysGone(run, beto, 'old invitation file', async () => {
      const [chooser] = await Promise.all([
        beto.page.waitForFileChooser({ timeout: STEP_TIMEOUT_MS }).catch(() => fail('"Importar varios grupos" opened no file picker in the browser')),
        beto.page.click(IMPORT),
      ]);
      await chooser.accept([file.path]);
    });
    await beto.page.click('[data-screen=explorar] .tabs button::-p-text(Invitaciones)');
    const saved = `[data-screen=explorar] li[data-saved-id="${antiguo}"]`;
    await waitFor(beto.page, saved, `B's "Invitaciones" does not list the saved invitation of ${ANTIGUO}`);
    const savedSays = await textOf(beto.page, `${saved} [data-group-gone-saved]`);
    if (savedSays !== GONE) fail(`B's saved invitation of ${ANTIGUO} reads ${JSON.stringify(await textOf(beto.page, saved))}, not "${GONE}"`);
    if (await beto.page.$(`${saved} button::-p-text(Entrar)`)) fail(`B's saved invitation of ${ANTIGUO} still offers "Entrar"`);
    await beto.page.screenshot({ path: join(run.artifacts, 'old-invitation-deleted-B-shelf.png') });

    // 4.
    const refusals = [
      ['the join from the shelf', 'join_saved_invitation', { groupId: antiguo }, GONE],
      ['the accept of the link', 'accept_deep_link_invitation', { url: link.url, groupIds: [antiguo] }, GONE_UNNAMED],
      ['the accept of the file', 'accept_invitation', { path: file.path, groupIds: [antiguo] }, GONE_UNNAMED],
    ];
    for (const [what, command, args, words] of refusals) {
      const refused = await refusalOf(beto, command, args);
      if (!refused.includes(words)) fail(`B's program refused ${what} with ${JSON.stringify(refused)}, not "${words}"`);
    }
    if (await lists(beto, antiguo)) fail(`B's program lists ${ANTIGUO} again after the refused joins`);
    await beto.page.click('[data-screen=explorar] .tabs button::-p-text(Mis grupos)');
    if (await shows(beto, ANTIGUO)) fail(`B's Explorar shows ${ANTIGUO} again after the refused joins`);
    if (sql(beto, `SELECT COUNT(*) FROM groups WHERE id = '${antiguo}'`) !== '0') fail(`B's store holds a row of ${ANTIGUO} again`);
    console.log(`B's program refused every join of ${ANTIGUO}, with "${GONE}" from the shelf`);
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
});
