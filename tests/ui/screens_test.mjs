#!/usr/bin/env node
// What the screens say, in a real browser against the stand-in backend, with the program's
// answers given by the page's request interception: on a LAN without internet, the other person
// connected closes the connection overlay by itself; Ajustes shows no refusal of a command, reads
// the node's connection states in Spanish, shows the Nerve and Lethe roles with their stored
// choices, figures and the Lethe nodes, puts a refused Lethe switch back and tells a sync's
// errors, asks for the Nerve nodes again when the node found one and for the Lethe figures when
// fragments were stored, follows new merged network
// statistics in its Nerve figures as the top bar does in its totals, and its downloads panel lists
// a download its lane set aside ("en cola") and a parked one it knows nothing of ("en pausa")
// beside the running ones and stops one download or all of them, those too (the second press), a
// stopped one out of the list at the program's answer; the Baúl's backup tray groups the node's queue
// and follows "backup-updated"; a download cut short shows what its partial file holds; and
// deleting one's own photo asks first in the page's own dialog (no browser dialog opens), as the
// viewer does, and a refused proposal for someone's live album is told in that dialog too; a
// stranger's name is isolated and stays inside its bubble.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, byText, fail, walkToConnectionOverlay } from './harness.mjs';
import { answerCommands, eventRaiser, onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const BASE = 'http://127.0.0.1:1/0123456789abcdef0123456789abcdef';
const MB = 1024 * 1024;
// Well under the tray's 5 s round: the event's own refresh comes 800 ms after it.
const BACKUP_REFRESH_MS = 3000;
// A name as a stranger could have written it before the program cleaned names: an override
// that turns the text after it around, and 300 letters with nowhere to break.
const HOSTILE_NAME = `\u202E${'m'.repeat(300)}`;
const message = (id, fields) => ({ id, group_id: GROUP, text: '', ...fields });
const MESSAGES = [
  message('m1', { timestamp: 100, sender_peer_id: '12D3KooWMockPeer', sender_name: 'Ana', is_own: true, media_cid: 'photo', media_type: 'image/jpeg', media_size: 2048 }),
  message('m2', { timestamp: 200, sender_peer_id: '12D3KooWBeto', sender_name: 'Beto', is_own: false, media_cid: 'clip', media_type: 'video/mp4', media_size: 189.6 * MB }),
  message('m3', { timestamp: 300, sender_peer_id: '12D3KooWCarla', sender_name: HOSTILE_NAME, is_own: false, text: 'hola' }),
  // Beto's live album, which Ana follows.
  message('m4', {
    timestamp: 400,
    sender_peer_id: '12D3KooWBeto',
    sender_name: 'Beto',
    is_own: false,
    media_type: 'application/x-corvetail-album',
    text: JSON.stringify({ name: 'Viaje', files: [{ cid: 'clip', mime: 'video/mp4', filename: 'viaje.mp4', size: 189.6 * MB }], manifest: { pubkey: 'beto', d: 'viaje', ver: 1 } }),
  }),
];
const DELETE_QUESTION = '¿Eliminar esta foto o vídeo de la conversación para todos?';
const PROPOSAL_REFUSAL = 'El autor cerró el álbum a las propuestas.';
// The Lethe switch is refused: the page must put it back and say why.
const LETHE_REFUSAL = 'No se pudo guardar la configuración: el disco está lleno.';
const backupItem = (cid, status, fields = {}) => ({ cid, filename: `${cid}.mp4`, mime: 'video/mp4', size: 4.5 * MB, group_id: GROUP, group_name: 'Fotos', replicas: 0, status, ...fields });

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
      { cid: 'parked', lane: 'fondo', mime_type: 'video/mp4', bytes_received: 6 * MB, total_size: 30 * MB, waiting: true, awaits: 'turn' },
      { cid: 'lost', lane: 'expreso', mime_type: 'video/mp4', bytes_received: 0, total_size: 0, waiting: true, awaits: 'source' },
    ],
    express_queued: 1,
    background_queued: 2,
    partials: [{ cid: 'clip', bytes_received: 48 * MB, total_size: 189.6 * MB, mime_type: 'video/mp4', age_days: 0, disk_bytes: 48 * MB, is_active: false }],
    prefetch_enabled: true,
  },
  discard_media_downloads: 0,
  set_prefetch_enabled: null,
  // A Nerve maximum of 1 TB and a stored Lethe capacity outside the choices (60 GB selects 50);
  // the statistics carry 2048 GB, shown as 2 TB.
  get_nerve_stats: { enabled: true, scope: 'all', groups_pinned: 2, messages_stored: 140, media_count: 3, storage_bytes: 1.5 * MB },
  get_nerve_max_storage: 1048576,
  get_lethe_config_cmd: { enabled: false, capacity_gb: 60, shard_prefixes: [], shard_bits: 0, updated_at: 0 },
  get_lethe_stats: { enabled: false, capacity_gb: 2048, used_bytes: 0, used_gb: 0, fragments_count: 0, hits_served_today: 0, shard_prefixes: [], coverage_fraction: 1, coverage_label: 'toda la red' },
  get_lethe_peers: [{ peer_id: '12D3KooWLetheUnoAbcdefghX9Zq', shard_prefixes: ['a'], shard_bits: 4, capacity_gb: 100, used_gb: 3, last_seen: 1, reachability: 'public', multiaddrs: [] }],
  get_lethe_path_cmd: { custom_path: '', default_path: '/datos/lethe', resolved_root: '/datos/lethe', volume_id: '', available: true, relocated_to: '' },
  sync_from_nerve: { synced: 0, errors: ['a', 'b'] },
  get_backup_queue: [backupItem('enviando', 'copying'), backupItem('esperando', 'pending'), backupItem('guardado', 'done', { replicas: 3 })],
  get_shared_albums: [],
  get_own_nostr_pubkey: 'ana',
  fetch_live_album: { pointer: { ver: 1, ts: 1, closed: false } },
  get_group_media: [{ id: 'm1', group_id: GROUP, media_cid: 'photo', media_type: 'image/jpeg', media_filename: 'foto.jpg', media_size: 2048 }],
  get_vault_summary: { total_files: 0, total_bytes: 0, backed_up: 0, image_count: 0, video_count: 0 },
  get_media_group_counts: [],
  get_shared_files: [],
  get_shared_files_count: 0,
  sync_own_media_to_vault: 0,
};
// Answered with the node's refusal, as the program answers a command that fails.
const REFUSALS = { toggle_lethe: LETHE_REFUSAL, send_album_proposal: PROPOSAL_REFUSAL };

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
  const expected = [
    ['[data-figure=hole-punching]', 'Falló (Hole punching fallido. Usando relay como respaldo.)'],
    ['[data-figure=upnp]', 'No disponible (Gateway no encontrado)'],
    ['[data-section=conexion] .state', 'sin conexión'],
    ['[data-storage-figures]', 'En uso: 30,7 MB · 1 archivo · 1 grupo'],
    ['[data-figure=nerve-role]', 'Activo · 2 grupos · 140 mensajes · 3 archivos · 1,5 MB de otros'],
    ['[data-figure=lethe-role]', 'Apagado · este equipo no guarda copias de otros.'],
    ['[data-figure=lethe-peers]', '1 nodo Lethe visto en la última media hora'],
    ['[data-list=lethe] li', '12D3Ko…X9Zq · 1/16 de la red · 3 GB de 100 GB'],
    ['[data-lethe-folder] code', '/datos/lethe'],
  ];
  for (const [selector, text] of expected) {
    const shown = await textOf(page, selector);
    if (shown !== text) fail(`${selector} reads "${shown}", expected "${text}"`);
  }
  const selected = (field) => page.$eval(`select[data-field=${field}]`, (select) => select.selectedOptions[0]?.textContent.trim());
  const choices = [['nerve-max', '1 TB'], ['lethe-capacity', '50 GB']];
  for (const [field, label] of choices) {
    const shown = await selected(field);
    if (shown !== label) fail(`the ${field} choice shows "${shown}" selected, expected "${label}"`);
  }
  if (!(await page.$eval('input[data-field=nerve-role]', (box) => box.checked))) fail('the Nerve switch is off with the role on');
  if (await page.$(`[data-not-yet]`)) fail('Ajustes still says a part is not in this version');
}

