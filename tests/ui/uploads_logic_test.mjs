// The uploads indicator's rules, run by Node's own test runner: what it says of the program's
// snapshot of the own files on their way to storage nodes, which snapshot it keeps, and the line
// of a send still being prepared.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  isNewerSnapshot,
  pendingUploads,
  sendProgressText,
  uploadsIndicator,
  uploadsIndicatorText,
} from '../../ui/src/lib/uploads_indicator.js';

const MB = 1048576;
const item = (state, bytes_total, bytes_confirmed = 0) => ({ cid: `c-${state}-${bytes_total}`, state, bytes_total, bytes_confirmed });
const snapshot = (items, eta_secs = null) => ({ rev: 3, rate_bps: 0, eta_secs, items });

test('the indicator reads the snapshot', () => {
  const cases = [
    ['nothing tracked', snapshot([]), 'off', ''],
    ['no snapshot yet', null, 'off', ''],
    ['every file confirmed', snapshot([item('confirmed', MB, MB)]), 'done', '✓ Copia guardada en un nodo Lethe'],
    [
      'nobody takes them: their total size',
      snapshot([item('waiting', 2 * MB), item('waiting', MB / 2), item('confirmed', 50 * MB, 50 * MB)]),
      'waiting',
      '2 archivos esperan un nodo Lethe (2,5 MB): se suben cuando se encuentre uno',
    ],
    ['one file waiting', snapshot([item('waiting', 12 * MB)]), 'waiting', '1 archivo espera un nodo Lethe (12 MB): se sube cuando se encuentre uno'],
    ['a node takes it, nothing measured', snapshot([item('uploading', 40 * MB, null)]), 'preparing', 'Preparando la subida a los nodos Lethe: 1 archivo (40 MB)'],
    [
      'the confirmed share of what is pending, with the time left',
      snapshot([item('uploading', 3 * MB, MB), item('waiting', MB)], 45),
      'uploading',
      'Subiendo a los nodos Lethe: 25 % · quedan cerca de 1 min',
    ],
    ['never 100 % before the confirmation, no estimate', snapshot([item('uploading', MB, MB)]), 'uploading', 'Subiendo a los nodos Lethe: 99 %'],
  ];
  for (const [what, record, mode, text] of cases) {
    const state = uploadsIndicator(record);
    assert.equal(state.mode, mode, what);
    assert.equal(uploadsIndicatorText(state), text, what);
  }
});

test('only newer snapshots replace the one held, and confirmed files are not pending', () => {
  assert.equal(isNewerSnapshot(null, { rev: 0, items: [] }), true, 'the empty snapshot of a fresh start counts');
  assert.equal(isNewerSnapshot({ rev: 4 }, { rev: 4, items: [] }), false);
  assert.equal(isNewerSnapshot({ rev: 4 }, { rev: 5, items: [] }), true);
  assert.equal(isNewerSnapshot({ rev: 4 }, { rev: 5 }), false, 'a record without items is no snapshot');
  assert.deepEqual(pendingUploads(snapshot([item('confirmed', 1, 1), item('waiting', 2)])).map((it) => it.bytes_total), [2]);
});

test('a send being prepared', () => {
  assert.equal(sendProgressText({ upload_id: 'u', filename: 'playa.jpg', pct: 0 }), 'playa.jpg · preparando…');
  assert.equal(sendProgressText({ upload_id: 'u', filename: 'olas.mp4', pct: 42.7 }), 'olas.mp4 · 42 %');
  assert.equal(sendProgressText({ upload_id: 'u', filename: '' }), 'archivo · preparando…');
});
