// The page's Spanish, run by Node's own test runner: nouns agree with their counts through the one
// plural helper, decimals take a comma, and a scan of every text in the interface's sources
// (markup, attribute values and string literals; log lines, comparisons and keys left out) finds
// none of the unaccented, English or badly joined forms people met, except the system's own
// texts, kept exactly as they are written for it.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { badgeText, sentNotice } from '../../ui/src/lib/album_cards.js';
import { acceptLabel, packNotice, relativeTime } from '../../ui/src/lib/explore_logic.js';
import { groupGoneText, leaveWarning, membersText, vaultSaveNotice } from '../../ui/src/lib/group_panels.js';
import { formatSize } from '../../ui/src/lib/media_indicators.js';
import { devicesCountLabel } from '../../ui/src/lib/restore_progress.js';
import { deletedNotice, gbText, movedSummaryText, partialsText } from '../../ui/src/lib/settings_logic.js';
import { counted, decimal, plural } from '../../ui/src/lib/spanish_numbers.js';
import { formatSize as vaultSize, uploadedNotice, uploadingNotice } from '../../ui/src/lib/vault_logic.js';
import { retractNotice, shareNotice } from '../../ui/src/lib/viewer_logic.js';

const UI = fileURLToPath(new URL('../../ui/', import.meta.url));
const SOURCES = join(UI, 'src');
const require = createRequire(join(UI, 'package.json'));
const { parse } = require('svelte/compiler');
const acorn = require('acorn');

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
    [
      'sends leaving would drop',
      (n) => leaveWarning(n),
      [
        '',
        'Tienes 1 envío en este grupo que aún no ha llegado a nadie: nadie más estaba conectado para recibirlo. Si sales ahora, no se enviará.',
        'Tienes 2 envíos en este grupo que aún no han llegado a nadie: nadie más estaba conectado para recibirlos. Si sales ahora, no se enviarán.',
      ],
    ],
    [
      'sends leaving would drop, one of them taken and unconfirmed',
      (n) => leaveWarning(n, Math.min(n, 1)),
      [
        '',
        'Tienes 1 envío en este grupo que nadie ha confirmado recibir. Si sales ahora, puede que no llegue.',
        'Tienes 2 envíos en este grupo que nadie ha confirmado recibir. Si sales ahora, puede que no lleguen.',
      ],
    ],
    [
      'a group its creator deleted, with the sends that waited there',
      (n) => groupGoneText('Cuatro', n),
      [
        '«Cuatro» ya no existe: quien lo creó lo borró',
        '«Cuatro» ya no existe: quien lo creó lo borró, y 1 envío tuyo que esperaba allí se descartó',
        '«Cuatro» ya no existe: quien lo creó lo borró, y 2 envíos tuyos que esperaban allí se descartaron',
      ],
    ],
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

// ---- The scan ------------------------------------------------------------------------------------

function sourceFiles(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(svelte|js)$/.test(name) ? [path] : [];
  });
}

const QUIET_CALLS = new Set(['debugLog']);
const SELECTOR_CALLS = new Set(['querySelector', 'querySelectorAll', 'closest', 'matches']);
const COMPARISONS = new Set(['===', '!==', '==', '!=']);
const NOT_TEXT_ATTRIBUTES = /^(class|style|type|name|id|role|for|href|src|autocomplete|inputmode|data-.*)$/;

// A call whose strings are never shown: the console, the log line helper, a selector.
function isQuietCall(node) {
  if (node.type !== 'CallExpression') return false;
  const callee = node.callee;
  if (callee.type === 'Identifier') return QUIET_CALLS.has(callee.name);
  if (callee.type !== 'MemberExpression') return false;
  if (callee.object?.type === 'Identifier' && callee.object.name === 'console') return true;
  return callee.property?.type === 'Identifier' && SELECTOR_CALLS.has(callee.property.name);
}

// A string in code is a text when it reads as one: words apart, or a capital first letter. Names
// of commands, events, types and selectors ("share_album", "video/mp4") are not.
const readsAsText = (text) => /\p{L}\s+\S/u.test(text.trim()) || /^[^\p{L}¿¡]*[\p{Lu}¿¡]/u.test(text.trim());

