// Ajustes' own rules, run by Node's own test runner: the storage choices of the node roles and
// their labels, the lines of syncs, migrations and clean-ups, and when the split of a chosen
// folder is offered.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  deletedNotice,
  downloadPercent,
  isWebAddress,
  letheCapacityChoice,
  letheCapacityLabel,
  migrateProgressText,
  movedSummaryText,
  nerveStorageChoice,
  nerveStorageLabel,
  nerveSyncText,
  offersSeparation,
  timeLeftText,
  uploadSizeText,
} from '../../ui/src/lib/settings_logic.js';

test('storage choices select a listed value and read in their unit', () => {
  const cases = [
    [letheCapacityChoice(60), 50],
    [letheCapacityChoice(2500), 2500],
    [letheCapacityLabel(2048), '2 TB'],
    [letheCapacityLabel(2500), '2.4 TB'],
    [letheCapacityLabel(0), 'Todo el espacio disponible'],
    [letheCapacityLabel(50), '50 GB'],
    [nerveStorageChoice(999), 1024],
    [nerveStorageLabel(1048576), '1 TB'],
    [nerveStorageLabel(5120), '5 GB'],
    [nerveStorageLabel(500), '500 MB'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('the lines of syncs, migrations and clean-ups', () => {
  assert.equal(nerveSyncText({ synced: 0, errors: ['a', 'b'] }), 'Sin mensajes nuevos (2 errores)');
  assert.equal(nerveSyncText({ synced: 3, errors: [] }), '3 mensajes sincronizados');
  assert.equal(migrateProgressText({ total_files: 4, total_bytes: 1073741824, moved: 0 }), '4 archivos (1.00 GB) por mover...');
  assert.equal(
    migrateProgressText({ total_files: 4, total_bytes: 1073741824, moved: 1, bytes_moved: 536870912 }),
    'Moviendo: 1/4 (0.50/1.00 GB) 50%',
  );
  assert.equal(movedSummaryText({ moved: 2, skipped: 1, errors: 0 }), 'Listo: 2 movidos, 1 ya estaban');
  assert.equal(movedSummaryText({ moved: 0, skipped: 3, errors: 1 }, 'omitidos'), 'Listo: 0 movidos, 3 omitidos, 1 errores');
  assert.equal(deletedNotice(1, ''), '✓ 1 archivo eliminado');
  assert.equal(deletedNotice(2, '3 MB'), '✓ 2 archivos eliminados · 3 MB liberados');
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