// A refused switch is put back and the refusal shown; switching on sends the capacity shown.
// A Nerve node found by the program brings the Nerve lists again while Ajustes is open.
async function expectNerveDiscoveryFollowed(sent, raise) {
  const before = sentNamed(sent, 'get_nerve_nodes').length;
  await raise('nerve-discovered', 1);
  await until(() => sentNamed(sent, 'get_nerve_nodes').length > before, 'Ajustes did not ask for the Nerve nodes again after "nerve-discovered"');
}

// Fragments stored here bring the Lethe figures again well before the 10 s round that asks for
// them with the Lethe nodes: raised as Ajustes opens, the ask that follows is the events' own.
const STORED_REFRESH_MS = 3000;
async function expectStoredFragmentsFollowed(sent, raise) {
  const asked = () => sentNamed(sent, 'get_lethe_stats').length;
  await until(() => asked() > 0, 'Ajustes never asked for the Lethe figures');
  const before = asked();
  const raised = Date.now();
  for (let i = 0; i < 3; i += 1) await raise('lethe-fragment-stored', { cid: `fragmento-${i}`, size: 1000 });
  while (asked() === before) {
    if (Date.now() - raised > STORED_REFRESH_MS) fail(`Ajustes did not ask for the Lethe figures within ${STORED_REFRESH_MS} ms of "lethe-fragment-stored"`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// New merged statistics ("network-stats", the group total) bring the Nerve network again: Ajustes
// shows its new figures while open, and the top bar the new totals once back home.
const NEW_NERVE_NETWORK = { total_nerves: 2, total_groups: 5, total_clients: 8 };
async function expectNetworkStatsFollowed(page, raise) {
  ANSWERS.get_nerve_network = NEW_NERVE_NETWORK;
  await raise('network-stats', 6);
  await page
    .waitForFunction(() => document.querySelector('[data-figure=nerve-network]')?.textContent.replace(/\s+/g, ' ').trim() === '2 nodos · 5 grupos · 8 usuarios', { timeout: STEP_TIMEOUT_MS })
    .catch(async () => fail(`after "network-stats" the Nerve network reads "${await textOf(page, '[data-figure=nerve-network]').catch(() => '')}"`));
}

async function expectTopBarTotals(page) {
  await page.click('[data-action=close-settings]');
  await page.waitForSelector('.top-bar [data-chip=users]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the top bar never came back'));
  const chip = await page.$eval('.top-bar [data-chip=users]', (element) => [element.textContent.trim(), element.title]);
  if (JSON.stringify(chip) !== JSON.stringify(['8 usuarios', 'Usuarios · 6 grupos en la red'])) fail(`after "network-stats" the users chip reads ${JSON.stringify(chip)}`);
}

async function expectLetheSwitchAndSync(page, sent) {
  await page.click('input[data-field=lethe-role]');
  await page
    .waitForFunction((text) => document.querySelector('[data-section=contribuir] .failure')?.textContent.includes(text), { timeout: STEP_TIMEOUT_MS }, LETHE_REFUSAL)
    .catch(() => fail('the refused Lethe switch showed no refusal'));
  await page
    .waitForFunction(() => !document.querySelector('input[data-field=lethe-role]').disabled, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the Lethe switch stayed disabled'));
  if (await page.$eval('input[data-field=lethe-role]', (box) => box.checked)) fail('the refused Lethe switch stayed on');
  const switched = sent.filter((call) => call.name === 'toggle_lethe' || call.name === 'set_lethe_capacity_gb');
  if (JSON.stringify(switched) !== JSON.stringify([{ name: 'toggle_lethe', args: { enabled: true } }])) fail(`the refused switch sent ${JSON.stringify(switched)}`);

  await page.click('[data-action=sync-nerve]');
  await page
    .waitForFunction(() => document.querySelector('[data-notice=nerve-sync]')?.textContent.trim() === 'Sin mensajes nuevos (2 errores)', { timeout: STEP_TIMEOUT_MS })
    .catch(async () => fail(`the sync reads "${await textOf(page, '[data-notice=nerve-sync]').catch(() => '')}"`));
}

// The tray groups the queue and its header counts what still waits; a "backup-updated" brings
// the next answer without waiting for the 5 s round.
async function expectBackupTray(page, sent, raise) {
  await page.click('button[title="Toda tu media en la red"]');
  await page.waitForSelector('[data-tray=backup] [data-tray-item]', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the backup tray lists nothing'));
  const groups = await page.$$eval('[data-tray=backup] [data-tray-group]', (lists) => lists.map((list) => [list.dataset.trayGroup, [...list.querySelectorAll('[data-tray-item]')].map((item) => item.dataset.trayItem)]));
  const wanted = [['copying', ['enviando']], ['done', ['guardado']], ['pending', ['esperando']]];
  if (JSON.stringify(groups) !== JSON.stringify(wanted)) fail(`the tray groups read ${JSON.stringify(groups)}`);
  const header = await textOf(page, '[data-tray-header]');
  if (header !== '2 piezas pendientes de respaldo') fail(`the tray's header reads "${header}"`);
  const pending = await textOf(page, '[data-tray-item=esperando] .detail');
  if (pending !== '4,5 MB · Fotos · esperando un nodo') fail(`the pending piece reads "${pending}"`);
  const lit = await page.$$eval('[data-tray-item=guardado] .pip.lit', (pips) => pips.length);
  if (lit !== 3) fail(`the kept piece lights ${lit} pips`);

  // Right after a round's answer, so that the next round is 5 s away.
  const rounds = sentNamed(sent, 'get_backup_queue').length;
  await until(() => sentNamed(sent, 'get_backup_queue').length > rounds, 'the backup queue was not asked again within a round');
  ANSWERS.get_backup_queue = [];
  await raise('backup-updated', { changes: 2 });
  await page
    .waitForSelector('[data-tray=backup] [data-tray-empty]', { timeout: BACKUP_REFRESH_MS })
    .catch(() => fail(`the tray did not follow "backup-updated" within ${BACKUP_REFRESH_MS} ms`));
  const empty = await textOf(page, '[data-tray=backup]');
  if (!empty.includes('Todo a salvo') || !empty.includes('Lo que envíes aparecerá aquí hasta que los nodos lo aseguren, y luego desaparecerá solo.')) fail(`the empty tray reads "${empty}"`);
}

async function expectDownloadsPanel(page, sent) {
  const lines = await page.$$eval('[data-section=descargas] [data-download]', (items) => items.map((item) => item.querySelector('span').textContent.trim()));
  const expected = ['Vídeo · 25 % · 1,0 MB / 4,0 MB', 'Foto · 10 % · 10 B / 100 B', 'Vídeo · 20 % · 6,0 MB / 30,0 MB · en cola', 'Vídeo · en pausa: nadie la tiene ahora'];
  if (JSON.stringify(lines) !== JSON.stringify(expected)) fail(`the running downloads read ${JSON.stringify(lines)}`);
  const partials = await textOf(page, '[data-section=descargas] [data-figure=partials]');
  if (partials !== '1 descarga a medias · 48,0 MB en disco') fail(`the partial files read "${partials}"`);

  // The program's answer alone takes the stopped download out: the panel's reload after it is
  // held back until the list has been looked at.
  const listing = ANSWERS.get_downloads_overview;
  let release;
  ANSWERS.get_downloads_overview = new Promise((resolve) => (release = () => resolve(listing)));
  const loads = sentNamed(sent, 'get_downloads_overview').length;
  await page.click(`[data-download=live1] button${byText('Detener')}`);
  await until(() => sentNamed(sent, 'get_downloads_overview').length > loads, 'the panel did not reload after "Detener"');
  const left = await page.$$eval('[data-section=descargas] [data-download]', (items) => items.map((item) => item.dataset.download));
  ANSWERS.get_downloads_overview = listing;
  release();
  if (JSON.stringify(left) !== '["live2","parked","lost"]') fail(`once the program answered "Detener" the panel lists ${JSON.stringify(left)} until it reloads`);
  await page.waitForFunction(() => !document.querySelector('[data-section=descargas] button[disabled]'), { timeout: STEP_TIMEOUT_MS });
  const stopAll = '[data-section=descargas] [data-action=stop-all]';
  await page.click(stopAll);
  if ((await textOf(page, stopAll)) !== 'Pulsa otra vez para detenerlas todas') fail('the first press on "Detener todas" did not ask for a second');
  if (sentNamed(sent, 'discard_media_downloads').length !== 1) fail('the first press on "Detener todas" already stopped them');
  await page.click(stopAll);
  await page.waitForFunction(() => !document.querySelector('[data-section=descargas] button[disabled]'), { timeout: STEP_TIMEOUT_MS });
  const stops = sentNamed(sent, 'discard_media_downloads').map((args) => args.cids.join());
  if (JSON.stringify(stops) !== JSON.stringify(['live1', 'live1,live2,parked,lost'])) fail(`the stops sent ${JSON.stringify(stops)}`);

  await page.click('[data-section=descargas] input[data-field=prefetch]');
  await until(() => sentNamed(sent, 'set_prefetch_enabled').length > 0, 'the prefetch switch sent nothing');
  const prefetch = sentNamed(sent, 'set_prefetch_enabled');
  if (JSON.stringify(prefetch) !== JSON.stringify([{ enabled: false }])) fail(`the prefetch switch sent ${JSON.stringify(prefetch)}`);
}

async function expectPartialFigures(page) {
  await page.waitForSelector('[data-screen=explorar] [data-group-id] button.open', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Explorar never listed the group'));
  await page.click('[data-screen=explorar] [data-group-id] button.open');
  const shown = await page
    .waitForSelector('[data-media-tile=clip] .progress', { timeout: STEP_TIMEOUT_MS })
    .then((element) => element.evaluate((span) => span.textContent.trim()))
    .catch(() => fail('the cut-short download shows no figures'));
  if (shown !== '48,0 MB / 189,6 MB') fail(`the cut-short download reads "${shown}"`);
}

// The page isolates a name it shows, so it turns only itself around, and keeps it inside its bubble.
async function expectNamesIsolated(page) {
  const shown = await page
    .waitForSelector('[data-message-id=m3] .sender', { timeout: STEP_TIMEOUT_MS })
    .then((element) =>
      element.evaluate((sender) => {
        const bubble = sender.closest('.bubble');
        return {
          isolated: sender.closest('bdi, [dir=auto]') !== null,
          overflow: sender.getBoundingClientRect().right - bubble.getBoundingClientRect().right,
          bubbleOverflow: bubble.scrollWidth - bubble.clientWidth,
        };
      }),
    )
    .catch(() => fail("the hostile sender's message is not shown"));
  if (!shown.isolated) fail("the sender's name is not isolated from the text around it");
  if (shown.overflow > 1 || shown.bubbleOverflow > 1) fail(`a long name runs ${Math.max(shown.overflow, shown.bubbleOverflow)} px off its bubble`);
}

// The browser's own dialogs, as they open; each is dismissed.
function nativeDialogs(page) {
  const seen = [];
  const onNative = (dialog) => {
    seen.push(`${dialog.type()}: ${dialog.message()}`);
    return dialog.dismiss();
  };
  page.on('dialog', onNative);
  return { seen, stop: () => page.off('dialog', onNative) };
}

// "Borrar" asks in the page's own dialog, never the browser's: declined, the photo stays;
// confirmed, it goes for everyone.
async function expectDeletionAsks(page, sent) {
  const { seen: native, stop } = nativeDialogs(page);
  const button = '[data-message-id=m1] [data-action=delete-media]';
  const dialog = '[data-dialog=delete-media]';
  const ask = async () => {
    await page.click(button);
    await page.waitForSelector(dialog, { timeout: STEP_TIMEOUT_MS }).catch(() => {
      if (native.length > 0) fail(`"Borrar" asked through the browser's own dialog: ${native.join(', ')}`);
      fail(sentNamed(sent, 'delete_media').length > 0 ? '"Borrar" deleted without asking' : '"Borrar" asked nothing');
    });
    if (native.length > 0) fail(`"Borrar" opened the browser's own dialog too: ${native.join(', ')}`);
    const question = await page.$eval(`${dialog} h2`, (title) => title.textContent.trim());
    if (question !== DELETE_QUESTION) fail(`"Borrar" asks "${question}"`);
  };
  await ask();
  await page.click(`${dialog} [data-action=cancel]`);
  await page.waitForFunction((dialog) => !document.querySelector(dialog), { timeout: STEP_TIMEOUT_MS }, dialog).catch(() => fail('"Cancelar" left the question open'));
  if (sentNamed(sent, 'delete_media').length > 0) fail('"Borrar" deleted although the question was declined');
  if (!(await page.$('[data-message-id=m1]'))) fail('the declined deletion took the photo away');
  await ask();
  await page.click(`${dialog} [data-action=confirm]`);
  await page.waitForFunction(() => !document.querySelector('[data-message-id=m1]'), { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the confirmed deletion left the photo'));
  if (await page.$(dialog)) fail('the question stayed after the deletion was confirmed');
  stop();
  if (native.length > 0) fail(`the deletion opened the browser's own dialog: ${native.join(', ')}`);
  const deleted = sentNamed(sent, 'delete_media');
  if (JSON.stringify(deleted) !== JSON.stringify([{ messageId: 'm1', groupId: GROUP }])) fail(`the deletion sent ${JSON.stringify(deleted)}`);
}

// A proposal for Beto's live album that the program refuses is told in the page's own dialog,
// never the browser's, and the picker stays for another try.
async function expectProposalRefusalInThePagesDialog(page, sent) {
  const native = nativeDialogs(page);
  const card = '[data-album-card=m4]';
  await page.click(`${card} [data-action=open-album]`);
  await page.waitForSelector(`${card} [data-action=propose]`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail("Beto's live album offers no proposal"));
  await page.click(`${card} [data-action=propose]`);
  await page.waitForSelector(`${card} [data-pick=photo] input`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail("the proposal's picker shows none of the group's media"));
  await page.click(`${card} [data-pick=photo] input`);
  await page.click(`${card} [data-action=send-proposal]`);
  const dialog = '[role=alertdialog]';
  await page.waitForSelector(dialog, { timeout: STEP_TIMEOUT_MS }).catch(() => {
    if (native.seen.length > 0) fail(`the refused proposal was told in the browser's own dialog: ${native.seen.join(', ')}`);
    fail('the refused proposal was told nowhere');
  });
  const told = await textOf(page, `${dialog} p`);
  if (told !== `No se pudo enviar la propuesta: ${PROPOSAL_REFUSAL}`) fail(`the refused proposal reads "${told}"`);
  await page.click(`${dialog} button${byText('Aceptar')}`);
  await page.waitForFunction((dialog) => !document.querySelector(dialog), { timeout: STEP_TIMEOUT_MS }, dialog).catch(() => fail('"Aceptar" left the refusal open'));
  if (!(await page.$(`${card} [data-proposal-picker]`))) fail('the refusal closed the picker');
  native.stop();
  if (native.seen.length > 0) fail(`the refused proposal opened the browser's own dialog: ${native.seen.join(', ')}`);
  const proposed = sentNamed(sent, 'send_album_proposal');
  if (proposed.length !== 1 || JSON.stringify(proposed[0].files.map((file) => file.cid)) !== '["photo"]') fail(`the proposal sent ${JSON.stringify(proposed)}`);
}

async function main() {
  const setup = standInSetup();
  const { artifacts } = setup;
  await onStandInPage(setup, 900, async (page, address) => {
    const sent = [];
    await answerCommands(page, sent, { answers: ANSWERS, refusals: REFUSALS });
    await page.goto(address);
    await expectOverlayClosedByThePeer(page);
    await openAllSections(page);
    await expectStoredFragmentsFollowed(sent, eventRaiser(address));
    await expectSettingsSay(page, sent);
    await expectLetheSwitchAndSync(page, sent);
    await expectNerveDiscoveryFollowed(sent, eventRaiser(address));
    await expectNetworkStatsFollowed(page, eventRaiser(address));
    await expectDownloadsPanel(page, sent);
    await page.screenshot({ path: join(artifacts, 'screens-ajustes.png'), fullPage: true });
    await expectTopBarTotals(page);
    await expectPartialFigures(page);
    await expectNamesIsolated(page);
    await expectDeletionAsks(page, sent);
    await expectProposalRefusalInThePagesDialog(page, sent);
    await page.screenshot({ path: join(artifacts, 'screens-group.png') });
    await expectBackupTray(page, sent, eventRaiser(address));
    await page.screenshot({ path: join(artifacts, 'screens-baul.png') });
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