/**
 * Every text a file could show, as {text, afterValue, opensBlock}: `afterValue` when the text
 * follows a value in the same markup or template (a count, for instance), `opensBlock` when it is
 * the first markup of a block (whose leading white space the compiler drops). Compared literals,
 * object keys, imports, log lines, selectors, styles and the attributes that carry no text are
 * left out.
 */
function textsOf(path) {
  const source = readFileSync(path, 'utf8');
  const texts = [];
  const visit = (node) => {
    if (!node || typeof node !== 'object') return;
    if (Array.isArray(node)) return node.forEach(visit);
    if (isQuietCall(node) || node.type === 'ImportDeclaration' || node.type === 'ExportAllDeclaration') return;
    if (node.type === 'Attribute' && NOT_TEXT_ATTRIBUTES.test(node.name)) return;
    if (node.type === 'BinaryExpression' && COMPARISONS.has(node.operator)) {
      for (const side of [node.left, node.right]) if (side.type !== 'Literal') visit(side);
      return;
    }
    if (node.type === 'Fragment' || (node.type === 'Attribute' && Array.isArray(node.value))) {
      const parts = node.type === 'Fragment' ? node.nodes : node.value;
      parts.forEach((part, i) => {
        if (part.type === 'Text') texts.push({ text: part.data, afterValue: parts[i - 1]?.type === 'ExpressionTag', opensBlock: i === 0 });
        else visit(part);
      });
      return;
    }
    if (node.type === 'TemplateLiteral') {
      const whole = node.quasis.map((quasi) => quasi.value.cooked ?? quasi.value.raw).join(' ');
      if (readsAsText(whole)) node.quasis.forEach((quasi, i) => texts.push({ text: quasi.value.cooked ?? quasi.value.raw, afterValue: i > 0 }));
      return node.expressions.forEach(visit);
    }
    if (node.type === 'Literal' && typeof node.value === 'string' && readsAsText(node.value)) texts.push({ text: node.value, afterValue: false });
    for (const [key, value] of Object.entries(node)) {
      if (key === 'css' || (node.type === 'Property' && key === 'key' && !node.computed)) continue;
      visit(value);
    }
  };
  if (path.endsWith('.svelte')) {
    const ast = parse(source, { modern: true });
    visit([ast.fragment, ast.instance, ast.module]);
  } else {
    visit(acorn.parse(source, { ecmaVersion: 'latest', sourceType: 'module' }));
  }
  return texts
    .map(({ text, afterValue = false, opensBlock = false }) => ({ raw: text, text: text.replace(/\s+/g, ' '), afterValue, opensBlock }))
    .filter(({ text }) => /\p{L}/u.test(text));
}

const COUNT_NOUNS = 'archivos|grupos|usuarios|miembros|mensajes|nodos|fragmentos|conexiones|intentos|huellas|bloqueos|fotos|vídeos|días|meses|dispositivos|propuestas|errores|relays|descargas|seleccionados';

// The forms people met, each with what the page writes instead.
const RULES = [
  [/\bmoderacion\b/i, 'moderación'],
  [/\bconexion\b/i, 'conexión'],
  [/\bmanten\b/i, 'mantén'],
  [/(^|[^\p{L}])Si, /u, '«Sí, »'],
  [/\bdireccion\b/i, 'dirección'],
  [/\bproteccion\b/i, 'protección'],
  [/(^|[^\p{L}])album\b/iu, 'álbum'],
  [/(^|[^\p{L}])videos?\b/iu, 'vídeo'],
  [/^[^¿]*\?\s*$/, 'a question opens with «¿»'],
  [/^[^¡]*!\s*$/, 'an exclamation opens with «¡»'],
  [/^Puedes\b[^.?!]*$/, 'a label reads as a statement, or as a question with «¿?»'],
  [/\b(tags|peers?|logs?)\b/i, 'a Spanish word'],
  [/\bMedia\b/, 'a Spanish word'],
  [/\bfail(ed)?\b/i, 'a Spanish word for the state'],
  [/\p{L}\\(\s|$)/u, 'no Windows folder separator'],
  [/\d\.\d+ ?(B|KB|MB|GB|TB)\b/, 'a decimal comma'],
  [/\S—|—\S/, 'a space on each side of a dash'],
  [/\p{L}\((s|es|n)\)/u, 'a noun that agrees with its count (spanish_numbers.js)'],
];
const AFTER_VALUE_RULE = [new RegExp(`^ (${COUNT_NOUNS})\\b`), 'a noun that agrees with its count (spanish_numbers.js)'];
const OPENS_BLOCK_RULE = [/^\s+—/, 'the space before a dash that opens a block is dropped: keep the text in one piece'];

