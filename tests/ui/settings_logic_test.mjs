// Ajustes' own rules, run by Node's own test runner: the storage choices of the node roles and
// their labels, the roles' switches and figures (asked again after fragments are stored here), the lines of syncs, migrations and clean-ups, when the split of a chosen folder
// is offered, the node's connection states in words, the downloads panel's lines and the
// downloads it stopped.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  CLEANING_START,
  cleaningProgressText,
  cleanUpOffer,
  coverageText,
  deletedNotice,
  downloadLine,
  downloadPercent,
  entryStateText,
  foldCleaning,
  ownLossLabel,
  followPartials,
  followStoredFragments,
  holePunchText,
  isWebAddress,
  letheCapacityChoice,
  letheCapacityLabel,
  letheFiguresText,
  lethePeerLine,
  letheSwitchCalls,
  migrateProgressText,
  movedSummaryText,
  nerveFiguresText,
  nerveStorageChoice,
  nerveStorageLabel,
  nerveSyncText,
  nostrStatusText,
  offersSeparation,
  partialsText,
  queuedText,
  stayingText,
  stoppedDownloads,
  storageFiguresText,
  timeLeftText,
  uploadSizeText,
  upnpText,
  offerNow,
} from '../../ui/src/lib/settings_logic.js';
import { handClock } from './hand_clock.mjs';

