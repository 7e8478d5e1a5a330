// The page's Spanish, run by Node's own test runner: nouns agree with their counts through the one
// plural helper, and decimals take a comma.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { badgeText, sentNotice } from '../../ui/src/lib/album_cards.js';
import { acceptLabel, packNotice, relativeTime } from '../../ui/src/lib/explore_logic.js';
import { membersText, vaultSaveNotice } from '../../ui/src/lib/group_panels.js';
import { formatSize } from '../../ui/src/lib/media_indicators.js';
import { devicesCountLabel } from '../../ui/src/lib/restore_progress.js';
import { deletedNotice, gbText, movedSummaryText, partialsText } from '../../ui/src/lib/settings_logic.js';
import { counted, decimal, plural } from '../../ui/src/lib/spanish_numbers.js';
import { formatSize as vaultSize, uploadedNotice, uploadingNotice } from '../../ui/src/lib/vault_logic.js';
import { retractNotice, shareNotice } from '../../ui/src/lib/viewer_logic.js';

describe('counts and decimals', () => {
  test('the helper: singular for exactly one, plural for the rest, a comma for decimals', () => {
    assert.deepEqual([0, 1, 2].map((n) => plural(n, 'grupo', 'grupos')), ['grupos', 'grupo', 'grupos']);
    assert.deepEqual([0, 1, 2, undefined].map((n) => counted(n, 'usuario', 'usuarios')), ['0 usuarios', '1 usuario', '2 usuarios', '0 usuarios']);
    assert.deepEqual([decimal(0.0312, 2), decimal(2.44, 1), decimal(3, 0)], ['0,03', '2,4', '3']);
  });

  // Each row: what the page says for 0, 1 and 2.
  const DAY = 86400;
  const rows = [
    ['members', membersText, ['0 miembros', '1 miembro', '2 miembros']],
    ['devices (this one counts)', (n) => devicesCountLabel(new Array(n).fill({})), ['1 dispositivo', '2 dispositivos', '3 dispositivos']],
    ['days ago (0 reads in hours)', (n) => relativeTime(0, n * DAY + 3600), ['hace 1h', 'hace 1 día', 'hace 2 días']],
    ['months ago (0 reads in days)', (n) => relativeTime(0, n * 30 * DAY + DAY), ['hace 1 día', 'hace 1 mes', 'hace 2 meses']],
    ['pack button', (n) => acceptLabel({ is_pack: true }, n, false), ['Guardar 0 grupos', 'Guardar 1 grupo', 'Guardar 2 grupos']],
    ['pack saved', (n) => packNotice({ exported_count: n, skipped: [] }, n).notice, ['Pack con 0 grupos guardado', 'Pack con 1 grupo guardado', 'Pack con 2 grupos guardado']],
    ['pack skipped', (n) => packNotice({ exported_count: 0, skipped: new Array(n).fill('g') }, 1).notice, ['Pack con 0 grupos guardado', 'Pack con 0 de 1 grupo — 1 excluido', 'Pack con 0 de 1 grupo — 2 excluidos']],
    ['proposals badge', badgeText, ['', '1 propuesta', '2 propuestas']],
    ['album sent', (n) => sentNotice(n, false), ['Album enviado a 0 grupos', 'Album enviado a 1 grupo', 'Album enviado a 2 grupos']],
    ['saved to the vault', (n) => vaultSaveNotice({ saved: n, already: n }), ['0 guardados en Almacenamiento', '1 guardado en Almacenamiento · 1 ya estaba', '2 guardados en Almacenamiento · 2 ya estaban']],
    ['uploaded', (n) => uploadedNotice(n, 'Recientes'), ['0 archivos subidos a Recientes · replicando en la red…', '1 archivo subido a Recientes · replicando en la red…', '2 archivos subidos a Recientes · replicando en la red…']],
    ['uploading', uploadingNotice, ['Subiendo 0 archivos…', 'Subiendo 1 archivo…', 'Subiendo 2 archivos…']],
    ['retracted', retractNotice, ['Retirado de la red (0 mensajes) — la red dejará de servirlo', 'Retirado de la red (1 mensaje) — la red dejará de servirlo', 'Retirado de la red (2 mensajes) — la red dejará de servirlo']],
    ['shared', (n) => shareNotice(1, 1, n), ['Enviado a 0 grupos', 'Enviado a 1 grupo', 'Enviado a 2 grupos']],
    ['deleted', (n) => deletedNotice(n, ''), ['✓ 0 archivos eliminados', '✓ 1 archivo eliminado', '✓ 2 archivos eliminados']],
    ['moved', (n) => movedSummaryText({ moved: n, skipped: n, errors: n }), ['Listo: 0 movidos', 'Listo: 1 movido, 1 ya estaba, 1 error', 'Listo: 2 movidos, 2 ya estaban, 2 errores']],
    ['partial downloads', (n) => partialsText(new Array(n).fill({ disk_bytes: 1024 })), ['', '1 descarga a medias · 1,0 KB en disco', '2 descargas a medias · 2,0 KB en disco']],
  ];
  for (const [name, say, expected] of rows) {
    test(`plural table: ${name}`, () => assert.deepEqual([0, 1, 2].map(say), expected));
  }

  test('sizes take a decimal comma', () => {
    assert.deepEqual([formatSize(1536), formatSize(3 * 1024 ** 3), vaultSize(1536), gbText(32212255)], ['1,5 KB', '3,00 GB', '1,5 KB', '0,03']);
  });
});
