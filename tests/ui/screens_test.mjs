#!/usr/bin/env node
// What the screens say, in a real browser against the stand-in backend, with the program's
// answers given by the page's request interception: on a LAN without internet, the other person
// connected closes the connection overlay by itself; Ajustes shows no refusal of a command, says
// in one sentence what is not in this version and offers no control for it, reads the node's
// connection states in Spanish, and its downloads panel stops one download or all of them (the
// second press); a download cut short shows what its partial file holds; and deleting one's own
// photo asks first, as the viewer does.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, walkToConnectionOverlay } from './harness.mjs';
import { onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const BASE = 'http://127.0.0.1:1/0123456789abcdef0123456789abcdef';
const MB = 1024 * 1024;
const message = (id, fields) => ({ id, group_id: GROUP, text: '', ...fields });
const MESSAGES = [
  message('m1', { timestamp: 100, sender_peer_id: '12D3KooWMockPeer', sender_name: 'Ana', is_own: true, media_cid: 'photo', media_type: 'image/jpeg', media_size: 2048 }),
  message('m2', { timestamp: 200, sender_peer_id: '12D3KooWBeto', sender_name: 'Beto', is_own: false, media_cid: 'clip', media_type: 'video/mp4', media_size: 189.6 * MB }),
];
const DELETE_QUESTION = '¿Eliminar esta foto o vídeo de la conversación para todos?';
// Commands whose subsystem is not in this version: the page must not ask for them.
const NOT_YET = ['get_nerve_stats', 'get_nerve_max_storage', 'get_lethe_stats', 'get_lethe_peers', 'get_lethe_path_cmd', 'sync_from_nerve'];

const ANSWERS = {
  // The other person is connected over the LAN; no bootstrap node, relay or Nerve node answers.
  get_peers: [{ peer_id: '12D3KooWBeto', short_id: 'Beto' }],
  get_network_status: {
    nat_status: 'Desconocido',
    relay_active: false,
    direct_connections: 1,
    hole_punch_attempted: true,
    hole_punch_success: false,
    hole_punch_failed: true,
    hole_punch_detail: 'Hole punching fallido. Usando relay como respaldo.',
    upnp_status: 'fail',
    upnp_detail: 'Gateway no encontrado',
    ip_stack: 'IPv4',
    mdns_entries: [{ url: '/ip4/10.0.0.2/tcp/4001', status: 'ok' }],
    bootstrap_entries: [{ url: '/dnsaddr/bootstrap.example', status: 'fail' }],
    nerve_entries: [],
  },
  get_media_server_base: BASE,
  list_groups: [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
  switch_group: null,
  get_group_sync_state: { group_id: GROUP, rev: 1, filling: false, state: 'idle' },
  get_messages: MESSAGES,
  get_group_members_count: 2,
  get_media_sources: { photo: { in_disk: true }, clip: { in_disk: false } },
  check_lethe_availability: { photo: -1, clip: -1 },
  prefetch_media: 'requested',
  delete_media: null,
  get_bootstrap_nodes: [],
  get_nerve_nodes: [],
  get_nerve_network: { total_nerves: 1, total_groups: 1, total_clients: 1 },
  get_config_value: 'false',
  get_content_filter_status: { csam_active: true, terrorism_active: true, total_hashes: 1, blocked_events: 0 },
  get_media_path_cmd: { custom_path: '', default_path: '/datos/media', available: true },
  get_media_storage_breakdown: { total_bytes: 32212255, total_files: 1, total_groups: 1, groups: [] },
  get_downloads_overview: {
    active: [
      { cid: 'live1', lane: 'background', mime_type: 'video/mp4', bytes_received: MB, total_size: 4 * MB },
      { cid: 'live2', lane: 'express', mime_type: 'image/jpeg', bytes_received: 10, total_size: 100 },
    ],
    express_queued: 1,
    background_queued: 2,
    partials: [{ cid: 'clip', bytes_received: 48 * MB, total_size: 189.6 * MB, mime_type: 'video/mp4', age_days: 0, disk_bytes: 48 * MB, is_active: false }],
    prefetch_enabled: true,
  },
  discard_media_downloads: 0,
  set_prefetch_enabled: null,
};

// The stand-in walks the first start; the rest is answered here, and every command is kept.
async function answerCommands(page, sent) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
    if (name) sent.push({ name, args: JSON.parse(request.postData() || '{}') });
    if (name && Object.hasOwn(ANSWERS, name)) {
      return request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(ANSWERS[name]) });
    }
    return request.continue();
  });
}

