#!/usr/bin/env node
// Ajustes on a real node in headless Chromium: the log export (its file in the download
// folder, cleaned, the data folder named by its mark), a Nerve line added and removed, a deep
// link's key and inline data kept out of both the program's log and the page's, a second real
// node connected by its typed address on the test's one-machine LAN and remembered, a mistyped
// address and folders answered with the node's Spanish sentences, the media folder's figures,
// and the node roles: Nerve on with its figures and maximum, Lethe on at 10 GB (its switch saying
// that copies come only once someone else's announcement names this computer), its folder
// chosen, its fragments moved and the folder reset; a screenshot; then "Cambiar de Usuario" with
// B's phrase asks first, cancelled keeps A's account and confirmed runs B's.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshot goes
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, click, fail, reloadsAfter, walkOnboarding } from './harness.mjs';
import { openSection, pageIpc as ipc, turnLetheOnInAjustes, turnNerveOnInAjustes } from './roles_steps.mjs';
import { failOnProblems, setInput, startNode, stopNodes, twoNodeSetup, waitFor } from './two_nodes.mjs';

// A port nothing listens on: the Nerve line is only written down, never reached elsewhere.
const NERVE_LINE = '127.0.0.1:9';

// The export names the data root by its mark: the node logs its Lethe folder, inside it, at start.
async function expectExport(page, downloads, dataDir) {
  await click(page, 'Descargar Logs');
  const shown = await waitFor(page, '[data-exported] code', 'the export never showed its file');
  const path = await shown.evaluate((code) => code.textContent.trim());
  const files = readdirSync(downloads);
  if (files.length !== 1 || join(downloads, files[0]) !== path) fail(`the export says ${path}, the download folder holds ${files}`);
  const text = readFileSync(path, 'utf8');
  if (!text.includes('[REGISTRO] arranque con el registro limpio')) fail('the exported log lacks the clean-start line');
  if (text.includes(dataDir)) fail(`the exported log names the data folder ${dataDir}`);
  if (!text.includes('<datos>/lethe')) fail('the exported log lacks the Lethe folder under the data root\'s mark "<datos>"');
  console.log(`export: ${path} (${text.length} characters)`);
}

async function expectNerveLine(page) {
  await openSection(page, 'nodos-manuales');
  await openSection(page, 'infraestructura');
  await setInput(page, 'input[data-field=nerve]', `  ${NERVE_LINE}  `);
  await click(page, 'Guardar Nerve');
  await page.waitForSelector(`[data-section=infraestructura] ${byText(NERVE_LINE)}`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the Nerve line never appeared'));
  const listed = await ipc(page, 'get_nerve_nodes');
  if (JSON.stringify(listed) !== JSON.stringify([NERVE_LINE])) fail(`the node lists ${JSON.stringify(listed)}`);
  const removed = await page.$$eval(
    '[data-section=infraestructura] [data-list=nerve] li',
    (items, line) => {
      const button = items.find((item) => item.textContent.includes(line))?.querySelector('button');
      button?.click();
      return Boolean(button);
    },
    NERVE_LINE,
  );
  if (!removed) fail('the Nerve line has no remove button');
  await page
    .waitForFunction((line) => !document.querySelector('[data-section=infraestructura]').textContent.includes(line), { timeout: STEP_TIMEOUT_MS }, NERVE_LINE)
    .catch(() => fail('the removed Nerve line is still shown'));
  console.log('Nerve line added and removed');
}

async function expectConnection(page, other) {
  const info = await ipc(other, 'get_node_info');
  const address = (info.listeners ?? []).find((text) => text.startsWith('/ip4/10.77.0.1/tcp/'));
  if (!address) fail(`the second node lists no TCP address on the test's LAN: ${JSON.stringify(info)}`);
  const typed = `10.77.0.1:${address.split('/')[4]}`;
  await setInput(page, 'input[data-field=relay]', typed);
  await click(page, 'Conectar');
  await page.waitForSelector(byText(`Conectado a ${typed}`), { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`no "Conectado a ${typed}"`));
  const remembered = await ipc(page, 'get_bootstrap_nodes');
  if (!remembered.includes(typed)) fail(`the bootstrap list is ${JSON.stringify(remembered)}`);
  const otherPeer = info.peer_id;
  for (const until = Date.now() + STEP_TIMEOUT_MS; !JSON.stringify(await ipc(page, 'get_peers')).includes(otherPeer); ) {
    if (Date.now() > until) fail('the second node never became a connected peer');
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  console.log(`connected to ${typed}`);
}

// Every file under `folder` named `name` (the account folder sits somewhere inside the data folder).
function filesNamed(folder, name) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return filesNamed(path, name);
    return entry.name === name ? [path] : [];
  });
}