// The system's own texts, kept exactly as they are written for it: [file under ui/src, text].
const KEPT = [
  ['screens/settings/SettingsScreen.svelte', 'Seguridad y moderacion'],
  ['screens/settings/SettingsScreen.svelte', 'Estado de Conexion'],
  ['screens/settings/SettingsScreen.svelte', 'Peers (usuarios)'],
  ['screens/settings/SettingsScreen.svelte', 'Almacenamiento de Media'],
  ['screens/settings/ModerationSection.svelte', ' Moderacion comunitaria '],
  ['screens/settings/ModerationSection.svelte', 'Proteccion de contenido'],
  ['screens/settings/IdentitySection.svelte', 'Manten pulsado para ver tu frase'],
  ['screens/settings/StorageSection.svelte', 'Separar en media\\ y lethe\\'],
  ['screens/settings/StorageSection.svelte', 'Quieres mover los archivos existentes a la nueva carpeta?'],
  ['screens/settings/StorageSection.svelte', 'Quieres mover los archivos a la carpeta por defecto?'],
  ['screens/settings/StorageSection.svelte', 'Si, mover todo'],
  ['screens/settings/SupportSection.svelte', 'Descargar Logs'],
  ['screens/settings/SupportSection.svelte', 'Logs guardados'],
  ['screens/explore/CreateGroup.svelte', 'Tags '],
  ['components/StorageVolumeLines.svelte', 'Media'],
  ['components/AlbumSharing.svelte', 'Enlace del album copiado!'],
  ['lib/album_cards.js', 'Album '],
  ['lib/message_list.js', 'Reportar video'],
  ['lib/message_list.js', ' archivo(s): '],
  // A line of the diagnostic log, never shown.
  ['lib/explore_logic.js', ' grupo(s); el primero '],
];

const allTexts = sourceFiles(SOURCES).map((path) => [relative(SOURCES, path), textsOf(path)]);
const isKept = (file, text) => KEPT.some(([keptFile, kept]) => keptFile === file && kept === text);

describe('the page texts', () => {
  test('no text holds a form that is written otherwise', () => {
    const found = [];
    for (const [file, texts] of allTexts) {
      for (const { raw, text, afterValue, opensBlock } of texts) {
        if (isKept(file, text)) continue;
        for (const [rule, instead] of [...RULES, ...(afterValue ? [AFTER_VALUE_RULE] : [])]) {
          if (rule.test(text)) found.push(`${file}: «${text}» (${instead})`);
        }
        if (opensBlock && OPENS_BLOCK_RULE[0].test(raw)) found.push(`${file}: «${text}» (${OPENS_BLOCK_RULE[1]})`);
      }
    }
    assert.deepEqual(found, []);
  });

  test('the kept texts are still there, so none is kept by mistake', () => {
    const missing = KEPT.filter(([file, text]) => !allTexts.some(([other, texts]) => other === file && texts.some((held) => held.text === text)));
    assert.deepEqual(missing, []);
  });

  test('every decimal goes through the Spanish decimal', () => {
    const calls = [];
    for (const path of sourceFiles(SOURCES)) {
      const file = relative(SOURCES, path);
      if (file === 'lib/spanish_numbers.js') continue;
      if (/\.toFixed\(/.test(readFileSync(path, 'utf8'))) calls.push(file);
    }
    assert.deepEqual(calls, []);
  });
});