// Polls what the test itself holds (the commands sent, the dialogs seen) until `check` holds.
async function until(check, what) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (!check()) {
    if (Date.now() > deadline) fail(what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const textOf = (page, selector) => page.$eval(selector, (element) => element.textContent.replace(/\s+/g, ' ').trim());
const sentNamed = (sent, name) => sent.filter((call) => call.name === name).map((call) => call.args);

async function expectOverlayClosedByThePeer(page) {
  await walkToConnectionOverlay(page, 'Ana');
  await page
    .waitForFunction(() => !document.querySelector('[data-layer=connection-overlay]'), { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the overlay stayed up with the other person connected on the LAN'));
  if (await page.$('[data-layer=local-mode]')) fail('local mode opened by itself');
  const frame = await textOf(page, 'body');
  if (frame.includes('Conectando a la red Corvetail')) fail('the banner still says the network is being reached');
  const users = await textOf(page, '.top-bar .chips');
  if (!users.includes('1 usuario') || users.includes('1 usuarios')) fail(`the top bar reads "${users}"`);
}

async function openAllSections(page) {
  await page.click('button[title="Tu perfil"]');
  await page.waitForSelector('[data-screen=ajustes]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Ajustes never opened'));
  for (const head of await page.$$('[data-section] button.head[aria-expanded=false]')) await head.click();
  await page.waitForSelector('[data-section=descargas] [data-list=downloads] li', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the downloads panel stayed empty'));
}

async function expectSettingsSay(page, sent) {
  const whole = await textOf(page, '[data-screen=ajustes]');
  for (const raw of ['Función no disponible', 'false', 'true', ' fail', 'Peers conectados']) {
    if (whole.includes(raw)) fail(`Ajustes shows "${raw}": ${whole}`);
  }
  const asked = NOT_YET.filter((name) => sent.some((call) => call.name === name));
  if (asked.length > 0) fail(`Ajustes asked for what is not in this version: ${asked.join(', ')}`);
  const expected = [
    ['[data-figure=hole-punching]', 'Falló (Hole punching fallido. Usando relay como respaldo.)'],
    ['[data-figure=upnp]', 'No disponible (Gateway no encontrado)'],
    ['[data-section=conexion] .state', 'sin conexión'],
    ['[data-storage-figures]', 'En uso: 0,03 GB · 1 archivo · 1 grupo'],
  ];
  for (const [selector, text] of expected) {
    const shown = await textOf(page, selector);
    if (shown !== text) fail(`${selector} reads "${shown}", expected "${text}"`);
  }
  for (const place of ['roles', 'nerve-sync', 'lethe']) {
    if (!(await page.$(`[data-not-yet=${place}]`))) fail(`no sentence says that ${place} is not in this version`);
  }
  const contribute = await page.$$eval('[data-section=contribuir] input, [data-section=contribuir] select', (controls) => controls.length);
  if (contribute !== 1) fail(`Contribuir a la red offers ${contribute} controls; only the bootstrap switch is in this version`);
  if (await page.$(`[data-section=infraestructura] button${byText('Sincronizar')}`)) fail('the Nerve sync is offered');
}

async function expectDownloadsPanel(page, sent) {
  const lines = await page.$$eval('[data-section=descargas] [data-download]', (items) => items.map((item) => item.querySelector('span').textContent.trim()));
  const expected = ['Vídeo · 25 % · 1,0 MB / 4,0 MB', 'Foto · 10 % · 10 B / 100 B'];
  if (JSON.stringify(lines) !== JSON.stringify(expected)) fail(`the running downloads read ${JSON.stringify(lines)}`);
  const partials = await textOf(page, '[data-section=descargas] [data-figure=partials]');
  if (partials !== '1 descarga a medias · 48,0 MB en disco') fail(`the partial files read "${partials}"`);

  await page.click(`[data-download=live1] button${byText('Detener')}`);
  await page.waitForFunction(() => !document.querySelector('[data-section=descargas] button[disabled]'), { timeout: STEP_TIMEOUT_MS });
  const stopAll = '[data-section=descargas] [data-action=stop-all]';
  await page.click(stopAll);
  if ((await textOf(page, stopAll)) !== 'Pulsa otra vez para detenerlas todas') fail('the first press on "Detener todas" did not ask for a second');
  if (sentNamed(sent, 'discard_media_downloads').length !== 1) fail('the first press on "Detener todas" already stopped them');
  await page.click(stopAll);
  await page.waitForFunction(() => !document.querySelector('[data-section=descargas] button[disabled]'), { timeout: STEP_TIMEOUT_MS });
  const stops = sentNamed(sent, 'discard_media_downloads').map((args) => args.cids.join());
  if (JSON.stringify(stops) !== JSON.stringify(['live1', 'live1,live2'])) fail(`the stops sent ${JSON.stringify(stops)}`);

  await page.click('[data-section=descargas] input[data-field=prefetch]');
  await until(() => sentNamed(sent, 'set_prefetch_enabled').length > 0, 'the prefetch switch sent nothing');
  const prefetch = sentNamed(sent, 'set_prefetch_enabled');
  if (JSON.stringify(prefetch) !== JSON.stringify([{ enabled: false }])) fail(`the prefetch switch sent ${JSON.stringify(prefetch)}`);
}

async function expectPartialFigures(page) {
  await page.click('[data-action=close-settings]');
  await page.waitForSelector('[data-screen=explorar] [data-group-id] button.open', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Explorar never listed the group'));
  await page.click('[data-screen=explorar] [data-group-id] button.open');
  const shown = await page
    .waitForSelector('[data-media-tile=clip] .progress', { timeout: STEP_TIMEOUT_MS })
    .then((element) => element.evaluate((span) => span.textContent.trim()))
    .catch(() => fail('the cut-short download shows no figures'));
  if (shown !== '48,0 MB / 189,6 MB') fail(`the cut-short download reads "${shown}"`);
}

async function expectDeletionAsks(page, sent) {
  const questions = [];
  const answer = (accept) => page.once('dialog', (dialog) => {
    questions.push(dialog.message());
    return accept ? dialog.accept() : dialog.dismiss();
  });
  const button = '[data-message-id=m1] [data-action=delete-media]';
  answer(false);
  await page.click(button);
  await until(() => questions.length === 1 || sentNamed(sent, 'delete_media').length > 0, '"Borrar" did nothing');
  if (questions.length !== 1) fail('"Borrar" deleted without asking');
  if (sentNamed(sent, 'delete_media').length > 0) fail('"Borrar" deleted although the question was declined');
  if (!(await page.$('[data-message-id=m1]'))) fail('the declined deletion took the photo away');
  answer(true);
  await page.click(button);
  await page.waitForFunction(() => !document.querySelector('[data-message-id=m1]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the confirmed deletion left the photo'));
  if (JSON.stringify(questions) !== JSON.stringify([DELETE_QUESTION, DELETE_QUESTION])) fail(`"Borrar" asked ${JSON.stringify(questions)}`);
  const deleted = sentNamed(sent, 'delete_media');
  if (JSON.stringify(deleted) !== JSON.stringify([{ messageId: 'm1', groupId: GROUP }])) fail(`the deletion sent ${JSON.stringify(deleted)}`);
}

async function main() {
  const setup = standInSetup();
  const { artifacts } = setup;
  await onStandInPage(setup, 900, async (page, address) => {
    const sent = [];
    await answerCommands(page, sent);
    await page.goto(address);
    await expectOverlayClosedByThePeer(page);
    await openAllSections(page);
    await expectSettingsSay(page, sent);
    await expectDownloadsPanel(page, sent);
    await page.screenshot({ path: join(artifacts, 'screens-ajustes.png'), fullPage: true });
    await expectPartialFigures(page);
    await expectDeletionAsks(page, sent);
    await page.screenshot({ path: join(artifacts, 'screens-group.png') });
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