// Polls until `test` holds for the file's text; false when the step's time passes first.
async function fileComesToHold(path, test) {
  const until = Date.now() + STEP_TIMEOUT_MS;
  while (Date.now() < until) {
    if (existsSync(path) && test(readFileSync(path, 'utf8'))) return true;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return false;
}

// A deep link with its key and an inline picture reach both logs of one node: the program's
// (the Nerve line it is handed is logged as it is tried) and the page's (through js_debug_log,
// as the page logs). Neither file may hold the secret once the lines are in.
async function expectCleanLogs(page, dataDir) {
  const secrets = ['corvetail://join/g-prueba?k=SECRET', 'data:image/png;base64,SECRET'];
  for (const address of secrets) {
    const added = await ipc(page, 'add_nerve_node', { address });
    if (added !== address) fail(`add_nerve_node answered ${JSON.stringify(added)}`);
    await ipc(page, 'remove_nerve_node', { address });
  }
  const written = await ipc(page, 'js_debug_log', { msg: `[PRUEBA] enlace ${secrets[0]} y foto ${secrets[1]}` });
  if (written !== null) fail(`js_debug_log answered ${JSON.stringify(written)}`);
  const [mainLog] = filesNamed(dataDir, 'corvetail.log');
  const [pageLog] = filesNamed(dataDir, 'corvetail-ui.log');
  if (!mainLog || !pageLog) fail(`the data folder lacks a log: main ${mainLog}, page ${pageLog}`);
  const tried = (text) => text.split('\n').filter((line) => line.includes('Testing nerve connection: http://')).length >= 2;
  if (!(await fileComesToHold(mainLog, tried))) fail(`the program's log never told of both Nerve lines: ${mainLog}`);
  if (!(await fileComesToHold(pageLog, (text) => text.includes('[PRUEBA] enlace corvetail://join/')))) fail(`the page's line never reached ${pageLog}`);
  for (const path of [mainLog, pageLog]) {
    const count = readFileSync(path, 'utf8').split('SECRET').length - 1;
    if (count !== 0) fail(`${path} holds SECRET ${count} time(s)`);
  }
  console.log('both logs cleaned: no SECRET in the program\'s log nor the page\'s');
}

// Waits for the notice at `selector` to read `text`; fails with what it reads instead.
async function noticeReads(page, selector, text, what) {
  await page
    .waitForFunction((selector, text) => document.querySelector(selector)?.textContent.trim() === text, { timeout: STEP_TIMEOUT_MS }, selector, text)
    .catch(async () => fail(`${what} reads "${await page.$eval(selector, (notice) => notice.textContent).catch(() => '')}"`));
}

// A mistyped address or folder gets the node's own sentence, which says what to write.
async function expectSentencesForMistakes(page, dataDir) {
  await setInput(page, 'input[data-field=relay]', '1.2.3.4:puerto');
  await click(page, 'Conectar');
  const port = 'Error: Direccion invalida: el puerto «puerto» no es un número del 1 al 65535. Escríbela como IP:puerto (por ejemplo 1.2.3.4:4001), un nombre o una multiaddr.';
  await noticeReads(page, '[data-notice=relay]', port, 'the mistyped port');
  await openSection(page, 'almacenamiento');
  writeFileSync(join(dataDir, 'archivo'), 'no es carpeta');
  const throughFile = join(dataDir, 'archivo', 'media');
  const folders = [
    ['fotos', 'Error: Escribe la ruta completa de la carpeta, desde la raíz (por ejemplo /home/ana/Fotos).'],
    [throughFile, `Error: No se pudo crear la carpeta «${throughFile}»: una parte de la ruta es un archivo, no una carpeta. Elige otra carpeta.`],
  ];
  for (const [typed, sentence] of folders) {
    await setInput(page, '[data-section=almacenamiento] input[data-field=folder]', typed);
    await click(page, 'Elegir carpeta');
    await noticeReads(page, '[data-section=almacenamiento] [data-notice]', sentence, `the folder "${typed}"`);
  }
  console.log('mistyped address and folders answered in Spanish');
}

async function expectStorageFigures(page) {
  await openSection(page, 'almacenamiento');
  const folder = await waitFor(page, '[data-section=almacenamiento] [data-media-folder] code', 'no media folder shown');
  const shown = await folder.evaluate((code) => code.textContent.trim());
  const fromNode = await ipc(page, 'get_media_path_cmd');
  if (shown !== fromNode.default_path) fail(`the media folder shows ${shown}, the node answers ${fromNode.default_path}`);
  await page.waitForSelector('[data-section=almacenamiento] [data-storage-figures], [data-section=almacenamiento] [data-refusal]', { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the storage figures never showed'));
  console.log(`media folder ${shown}`);
}

// The roles are switched on from the page and the program keeps what was chosen.
async function expectRoles(page, dataDir) {
  await turnNerveOnInAjustes(page);
  await page.select('select[data-field=nerve-max]', '2048');
  await until(async () => (await ipc(page, 'get_nerve_max_storage')) === 2048, 'the Nerve maximum of 2 GB was never kept');
  await turnLetheOnInAjustes(page, 10);
  // A desktop receives copies only once someone else's announcement on the Nostr relays names it
  // (the others purge desktops otherwise, and the node announces nothing of itself): the switch says so.
  const explained = await page.$eval('[data-section=contribuir] [data-explain=lethe-role]', (line) => line.textContent.replace(/\s+/g, ' ').trim()).catch(() => '');
  if (!/anuncio que publica otra persona en los relays de Nostr/.test(explained) || !/no anuncia tu equipo/.test(explained)) {
    fail(`the Lethe switch explains "${explained}"`);
  }

  const folder = join(dataDir, 'fragmentos');
  const actions = '[data-section=contribuir] [data-lethe-folder-actions]';
  await setInput(page, `${actions} input[data-field=folder]`, folder);
  await page.click(`${actions} button${byText('Elegir carpeta')}`);
  await noticeReads(page, '[data-notice=lethe-folder]', 'Carpeta guardada. Pulsa "Mover fragmentos" para mover los ya almacenados.', 'the chosen Lethe folder');
  const chosen = await ipc(page, 'get_lethe_path_cmd');
  if (chosen.custom_path !== folder) fail(`the program keeps the Lethe folder ${JSON.stringify(chosen)}`);
  await page
    .waitForFunction((folder) => document.querySelector('[data-lethe-folder] code')?.textContent.trim() === folder, { timeout: STEP_TIMEOUT_MS }, folder)
    .catch(() => fail(`the page never showed the Lethe folder ${folder}`));
  await page.click('[data-action=migrate-lethe]');
  await noticeReads(page, '[data-notice=lethe-folder]', 'Listo: 0 movidos', 'the move of no fragment');
  await page.click('[data-action=reset-lethe]');
  await noticeReads(page, '[data-notice=lethe-folder]', 'Lethe restablecido a carpeta por defecto', 'the reset Lethe folder');
  const reset = await ipc(page, 'get_lethe_path_cmd');
  if (reset.custom_path !== '') fail(`the reset left the Lethe folder ${JSON.stringify(reset)}`);
  console.log('roles: Nerve on at most 2 GB, Lethe on at 10 GB, its folder chosen, emptied and reset');
}

// "Cambiar de Usuario" with B's phrase asks first, saying that A's account comes back only with
// its own phrase; cancelled, A stays A (its phrase, its id) and nothing restarts; confirmed, the
// program starts again as B's account and the page, reloading by itself, meets it.
const SWITCH_MS = 60000;
async function expectSwitchAsksFirst(page, ownPhrase, other) {
  const own = (await ipc(page, 'get_node_info')).peer_id;
  await openSection(page, 'identidad');
  await click(page, 'Cambiar de Usuario');
  await setInput(page, '[data-section=identidad] textarea', other.phrase);
  await click(page, 'Restaurar y reiniciar');
  const warning = await waitFor(page, '[data-dialog=switch-user] [data-field=switch-warning]', 'the switch of user did not ask first');
  const said = await warning.evaluate((line) => line.textContent.replace(/\s+/g, ' ').trim());
  if (!said.includes('La cuenta que usas ahora solo vuelve con su propia frase de recuperación.')) fail(`the switch of user warns "${said}"`);
  await page.click('[data-action=cancel-switch]');
  await page.waitForFunction(() => !document.querySelector('[data-dialog=switch-user]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the question stayed after "Cancelar"'));
  await new Promise((resolve) => setTimeout(resolve, 1000));
  if ((await ipc(page, 'get_seed_phrase')) !== ownPhrase || (await ipc(page, 'get_node_info')).peer_id !== own) fail('a cancelled switch of user replaced the account');
  await click(page, 'Restaurar y reiniciar');
  await waitFor(page, '[data-action=confirm-switch]', 'the switch of user did not ask again');
  const deadline = Date.now() + SWITCH_MS;
  await reloadsAfter(page, () => page.click('[data-action=confirm-switch]'), `the page did not come back by itself within ${SWITCH_MS / 1000} s of the confirmed switch`, SWITCH_MS);
  for (;;) {
    const now = await ipc(page, 'get_node_info').catch(() => null);
    if (now?.peer_id === other.peerId) break;
    if (Date.now() > deadline) fail(`${SWITCH_MS / 1000} s after the confirmed switch the program runs ${now?.peer_id ?? 'nothing'}, not B's account ${other.peerId}`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  console.log(`the switch of user asked first; cancelled it kept ${own.slice(0, 16)}…, confirmed it runs B's account`);
}

// Polls an async test until it holds; fails saying `what`.
async function until(check, what) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (!(await check())) {
    if (Date.now() > deadline) fail(what);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup();
  const downloads = mkdtempSync(join(tmpdir(), 'corvetail-descargas-'));
  process.env.XDG_DOWNLOAD_DIR = downloads;

  const problems = [];
  const nodes = [];
  try {
    const a = await startNode('A', puppeteer, chromium, nodes, problems);
    const b = await startNode('B', puppeteer, chromium, nodes, problems);
    const [phraseA, phraseB] = await Promise.all([walkOnboarding(a.page, 'Ana'), walkOnboarding(b.page, 'Beto')]);
    await a.page.click('button[title=Ajustes]');
    await waitFor(a.page, '[data-screen=ajustes]', 'Ajustes never opened');

    await expectExport(a.page, downloads, a.dataDir);
    await expectNerveLine(a.page);
    await expectCleanLogs(a.page, a.dataDir);
    await expectSentencesForMistakes(a.page, a.dataDir);
    await expectConnection(a.page, b.page);
    await expectStorageFigures(a.page);
    await expectRoles(a.page, a.dataDir);

    await a.page.screenshot({ path: join(artifacts, 'ajustes.png'), fullPage: true });
    await expectSwitchAsksFirst(a.page, phraseA, { phrase: phraseB, peerId: (await ipc(b.page, 'get_node_info')).peer_id });
    await failOnProblems(nodes, problems);
    console.log(`PASS (screenshot in ${artifacts})`);
  } finally {
    await stopNodes(nodes, artifacts, 'ajustes');
    rmSync(downloads, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
