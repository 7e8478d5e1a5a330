#!/usr/bin/env node
// An invitation given to the very first launch of a data folder waits for the account and is
// shown once it is made. Ana's program writes an invitation file for her group "Fiesta" and
// copies its join link, then stops. From one working folder, each on a new data folder typed
// relative: a program given the file (a relative path) and one given the link, each walked
// through "Crear Usuario Nuevo" and the name, show the invitation's preview within seconds (the
// first enters the group from it); a program started bare is handed the file by a second launch
// before its page is open, and shows it once the account is made; a program given
// the link whose person brings her account back from its phrase ("Ya tengo una cuenta", which
// restarts the program) shows it after the restart. The times from the name (or the restart) to
// the preview are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  STEP_TIMEOUT_MS,
  byText,
  fail,
  interfaceAddress,
  leaveConnectionLayers,
  reloadsAfter,
  waitForSplashToLeave,
  waitForText,
  walkToConnectionOverlay,
} from './harness.mjs';
import { pageIpc } from './roles_steps.mjs';
import { createGroup, onboard, openPage, removeData, runPrograms, startNode, startProgram, stopKeepingData, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Fiesta';
const FILE = 'invitacion-Fiesta.corve';
// From the name given (or the restart's page back) to the preview on screen, the connection
// layers left on the way as a person leaves them.
const PREVIEW_MS = 10000;
// A restore restarts the program two seconds after the phrase is taken; the page then finds it.
const RESTORE_RETURNS_MS = 60000;
const PREVIEW = '[data-dialog=invitation-preview]';
const KEPT_FILE = 'startup_items';

const textOf = (page, selector) => page.$eval(selector, (element) => element.innerText).catch(() => '');

// The preview of Ana's invitation, read from `source` ("invitacion-Fiesta.corve" or "invitación
// por enlace"), on `node`'s page within `within` ms; answers how long it took.
async function expectPreview(node, source, within = PREVIEW_MS) {
  const from = Date.now();
  await node.page
    .waitForSelector(`${PREVIEW} [data-action=accept-invitation]:not([disabled])`, { timeout: within })
    .catch(async () => {
      const explore = await textOf(node.page, '[data-screen=explorar]');
      fail(`${node.label} never showed the invitation's preview within ${within} ms (Explorar: ${JSON.stringify(explore.slice(0, 300))})`);
    });
  const shown = await textOf(node.page, PREVIEW);
  if (!shown.includes(GROUP_NAME) || !shown.includes(source)) fail(`${node.label}'s preview reads ${JSON.stringify(shown)}, not ${GROUP_NAME} from ${source}`);
  return Date.now() - from;
}

// Through "Crear Usuario Nuevo" and the name, then the preview; answers the time from the name.
async function createAccountAndExpectPreview(node, name, source) {
  await walkToConnectionOverlay(node.page, name);
  const named = Date.now();
  await leaveConnectionLayers(node.page);
  await expectPreview(node, source, Math.max(named + PREVIEW_MS - Date.now(), 1));
  return Date.now() - named;
}

// The program itself started again with `args` from the working folder, as a person's second
// launch (or her desktop's) is: it hands them over and ends.
function secondLaunch(args) {
  const launched = spawnSync(process.env.CORVETAIL_BIN, args, { encoding: 'utf8', timeout: STEP_TIMEOUT_MS });
  if (launched.status !== 0 || !launched.stdout.includes('ya está abierto')) {
    fail(`the second launch ${JSON.stringify(args)} did not hand over (exit ${launched.status}): ${launched.stdout}${launched.stderr}`);
  }
}

runPrograms('first-launch-invitation', [], async ({ puppeteer, chromium, nodes, problems, artifacts, atEnd }) => {
  const working = mkdtempSync(join(tmpdir(), 'corvetail-first-launch-'));
  const started = process.cwd();
  process.chdir(working);
  atEnd.push(() => {
    process.chdir(started);
    rmSync(working, { recursive: true, force: true });
  });

  const ana = await startNode('Ana', puppeteer, chromium, nodes, problems);
  const phrase = await onboard(ana, 'Ana');
  const link = await createGroup(ana.page, GROUP_NAME);
  if (!link.startsWith('corvetail://join/')) fail(`the new group's invitation is no join link: ${link}`);
  const [group] = await pageIpc(ana.page, 'list_groups');
  await pageIpc(ana.page, 'export_invitation', { groupIds: [group.id], destPath: join(working, FILE), copyToClipboard: false });
  await stopKeepingData(nodes, [ana]);
  removeData(ana, artifacts);

  // The file, typed relative, given to a new data folder's first launch; entered from the preview.
  const byFile = await startNode('Beto', puppeteer, chromium, nodes, problems, { dataDir: 'n1', args: [FILE] });
  console.log(`given the file: the preview showed ${await createAccountAndExpectPreview(byFile, 'Beto', FILE)} ms after the name`);
  await byFile.page.$eval(`${PREVIEW} [data-action=accept-invitation]`, (button) => button.click());
  await waitFor(byFile.page, '[data-screen=group]', 'Beto never entered the group from the preview');
  const header = await textOf(byFile.page, '[data-screen=group]');
  if (!header.includes(GROUP_NAME)) fail(`Beto entered another group: ${header.slice(0, 200)}`);
  await stopKeepingData(nodes, [byFile]);

  // The link, given the same way.
  const byLink = await startNode('Carla', puppeteer, chromium, nodes, problems, { dataDir: 'n2', args: [link] });
  console.log(`given the link: the preview showed ${await createAccountAndExpectPreview(byLink, 'Carla', 'invitación por enlace')} ms after the name`);
  await stopKeepingData(nodes, [byLink]);

  // A second launch hands the file over before the first one's page is open (a person opens the
  // file twice, or while the program starts).
  const handed = await startProgram('Dani', nodes, { dataDir: 'n3' });
  secondLaunch(['--data-dir', 'n3', FILE]);
  await openPage(handed, puppeteer, chromium, problems);
  console.log(`handed over by a second launch: the preview showed ${await createAccountAndExpectPreview(handed, 'Dani', FILE)} ms after the name`);
  await stopKeepingData(nodes, [handed]);

  // The link given to a program whose person brings her account back, which restarts it: the
  // link waits in the data folder meanwhile, and goes once shown.
  const restoring = await startProgram('Ana2', nodes, { dataDir: 'n4', args: [link] });
  await openPage(restoring, puppeteer, chromium, problems);
  await waitForSplashToLeave(restoring.page);
  await waitForText(restoring.page, 'Bienvenido a');
  if (!existsSync(join('n4', KEPT_FILE))) fail(`the link does not wait in the data folder (${KEPT_FILE})`);
  await restoring.page.click(`button${byText('Ya tengo una cuenta')}`);
  await waitFor(restoring.page, '[data-layer=onboarding] textarea', 'the restore has no field for the phrase');
  await restoring.page.type('[data-layer=onboarding] textarea', phrase);
  let back;
  await reloadsAfter(
    restoring.page,
    async () => {
      const restarted = interfaceAddress(restoring.backend);
      await restoring.page.click(`[data-layer=onboarding] button[type=submit]${byText('Restaurar')}`);
      await restarted;
      back = Date.now();
    },
    async () => `the page did not come back by itself after the restore's restart: "${await textOf(restoring.page, '[data-layer=onboarding]')}"`,
    RESTORE_RETURNS_MS,
  );
  await leaveConnectionLayers(restoring.page);
  await expectPreview(restoring, 'invitación por enlace', Math.max(back + PREVIEW_MS - Date.now(), 1));
  console.log(`given the link before a restore: the preview showed ${Date.now() - back} ms after the restarted program's address`);
  if (existsSync(join('n4', KEPT_FILE))) fail(`the link shown still waits in the data folder (${KEPT_FILE})`);
});