test('storage choices select a listed value and read in their unit', () => {
  const cases = [
    [letheCapacityChoice(60), 50],
    [letheCapacityChoice(2500), 2500],
    [letheCapacityLabel(2048), '2 TB'],
    [letheCapacityLabel(2500), '2,4 TB'],
    [letheCapacityLabel(0), 'Todo el espacio disponible'],
    [letheCapacityLabel(50), '50 GB'],
    [nerveStorageChoice(999), 1024],
    [nerveStorageLabel(1048576), '1 TB'],
    [nerveStorageLabel(5120), '5 GB'],
    [nerveStorageLabel(500), '500 MB'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

// Switching the role on stores the capacity shown selected (a stored 60 GB shows 50), so the
// shard is chosen for what the user sees; switching off touches the capacity not at all.
test('the Lethe switch sends the capacity the user sees only when switching on', () => {
  assert.deepEqual(letheSwitchCalls(true, letheCapacityChoice(60)), [
    ['toggle_lethe', { enabled: true }],
    ['set_lethe_capacity_gb', { capacityGb: 50 }],
  ]);
  assert.deepEqual(letheSwitchCalls(false, 50), [['toggle_lethe', { enabled: false }]]);
});

test("the roles' figures and the Lethe nodes read in words", () => {
  const cases = [
    [coverageText(0), 'toda la red'],
    [coverageText(8), '1/256'],
    [coverageText(12), '1/4096'],
    [
      letheFiguresText({ enabled: true, capacity_gb: 2048, used_gb: 0.5, fragments_count: 12, hits_served_today: 1, coverage_label: '1/256' }),
      '0,50 GB de 2 TB · 12 fragmentos · 1 servido hoy · cubre 1/256 de la red',
    ],
    [
      letheFiguresText({ enabled: true, capacity_gb: 0, used_gb: 0, fragments_count: 1, hits_served_today: 0, coverage_label: 'toda la red' }),
      '0,00 GB usados, sin límite · 1 fragmento · 0 servidos hoy · cubre toda la red',
    ],
    [
      nerveFiguresText({ enabled: true, groups_pinned: 1, messages_stored: 140, media_count: 0, storage_bytes: 1.5 * 1024 * 1024 }),
      '1 grupo · 140 mensajes · 0 archivos · 1,5 MB de otros',
    ],
    [
      lethePeerLine({ peer_id: '12D3KooWAbcdefghijklmnopX9Zq', shard_bits: 4, capacity_gb: 100, used_gb: 3 }),
      '12D3Ko…X9Zq · 1/16 de la red · 3 GB de 100 GB',
    ],
    [lethePeerLine({ peer_id: 'corto', shard_bits: 0, capacity_gb: 0, used_gb: 0 }), 'corto · toda la red · 0 GB usados, sin límite'],
    [
      lethePeerLine({ peer_id: 'corto', shard_bits: 0, capacity_gb: 0, used_gb: 0, attested_pieces: 0 }),
      'corto · toda la red · 0 GB usados, sin límite',
    ],
    // Known only by what it signed: it covers no more than that, and announced nothing else.
    [
      lethePeerLine({ peer_id: '12D3KooWAbcdefghijklmnopX9Zq', shard_bits: 0, capacity_gb: 0, used_gb: 0, attested_pieces: 3 }),
      '12D3Ko…X9Zq · sin anuncio: firmó que tiene 3 archivos tuyos',
    ],
    [lethePeerLine({ peer_id: 'corto', shard_bits: 0, attested_pieces: 1 }), 'corto · sin anuncio: firmó que tiene 1 archivo tuyo'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('fragments stored here ask for the Lethe figures 400 ms later, a burst once', async () => {
  const clock = handClock();
  const asked = [];
  const follower = followStoredFragments(async () => asked.push(clock.now()), clock);
  for (const at of [0, 100, 399, 1000, 2000]) {
    await clock.advanceTo(at);
    follower.stored();
  }
  await clock.advanceTo(2100);
  follower.stop();
  await clock.advanceTo(5000);
  assert.deepEqual(asked, [400, 1400], 'closing Ajustes drops the ask still pending');
});

// Snapshots come every 0.5 s while downloads run, then stop: the line of partial downloads is read
// at most every 2 s, and the last snapshot is read too, however soon after a reading it came.
test('the line of partial downloads follows the snapshots every 2 s, the last one too', async () => {
  const cases = [
    { name: 'a run of snapshots', snapshots: [0, 500, 1000, 1500, 2000, 2500, 3000], read: [0, 2000, 4000] },
    { name: 'the last one soon after a reading', snapshots: [0, 100], read: [0, 2000] },
    { name: 'one alone, then one much later', snapshots: [0, 9000], read: [0, 9000] },
  ];
  for (const { name, snapshots, read } of cases) {
    const clock = handClock();
    const asked = [];
    const follower = followPartials(async () => asked.push(clock.now()), clock);
    for (const at of snapshots) {
      await clock.advanceTo(at);
      follower.moved();
    }
    await clock.advanceTo(20000);
    assert.deepEqual(asked, read, name);
  }
  const clock = handClock();
  const asked = [];
  const follower = followPartials(async () => asked.push(clock.now()), clock);
  follower.moved();
  await clock.advanceTo(100);
  follower.moved();
  follower.stop();
  await clock.advanceTo(5000);
  assert.deepEqual(asked, [0], 'closing Ajustes drops the reading still pending');
});

test('the lines of syncs, migrations and clean-ups', () => {
  assert.equal(nerveSyncText({ synced: 0, errors: ['a', 'b'] }), 'Sin mensajes nuevos (2 errores)');
  assert.equal(nerveSyncText({ synced: 3, errors: [] }), '3 mensajes sincronizados');
  assert.equal(nerveSyncText({ synced: 1, errors: ['a'] }), '1 mensaje sincronizado (1 error)');
  assert.equal(migrateProgressText({ total_files: 4, total_bytes: 1073741824, moved: 0 }), '4 archivos (1,00 GB) por mover...');
  assert.equal(migrateProgressText({ total_files: 1, total_bytes: 32212255, moved: 0 }), '1 archivo (0,03 GB) por mover...');
  assert.equal(
    migrateProgressText({ total_files: 4, total_bytes: 1073741824, moved: 1, bytes_moved: 536870912 }),
    'Moviendo: 1/4 (0,50/1,00 GB) 50%',
  );
  assert.equal(movedSummaryText({ moved: 2, skipped: 1, errors: 0 }), 'Listo: 2 movidos, 1 ya estaba');
  assert.equal(movedSummaryText({ moved: 1, skipped: 2, errors: 0 }), 'Listo: 1 movido, 2 ya estaban');
  assert.equal(movedSummaryText({ moved: 0, skipped: 3, errors: 1 }, ['omitido', 'omitidos']), 'Listo: 0 movidos, 3 omitidos, 1 error');
  assert.equal(downloadPercent(50, 0), 0);
  assert.equal(downloadPercent(300, 200), 100);
  assert.equal(uploadSizeText(3.5 * 1024 * 1024), '3,5 MB');
  assert.equal(uploadSizeText(1000), 'menos de 1 MB');
  assert.deepEqual([5, 10, 40, 60, 90, 300].map(timeLeftText), [
    'unos segundos',
    'menos de 1 min',
    'cerca de 1 min',
    'algo más de 1 min',
    'unos 2 min',
    'unos 5 min',
  ]);
});

// The end of a clean-up names the bytes only when some were freed (objects already gone free none).
test("a clean-up's notice and its progress, in the singular and the plural", () => {
  const MB = 1024 * 1024;
  const notices = [
    [0, 0, '✓ 0 archivos eliminados'],
    [1, 0, '✓ 1 archivo eliminado'],
    [1, 2048, '✓ 1 archivo eliminado · 2,0 KB liberados'],
    [2, 3 * MB, '✓ 2 archivos eliminados · 3,0 MB liberados'],
    [5, undefined, '✓ 5 archivos eliminados'],
    [0, 0, '✓ 0 archivos eliminados · se conserva 1 archivo tuyo (2,0 KB): no se sabe de otra copia en la red', 1, 2048],
    [3, MB, '✓ 3 archivos eliminados · 1,0 MB liberados · se conservan 2 archivos tuyos (3,0 MB): no se sabe de otra copia en la red', 2, 3 * MB],
    [0, 0, '✓ 0 archivos eliminados · se conserva 1 archivo tuyo (2,0 KB), foto.jpg: no se sabe de otra copia en la red', 1, 2048, ['foto.jpg']],
    [0, 0, '✓ 0 archivos eliminados · se conservan 3 archivos tuyos (3,0 MB), a.jpg, b.jpg y c.mp4: no se sabe de otra copia en la red', 3, 3 * MB, ['a.jpg', 'b.jpg', 'c.mp4']],
    [0, 0, '✓ 0 archivos eliminados · se conservan 12 archivos tuyos (3,0 MB), a.jpg, b.jpg y 10 más: no se sabe de otra copia en la red', 12, 3 * MB, ['a.jpg', 'b.jpg']],
  ];
  for (const [deleted, freed, text, kept, keptBytes, names] of notices) assert.equal(deletedNotice(deleted, freed, kept, keptBytes, names), text);
  // The hold that deletes the kept files too says what may be lost.
  const losses = [
    [1, 2048, ['foto.jpg'], 'Mantén pulsado para borrar también foto.jpg (2,0 KB): si nadie más lo tiene, se pierde'],
    [1, 2048, [], 'Mantén pulsado para borrar también tu archivo (2,0 KB): si nadie más lo tiene, se pierde'],
    [2, 3 * MB, ['a.jpg', 'b.mp4'], 'Mantén pulsado para borrar también tus 2 archivos (3,0 MB): a.jpg y b.mp4; si nadie más los tiene, se pierden'],
  ];
  for (const [kept, bytes, names, label] of losses) assert.equal(ownLossLabel(kept, bytes, names), label);

  // The reports of one job, as the node sends them: the start, every 25, each group finished.
  const reports = [
    { deleted: 0, total: 1, freed_bytes: 0, group_done: null },
    { deleted: 1, total: 1, freed_bytes: 2048, group_done: 'g1' },
    { deleted: 1, total: 1, freed_bytes: 2048, group_done: 'g1' },
  ];
  assert.equal(cleaningProgressText(CLEANING_START), 'Borrando…');
  const lines = [];
  let shown = CLEANING_START;
  for (const report of reports) {
    shown = foldCleaning(shown, report);
    lines.push(cleaningProgressText(shown));
  }
  assert.deepEqual(lines, [
    'Borrando: 0/1 archivo · 0 B liberados',
    'Borrando: 1/1 archivo · 2,0 KB liberados · 1 grupo terminado',
    'Borrando: 1/1 archivo · 2,0 KB liberados · 1 grupo terminado',
  ]);
  shown = foldCleaning(shown, { deleted: 50, total: 60, freed_bytes: 12 * MB, group_done: null });
  shown = foldCleaning(shown, { deleted: 60, total: 60, freed_bytes: 15 * MB, group_done: 'g2' });
  assert.equal(cleaningProgressText(shown), 'Borrando: 60/60 archivos · 15,0 MB liberados · 2 grupos terminados');
  assert.equal(shown.finished, false);
  shown = foldCleaning(shown, { deleted: 60, total: 60, freed_bytes: 15 * MB, group_done: null, kept: 1, kept_bytes: 2048, kept_names: ['foto.jpg', 7], finished: true });
  assert.deepEqual([shown.finished, shown.kept, shown.keptBytes, shown.keptNames, shown.groupsDone.length, shown.finishedGroup], [true, 1, 2048, ['foto.jpg'], 2, null]);
  // The last report of one group's clean-up names the group, to clean its kept files up too.
  assert.equal(foldCleaning(CLEANING_START, { deleted: 1, total: 1, group_done: 'g1', finished: true }).finishedGroup, 'g1');
  assert.equal(foldCleaning(CLEANING_START, { deleted: 1, total: 1, group_done: 'g1' }).finishedGroup, null);
});

// The second hold names the files the clean-up kept and named, as they stand by the figures: one
// gone since drops out, one kept since (sent after the notice) never comes in, and with none of
// them left the offer lapses.
test('the offer to delete the kept files names what it would delete now', () => {
  const file = (tag, bytes, name = `${tag}.jpg`) => ({ cid: tag.repeat(64).slice(0, 64), name, bytes });
  const [a, b, later] = [file('a', 1000), file('b', 2000), file('n', 4000)];
  const done = foldCleaning(CLEANING_START, { deleted: 0, total: 0, kept: 2, kept_bytes: 3000, kept_names: ['a.jpg', 'b.jpg'], kept_cids: [a.cid, b.cid], group_done: 'g1', finished: true });
  const offer = cleanUpOffer(done);
  assert.deepEqual(offer, { cids: [a.cid, b.cid], kept: 2, keptBytes: 3000, names: ['a.jpg', 'b.jpg'], groupId: 'g1' });
  const cases = [
    [null, offer],
    [{ kept_own: [a, b, later] }, offer],
    [{ kept_own: [b, later] }, { cids: [b.cid], kept: 1, keptBytes: 2000, names: ['b.jpg'], groupId: 'g1' }],
    [{ kept_own: [later] }, null],
    [{ kept_own: [] }, null],
  ];
  for (const [breakdown, expected] of cases) assert.deepEqual(offerNow(offer, breakdown), expected, JSON.stringify(breakdown));
  assert.equal(cleanUpOffer(foldCleaning(CLEANING_START, { kept: 0, finished: true })), null);
});

// "En uso" is all the media folders hold, in the same units as the groups' rows; what a clean-up
// would leave is said apart.
test("the storage figures add up the disk and say what stays", () => {
  const MB = 1024 * 1024;
  const cases = [
    [{ total_bytes: 0, total_files: 0, total_groups: 0 }, 'En uso: 0 B · 0 archivos · 0 grupos', null],
    [
      { total_bytes: 11.3 * MB, total_files: 9, total_groups: 1, kept_own_files: 1, kept_own_bytes: 2048, other_files: 0, other_bytes: 0 },
      'En uso: 11,3 MB · 10 archivos · 1 grupo',
      'Al borrar se quedan: 1 archivo tuyo sin otra copia conocida (2,0 KB)',
    ],
    [
      { total_bytes: 0, total_files: 0, total_groups: 0, kept_own_files: 2, kept_own_bytes: MB, other_files: 12, other_bytes: 10.7 * MB },
      'En uso: 11,7 MB · 14 archivos · 0 grupos',
      'Al borrar se quedan: 2 archivos tuyos sin otra copia conocida (1,0 MB) · 12 miniaturas y otros archivos que la limpieza no toca (10,7 MB)',
    ],
    [
      { total_bytes: 0, total_files: 0, total_groups: 0, other_files: 1, other_bytes: 10 },
      'En uso: 10 B · 1 archivo · 0 grupos',
      'Al borrar se quedan: 1 miniatura u otro archivo que la limpieza no toca (10 B)',
    ],
  ];
  for (const [breakdown, figures, staying] of cases) {
    assert.equal(storageFiguresText(breakdown), figures);
    assert.equal(stayingText(breakdown), staying);
  }
});

test('the split is offered to a chosen folder that is no media folder, and only web links open', () => {
  const cases = [
    ['', false],
    ['D:\\Corvetail', true],
    ['D:\\Corvetail\\media\\', false],
    ['/srv/corvetail/media', false],
    ['/srv/corvetail/multimedia', true],
  ];
  for (const [path, offered] of cases) assert.equal(offersSeparation(path), offered, path);
  assert.equal(isWebAddress('https://t.me/ayuda'), true);
  assert.equal(isWebAddress('file:///etc/passwd'), false);
  assert.equal(isWebAddress('javascript:alert(1)'), false);
});

// The record's flags are booleans and its states the node's own words: neither reaches the page as it is.
test("the node's connection states read in Spanish", () => {
  const holePunch = [
    [{}, 'Sin intentos'],
    [{ hole_punch_attempted: false, hole_punch_success: false, hole_punch_failed: false }, 'Sin intentos'],
    [{ hole_punch_attempted: true, hole_punch_detail: 'Intentando hole punching...' }, 'En curso'],
    [{ hole_punch_attempted: true, hole_punch_success: true, hole_punch_detail: 'Conexion directa establecida via hole punching' }, 'Logrado (Conexion directa establecida via hole punching)'],
    [{ hole_punch_attempted: true, hole_punch_success: true, hole_punch_failed: true, hole_punch_detail: 'Hole punching fallido. Usando relay como respaldo.' }, 'Falló (Hole punching fallido. Usando relay como respaldo.)'],
  ];
  for (const [status, text] of holePunch) assert.equal(holePunchText(status), text, JSON.stringify(status));
  const upnp = [
    [{ upnp_status: 'fail', upnp_detail: 'Gateway no encontrado' }, 'No disponible (Gateway no encontrado)'],
    [{ upnp_status: 'pending', upnp_detail: '' }, 'Buscando el router…'],
    [{ upnp_status: 'ok', upnp_detail: 'Puertos mapeados: TCP:4001 + UDP:4001 (IP: 203.0.113.5)' }, 'Puertos abiertos en el router (Puertos mapeados: TCP:4001 + UDP:4001 (IP: 203.0.113.5))'],
    [{}, 'Sin probar'],
  ];
  for (const [status, text] of upnp) assert.equal(upnpText(status), text, JSON.stringify(status));
  assert.deepEqual(['ok', 'fail', 'pending', undefined].map(entryStateText), ['conectado', 'sin conexión', 'probando…', 'sin probar']);
  // The node's Nostr status is a code ("Error: sin relays"), never shown after a colon as it is.
  const nostr = [
    ['', 'Comprobando los relays…'],
    ['Error: sin relays', 'Ningún relay conectado'],
    ['Error: tiempo agotado', 'Falló (tiempo agotado)'],
    ['Conectado (3/30 relays)', 'Conectado (3/30 relays)'],
    ['Conectado (1 relay)', 'Conectado (1 relay)'],
  ];
  for (const [status, text] of nostr) assert.equal(nostrStatusText(status), text, status);
});

test("the downloads panel's lines", () => {
  const MB = 1024 * 1024;
  assert.equal(downloadLine({ cid: 'v', mime_type: 'video/mp4', bytes_received: 48 * MB, total_size: 189.6 * MB }), 'Vídeo · 25 % · 48,0 MB / 189,6 MB');
  assert.equal(downloadLine({ cid: 'p', mime_type: 'image/jpeg', bytes_received: 10, total_size: 0 }), 'Foto · 10 B');
  // Each kind of download set aside says what it waits for; one the program knows nothing of
  // (no partial file, no size) still says what it is.
  const waiting = [
    [{ bytes_received: 6 * MB, total_size: 28.8 * MB, waiting: true }, 'Vídeo · 20 % · 6,0 MB / 28,8 MB · en cola'],
    [{ bytes_received: 6 * MB, total_size: 28.8 * MB, waiting: true, awaits: 'turn' }, 'Vídeo · 20 % · 6,0 MB / 28,8 MB · en cola'],
    [{ bytes_received: 0, total_size: 28.8 * MB, waiting: true, awaits: 'search' }, 'Vídeo · 0 % · 0 B / 28,8 MB · buscando quién la tiene'],
    [{ bytes_received: 6 * MB, total_size: 28.8 * MB, waiting: true, awaits: 'source' }, 'Vídeo · 20 % · 6,0 MB / 28,8 MB · en pausa: nadie la tiene ahora'],
    [{ bytes_received: 0, total_size: 0, waiting: true, awaits: 'pause' }, 'Vídeo · en pausa tras varios fallos'],
    [{ bytes_received: 6 * MB, total_size: 28.8 * MB, waiting: true, awaits: 'unmetered' }, 'Vídeo · 20 % · 6,0 MB / 28,8 MB · en pausa hasta una red sin límite de datos'],
    // A running one whose holder went says so: looking for another, then that nobody has it.
    [{ bytes_received: 6 * MB, total_size: 28.8 * MB, waiting: false, awaits: 'search' }, 'Vídeo · 20 % · 6,0 MB / 28,8 MB · buscando quién la tiene'],
    [{ bytes_received: 6 * MB, total_size: 28.8 * MB, waiting: false, awaits: 'source' }, 'Vídeo · 20 % · 6,0 MB / 28,8 MB · en pausa: nadie la tiene ahora'],
    [{ bytes_received: 6 * MB, total_size: 28.8 * MB, waiting: false, awaits: 'turn' }, 'Vídeo · 20 % · 6,0 MB / 28,8 MB'],
  ];
  for (const [download, line] of waiting) assert.equal(downloadLine({ cid: 'w', mime_type: 'video/mp4', ...download }), line, JSON.stringify(download));
  assert.equal(queuedText({ express_queued: 0, background_queued: 0 }), '');
  assert.equal(queuedText({ express_queued: 1, background_queued: 3 }), '1 en espera con prioridad · 3 en segundo plano');
  assert.equal(partialsText([]), '');
  assert.equal(partialsText([{ disk_bytes: MB }]), '1 descarga a medias · 1,0 MB en disco');
  assert.equal(partialsText([{ disk_bytes: MB }, { disk_bytes: 2 * MB }]), '2 descargas a medias · 3,0 MB en disco');
});

test('a download stopped from the panel leaves its list at the answer and stays out until the program says it runs again', () => {
  const cids = (list) => list.map((download) => download.cid);
  const video = { cid: 'v', bytes_received: 10 };
  const photo = { cid: 'p', bytes_received: 20 };
  const stopped = stoppedDownloads();
  assert.deepEqual(cids(stopped.stop([video, photo], ['v'])), ['p'], 'out at the answer, before any reload or snapshot');
  assert.deepEqual(cids(stopped.snapshot([video, photo])), ['p'], 'a snapshot sent before the stop does not bring it back');
  assert.deepEqual(cids(stopped.snapshot([photo])), ['p']);
  assert.deepEqual(cids(stopped.snapshot([{ ...video, bytes_received: 0 }, photo])), ['v', 'p'], 'after a snapshot without it, one that names it again shows it: the user opened it');
  assert.deepEqual(cids(stopped.stop([video, photo], ['v', 'p'])), [], 'both stopped at once');
  assert.deepEqual(cids(stopped.snapshot(undefined)), [], 'an empty snapshot');
  assert.deepEqual(cids(stopped.snapshot([photo])), ['p']);
});
