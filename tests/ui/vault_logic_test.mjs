// The Baúl's own logic under Node's test runner: what a page asks for (a group's place too), the
// merging of pages and when paging ends, when the next page is due, the search typed in a burst,
// the album tree (a stored cycle included), the nesting guard, what putting files into an album
// and downloading one send, the way back from an album by where it was opened from, the stored
// choices, the selection box, a followed album's sync, the sentences it shows, the files and
// covers a "media-ready" refreshes, the vault's changes from another device, the backup tray's
// groups and lines, and what the page keeps across openings of the vault (the summary, the backup
// verification at most every ten minutes).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  NEAR_BOTTOM_PX,
  SEARCH_DELAY_MS,
  UPLOAD_ACCEPT,
  UPLOAD_DIALOG,
  VAULT_CHANGE_DELAY_MS,
  albumFetches,
  albumPlace,
  albumPuts,
  albumTree,
  backLabel,
  boxBetween,
  boxSelection,
  canNest,
  capturedNotice,
  coverAddress,
  fileFace,
  vaultSummaryText,
  debounced,
  downloadNotice,
  dropLabel,
  edgeScroll,
  flattenTree,
  followVaultChanges,
  followedRetiredNotice,
  groupName,
  groupPlace,
  introHidden,
  isBelow,
  isCover,
  markOnDisk,
  nearBottom,
  nestLabel,
  pageArgs,
  placeFilter,
  storedSort,
  storedView,
  syncOutcome,
  uploadFailure,
  uploadedNotice,
  uploadingNotice,
} from '../../ui/src/lib/vault_logic.js';
import { VERIFY_EVERY_MS, createVaultPageState } from '../../ui/src/lib/vault_page_state.js';
import { PAGE_SIZE, addPage, mergePage } from '../../ui/src/lib/vault_paging.js';
import { handClock } from './hand_clock.mjs';
import { itemDetail, kindIcon, litPips, pendingText, queueItems, trayGroups, trayHeader } from '../../ui/src/lib/backup_tray.js';

describe('pages of the vault', () => {
  test('each place sends only its own filter, the recent sort as none', () => {
    assert.deepEqual(pageArgs({ type: 'recent' }, ' playa ', 'recent', 0), {
      limit: 80, offset: 0, kind: '', albumId: '', groupId: '', search: 'playa', sort: '',
    });
    assert.deepEqual(placeFilter({ type: 'kind', kind: 'video' }, ''), { kind: 'video/', albumId: '', groupId: '', search: '' });
    assert.equal(pageArgs({ type: 'album', albumId: 'A' }, '', 'size', 160).albumId, 'A');
    assert.equal(pageArgs({ type: 'album', albumId: 'A' }, '', 'size', 160).sort, 'size');
  });
  test("a group's place asks for that group's files and carries its name", () => {
    const place = groupPlace({ group_id: 'g1', group_name: 'Familia', count: 2 });
    assert.deepEqual(placeFilter(place, ''), { kind: '', albumId: '', groupId: 'g1', search: '' });
    assert.equal(place.groupName, 'Familia');
    assert.equal(groupName({ group_id: '0123456789abcdef', group_name: '', count: 1 }), 'Grupo 01234567');
  });
  test('the stored sort is kept only when it is one of the four', () => {
    const storage = (value) => ({ getItem: () => value });
    assert.equal(storedSort(storage('size')), 'size');
    assert.equal(storedSort(storage('nonsense')), 'recent');
    assert.equal(storedSort(undefined), 'recent');
  });
  test('a page adds each content id once', () => {
    const first = mergePage([], [{ cid: 'a' }, { cid: 'b' }, { cid: 'a' }]);
    assert.deepEqual(first.files.map((f) => f.cid), ['a', 'b']);
    const next = mergePage(first.files, [{ cid: 'b' }, { cid: 'c' }]);
    assert.deepEqual(next.files.map((f) => f.cid), ['a', 'b', 'c']);
    assert.equal(next.added, 1);
  });

  const files = (from, n) => Array.from({ length: n }, (_, i) => ({ cid: `f${from + i}` }));
  // Each row: the pages in the order they come, and whether more are due after each.
  const paging = [
    ['a short first page ends', [files(0, 3)], [false]],
    ['a full first page asks for more', [files(0, PAGE_SIZE)], [true]],
    ['exactly 80 files, then an empty page, ends', [files(0, PAGE_SIZE), []], [true, false]],
    ['a full page that adds nothing new ends', [files(0, PAGE_SIZE), files(0, PAGE_SIZE)], [true, false]],
    ['two full pages, then a short one', [files(0, PAGE_SIZE), files(PAGE_SIZE, PAGE_SIZE), files(2 * PAGE_SIZE, 1)], [true, true, false]],
    ['an answer that is no list ends', ['Función no disponible'], [false]],
  ];
  for (const [name, pages, expected] of paging) {
    test(`paging: ${name}`, () => {
      let loaded = [];
      const more = pages.map((page, index) => {
        const next = addPage(loaded, page, index === 0);
        loaded = next.files;
        return next.more;
      });
      assert.deepEqual(more, expected);
    });
  }

  test(`the next page is due within ${NEAR_BOTTOM_PX} px of the end, and at once for a list that cannot scroll`, () => {
    const list = (below) => ({ scrollHeight: 5000, scrollTop: 5000 - 600 - below, clientHeight: 600 });
    assert.deepEqual([0, 1499, 1500, 3000].map((below) => nearBottom(list(below))), [true, true, false, false]);
    assert.equal(nearBottom({ scrollHeight: 900, scrollTop: 0, clientHeight: 900 }), true);
  });

  test(`a search typed in three keystrokes within ${SEARCH_DELAY_MS} ms is applied once, with the last text`, async () => {
    const clock = handClock();
    const applied = [];
    const apply = debounced((text) => applied.push([clock.now(), text]), SEARCH_DELAY_MS, clock);
    for (const [at, text] of [[0, 'p'], [90, 'pl'], [200, 'pla']]) {
      await clock.advanceTo(at);
      apply(text);
    }
    await clock.advanceTo(200 + SEARCH_DELAY_MS - 1);
    assert.deepEqual(applied, []);
    await clock.advanceTo(1000);
    assert.deepEqual(applied, [[200 + SEARCH_DELAY_MS, 'pla']]);
    apply('x');
    apply.cancel();
    await clock.advanceTo(2000);
    assert.equal(applied.length, 1);
  });

  test('the stored view and explanation card', () => {
    const storage = (values) => ({ getItem: (key) => values[key] ?? null });
    assert.deepEqual(
      [storage({}), storage({ 'vault-view': 'list' }), storage({ 'vault-view': 'mosaic' }), undefined].map(storedView),
      ['grid', 'list', 'grid', 'grid'],
    );
    assert.deepEqual([storage({}), storage({ 'vault-intro-hidden': '1' }), storage({ 'vault-intro-hidden': 'true' })].map(introHidden), [false, true, false]);
  });
});

describe('the album tree', () => {
  const albums = [
    { id: 'A', name: 'A', parent_id: '' },
    { id: 'B', name: 'B', parent_id: 'A' },
    { id: 'C', name: 'C', parent_id: 'B' },
    { id: 'O', name: 'Huérfano', parent_id: 'gone' },
  ];
  test('children under their parents, orphans at the top', () => {
    assert.deepEqual(flattenTree(albumTree(albums)).map((e) => `${e.album.id}${e.depth}`), ['A0', 'B1', 'C2', 'O0']);
  });
  test('a stored cycle is shown once, from the top', () => {
    const loop = [{ id: 'X', parent_id: 'Y' }, { id: 'Y', parent_id: 'X' }];
    assert.deepEqual(flattenTree(albumTree(loop)).map((e) => `${e.album.id}${e.depth}`), ['X0', 'Y1']);
    assert.equal(isBelow(loop, 'X', 'Y'), true);
  });
  test('an album cannot go into its own branch', () => {
    assert.equal(isBelow(albums, 'A', 'C'), true);
    assert.equal(isBelow(albums, 'C', 'A'), false);
  });
  test('an album nests into any own album but itself, its branch or a followed album', () => {
    const all = [...albums, { id: 'F', name: 'Ajeno', parent_id: '', live_kind: 'foreign' }];
    const byId = (id) => all.find((album) => album.id === id);
    // Each row: the album moved, the album it is dropped on, whether it goes in.
    const rows = [['C', 'A', true], ['O', 'B', true], ['A', 'A', false], ['A', 'C', false], ['O', 'F', false], ['F', 'A', true]];
    assert.deepEqual(rows.map(([moving, target]) => canNest(all, byId(moving), byId(target))), rows.map((row) => row[2]));
  });
});

describe('putting files into albums and fetching them', () => {
  test('an own album takes each file in turn; a followed one gets one proposal of them all and nothing added', () => {
    assert.deepEqual(albumPuts({ id: 'A', name: 'Viaje' }, ['x', 'y']), [
      { name: 'add_file_to_album', args: { cid: 'x', albumId: 'A' } },
      { name: 'add_file_to_album', args: { cid: 'y', albumId: 'A' } },
    ]);
    assert.deepEqual(albumPuts({ id: 'F', name: 'Ajeno', live_kind: 'foreign' }, ['x', 'y']), [
      { name: 'propose_album_addition', args: { albumId: 'F', cids: ['x', 'y'] } },
    ]);
  });
  test('downloading an album asks one batch fetch per loaded file, with its author', () => {
    assert.deepEqual(albumFetches([{ cid: 'x', sender_peer_id: '12D3KooWBeto' }, { cid: 'y' }]), [
      { cid: 'x', groupId: '', author: '12D3KooWBeto', origin: 'batch' },
      { cid: 'y', groupId: '', author: '', origin: 'batch' },
    ]);
  });
  test('the upload dialog asks for the photo and video kinds under "Archivos"', () => {
    assert.deepEqual(UPLOAD_DIALOG, {
      multiple: true,
      title: 'Subir al baúl',
      filters: [{ name: 'Archivos', extensions: ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'mp4', 'm4v', 'webm', 'mov', 'avi', 'mkv', 'flv', 'wmv', '3gp', 'ogv'] }],
    });
    assert.equal(UPLOAD_ACCEPT.split(',').length, 16);
    assert.ok(UPLOAD_ACCEPT.startsWith('.jpg,.jpeg,'));
  });
});

describe('the selection box', () => {
  const tile = (id, left, top) => ({ id, rect: { left, top, right: left + 100, bottom: top + 100 } });
  const tiles = [tile('a', 0, 0), tile('b', 110, 0), tile('c', 0, 110), tile('d', 110, 110)];
  // Each row: the selection at the start, the box's corners (either way round), the selection.
  const rows = [
    ['a box over two tiles', [], [{ x: 50, y: 50 }, { x: 150, y: 60 }], ['a', 'b']],
    ['drawn upwards and leftwards', [], [{ x: 150, y: 150 }, { x: 105, y: 105 }], ['d']],
    ['only touching an edge counts', [], [{ x: 100, y: 100 }, { x: 105, y: 105 }], ['a']],
    ['in the gap between tiles, nothing', [], [{ x: 101, y: 101 }, { x: 109, y: 109 }], []],
    ['added to what was selected', ['c'], [{ x: 150, y: 10 }, { x: 160, y: 20 }], ['b', 'c']],
  ];
  for (const [name, start, [from, to], expected] of rows) {
    test(name, () => assert.deepEqual([...boxSelection(new Set(start), tiles, boxBetween(from, to))].sort(), expected));
  }
  test('the list scrolls while the pointer is near its top or bottom edge', () => {
    const list = { top: 100, bottom: 700 };
    assert.deepEqual([101, 139, 140, 400, 660, 661, 699].map((y) => Math.sign(edgeScroll(y, list))), [-1, -1, 0, 0, 0, 1, 1]);
  });
});

describe('a followed album synced from the vault', () => {
  // Each row: the answer of sync_live_album, the album's version, what the vault does.
  const rows = [
    [{ retired: true }, 3, 'retired'],
    [{ pointer: { ver: 4 } }, 3, 'reload'],
    [{ pointer: { ver: 3 } }, 3, 'same'],
    [{ pointer: { ver: 1 } }, undefined, 'reload'],
    [null, 3, 'same'],
  ];
  for (const [synced, version, outcome] of rows) {
    test(`${JSON.stringify(synced)} over version ${version}: ${outcome}`, () => assert.equal(syncOutcome(synced, { live_ver: version }), outcome));
  }
});

describe('going back from an album', () => {
  const familia = groupPlace({ group_id: 'g1', group_name: 'Familia' });
  // Each row: where the album was opened from, the button's words, where it leads.
  const rows = [
    [{ type: 'recent' }, 'Volver a Recientes'],
    [{ type: 'kind', kind: 'image' }, 'Volver a Fotos'],
    [{ type: 'kind', kind: 'video' }, 'Volver a Vídeos'],
    [familia, 'Volver a Familia'],
    [{ type: 'albums' }, 'Volver a Álbumes'],
  ];
  for (const [origin, label] of rows) {
    test(`opened from ${origin.type}${origin.kind ? ` ${origin.kind}` : ''}: "${label}"`, () => {
      const album = albumPlace('A', origin);
      assert.equal(backLabel(album), label);
      assert.deepEqual(album.from, origin);
      // An album opened from inside another goes back to where the first was opened from.
      assert.equal(backLabel(albumPlace('B', album)), label);
      assert.deepEqual(albumPlace('B', album).from, origin);
    });
  }
  test('outside an album the button leaves the vault', () => {
    for (const place of [{ type: 'recent' }, familia, { type: 'albums' }]) assert.equal(backLabel(place), 'Salir del baúl');
  });
});

describe('sentences', () => {
  test('a captured album', () => {
    assert.equal(capturedNotice('Playa'), 'Captura guardada: «Playa» es ahora tuya (dejas de seguir al autor)');
  });
  test('uploads in the singular and the plural', () => {
    assert.equal(uploadedNotice(1, 'Recientes'), '1 archivo subido a Recientes · replicando en la red…');
    assert.equal(uploadedNotice(2, 'Viaje'), '2 archivos subidos a Viaje · replicando en la red…');
    // With no storage node known the files are not on their way anywhere: the notice says so.
    assert.equal(uploadedNotice(1, 'Recientes', false), '1 archivo subido a Recientes · solo en este equipo hasta que haya un nodo de respaldo');
    assert.equal(uploadingNotice(1), 'Subiendo 1 archivo…');
  });
  test('a followed album its author closed, an album download, a failed upload', () => {
    assert.equal(followedRetiredNotice('Faro'), '«Faro» fue cerrado por su autor — copia retirada (tus archivos quedan en Recientes)');
    assert.deepEqual([0, 1, 3].map(downloadNotice), ['Descargando 0 archivos…', 'Descargando 1 archivo…', 'Descargando 3 archivos…']);
    assert.equal(uploadFailure('No se pudo guardar la subida: el disco de la carpeta de datos está lleno'), 'Error al subir: No se pudo guardar la subida: el disco de la carpeta de datos está lleno');
  });
  test('drag labels for own and followed albums', () => {
    assert.equal(dropLabel(2, { name: 'Viaje' }), 'Suelta para añadir 2 a «Viaje»');
    assert.equal(dropLabel(2, { name: 'Ajeno', live_kind: 'foreign' }), 'Proponer 2 a «Ajeno»');
    assert.equal(nestLabel({ name: 'a' }, { name: 'b' }), 'Suelta para meter «a» dentro de «b»');
    assert.equal(nestLabel({ name: 'a' }, { name: 'b', live_kind: 'foreign' }), '«b» sigue a su autor — no se anida');
  });
});

describe('media events on the tiles and covers', () => {
  test('media-ready marks only the file of that id, and leaves the list alone when nothing changes', () => {
    const files = [{ cid: 'a' }, { cid: 'b', media_on_disk: true }];
    const marked = markOnDisk(files, 'a');
    assert.deepEqual(marked, [{ cid: 'a', media_on_disk: true }, { cid: 'b', media_on_disk: true }]);
    assert.equal(markOnDisk(marked, 'a'), marked);
    assert.equal(markOnDisk(files, 'zz'), files);
    assert.equal(markOnDisk(files, undefined), files);
  });

  // A tile whose picture failed to load is asked again once its file or its thumbnail object
  // arrives: the address changes with either.
  test("a file tile's picture follows its file and its thumbnail object as they arrive", () => {
    const base = 'http://127.0.0.1:9/k';
    const cases = [
      [{ cid: 'f' }, {}, `${base}/thumb/f`],
      [{ cid: 'f' }, { bust: 1, onDisk: true }, `${base}/thumb/f?v=1`],
      [{ cid: 'f', thumb_cid: 't' }, {}, `${base}/media/t`],
      [{ cid: 'f', thumb_cid: 't' }, { thumbBust: 1 }, `${base}/media/t?v=1`],
      [{ cid: 'f', thumb_cid: 't' }, { bust: 1, onDisk: true }, `${base}/thumb/f?v=1`],
      [{ cid: 'f', thumb_cid: 't', thumb_data_b64: 'QUJD' }, { bust: 1, onDisk: true }, 'data:image/jpeg;base64,QUJD'],
    ];
    for (const [file, known, address] of cases) assert.equal(fileFace(file, base, known).picture, address, JSON.stringify([file, known]));
  });

  // A file the Baúl took that is no photo, video or sound shows a placeholder, not a picture that
  // cannot load and asks the file again and again.
  test("a document's tile shows the placeholder, a photo's and a sound's their picture", () => {
    const base = 'http://127.0.0.1:9/k';
    const cases = [
      ['application/octet-stream', '', '📄'],
      ['text/plain', '', '📄'],
      ['IMAGE/JPEG', `${base}/thumb/f`, ''],
      ['audio/ogg', `${base}/thumb/f`, ''],
      ['', `${base}/thumb/f`, ''],
    ];
    for (const [mime, picture, placeholder] of cases) {
      const face = fileFace({ cid: 'f', mime_type: mime, media_on_disk: true }, base);
      assert.deepEqual([face.picture, face.placeholder], [picture, placeholder], mime);
    }
  });

  // What a clean-up freed, or what never came, is listed still, and the Baúl says it is not here.
  test('the vault says which of its files this device holds', () => {
    const summary = { total_files: 3, total_bytes: 4.7 * 1024 * 1024, image_count: 2, video_count: 1 };
    const cases = [
      [{ ...summary, here_files: 3 }, '3 archivos · 4,7 MB · 2 fotos · 1 vídeo'],
      [{ ...summary, here_files: 1 }, '3 archivos · 4,7 MB · 2 fotos · 1 vídeo · 1 en este equipo'],
      [{ ...summary, here_files: 0 }, '3 archivos · 4,7 MB · 2 fotos · 1 vídeo · ninguno en este equipo'],
      [summary, '3 archivos · 4,7 MB · 2 fotos · 1 vídeo'],
    ];
    for (const [answer, text] of cases) assert.equal(vaultSummaryText(answer), text, JSON.stringify(answer));
    const photo = { cid: 'f', filename: 'ana-sola.jpg', size: 328 * 1024 };
    assert.equal(fileFace({ ...photo, media_on_disk: true }, '').detail, '328 KB');
    assert.equal(fileFace({ ...photo, media_on_disk: false }, '').detail, '328 KB · no está en este equipo');
    assert.equal(fileFace({ ...photo, media_on_disk: false }, '', { onDisk: true }).detail, '328 KB', 'arrived since the list was read');
  });

  test('media-ready refreshes the covers whose cover is that id, from their own copy under a new address', () => {
    const base = 'http://127.0.0.1:9/k';
    const albums = [
      { id: 'A', cover_cid: 'c1', cover_thumb_cid: 't1' },
      { id: 'B', cover_cid: 'c2' },
      { id: 'C', cover_cid: 'c3', cover_thumb_b64: 'QUJD' },
      { id: 'D' },
    ];
    assert.deepEqual(['c1', 'c3', 'zz', undefined].map((id) => isCover(albums, id)), [true, true, false, false]);
    const before = albums.map((album) => coverAddress(album, base, new Set()));
    assert.deepEqual(before, [`${base}/media/t1`, `${base}/thumb/c2`, 'data:image/jpeg;base64,QUJD', '']);
    const after = albums.map((album) => coverAddress(album, base, new Set(['c1', 'c2', 'c3'])));
    assert.deepEqual(after, [`${base}/thumb/c1?v=1`, `${base}/thumb/c2?v=1`, 'data:image/jpeg;base64,QUJD', '']);
  });
});

describe("the vault's changes from another device", () => {
  test(`an "account-changed" naming the vault reloads it ${VAULT_CHANGE_DELAY_MS} ms later, a burst once; others do nothing`, async () => {
    const clock = handClock();
    const reloads = [];
    const follower = followVaultChanges(() => reloads.push(clock.now()), clock);
    follower.changed(['groups', 'read']);
    follower.changed(null);
    await clock.advanceTo(1000);
    assert.deepEqual(reloads, []);
    follower.changed(['profile', 'vault']);
    await clock.advanceTo(1000 + VAULT_CHANGE_DELAY_MS - 1);
    assert.deepEqual(reloads, []);
    follower.changed(['vault']);
    await clock.advanceTo(3000);
    assert.deepEqual(reloads, [1000 + VAULT_CHANGE_DELAY_MS]);
    follower.changed(['vault']);
    follower.stop();
    await clock.advanceTo(5000);
    assert.equal(reloads.length, 1);
  });
});

describe('backup tray', () => {
  const item = (cid, status, fields = {}) => ({ cid, filename: `${cid}.mp4`, mime: 'video/mp4', size: 0, group_id: 'g', group_name: '', replicas: 0, status, ...fields });

  // The node lists copying first, then pending, then done, then absent; the tray shows done
  // before pending.
  test('groups in the order copying, done, pending, absent, each in the queue order, unknown states in none', () => {
    const queue = [item('c1', 'copying'), item('p1', 'pending'), item('p2', 'pending'), item('d1', 'done', { replicas: 3 }), item('a1', 'absent'), item('x', 'lost')];
    assert.deepEqual(
      trayGroups(queue).map((group) => [group.title, group.note, group.items.map((entry) => entry.cid)]),
      [
        ['Copiándose ahora', undefined, ['c1']],
        ['Con copia', undefined, ['d1']],
        ['Pendiente', undefined, ['p1', 'p2']],
        ['Sin copia', 'Si queda otra copia, la tiene alguien que la recibió.', ['a1']],
      ],
    );
    assert.deepEqual(trayGroups([]), []);
    assert.deepEqual(queueItems('Función no disponible'), []);
    assert.deepEqual(queueItems([null, { status: 'done' }, item('a', 'done')]).map((entry) => entry.cid), ['a']);
  });

  test('the header counts what still waits and what is nowhere to back up from; only done pieces read as safe', () => {
    const cases = [
      [[], 'Todo a salvo'],
      [[item('d', 'done', { replicas: 2 })], 'Todo a salvo'],
      [[item('c', 'copying')], '1 pieza pendiente de respaldo'],
      [[item('c', 'copying'), item('p', 'pending'), item('d', 'done')], '2 piezas pendientes de respaldo'],
      [[item('a', 'absent')], '1 pieza sin copia aquí ni en ningún nodo'],
      [[item('p', 'pending'), item('a1', 'absent'), item('a2', 'absent'), item('d', 'done')],
        '1 pieza pendiente de respaldo · 2 piezas sin copia aquí ni en ningún nodo'],
    ];
    for (const [queue, header] of cases) assert.equal(trayHeader(queue), header);
  });

  test("an item's state, pips, icon and detail", () => {
    assert.equal(pendingText(item('p', 'pending')), 'esperando un nodo');
    assert.equal(pendingText(item('p', 'pending', { replicas: 2 })), '2/3 · asegurando');
    assert.deepEqual([0, 1, 3, 5, -1].map((replicas) => litPips({ replicas })), [0, 1, 3, 3, 0]);
    assert.deepEqual(['video/mp4', 'image/jpeg', 'audio/ogg', 'application/pdf', undefined].map(kindIcon), ['🎬', '🖼️', '🎵', '📄', '📄']);
    assert.equal(itemDetail(item('a', 'done', { size: 4.5 * 1024 * 1024, group_name: 'Amigos' })), '4,5 MB · Amigos');
    assert.equal(itemDetail(item('a', 'done', { size: 2048 })), '2,0 KB');
    assert.equal(itemDetail(item('a', 'pending', { size: 2048, group_name: 'Amigos' })), '2,0 KB · Amigos · esperando un nodo');
    assert.equal(itemDetail(item('a', 'absent', { size: 2048, group_name: 'Amigos' })),
      '2,0 KB · Amigos · no está en este equipo ni en ningún nodo de respaldo');
  });
});

describe('what the page keeps across openings of the vault', () => {
  // A program whose answers the test releases by hand, recording every call.
  function program() {
    const calls = [];
    const waiting = [];
    return {
      calls,
      invoke(name) {
        calls.push(name);
        return new Promise((resolve, reject) => waiting.push({ name, resolve, reject }));
      },
      answer(name, value) {
        const index = waiting.findIndex((call) => call.name === name);
        waiting.splice(index, 1)[0].resolve(value);
      },
      fail(name, text) {
        const index = waiting.findIndex((call) => call.name === name);
        waiting.splice(index, 1)[0].reject(text);
      },
    };
  }
  const verifications = (calls) => calls.filter((name) => name === 'verify_vault_backup').length;

  test('the backup is verified at most every ten minutes, a failed check counting as asked', async () => {
    const clock = handClock();
    const node = program();
    const state = createVaultPageState({ invoke: node.invoke, now: clock.now });
    const openings = [0, 60_000, VERIFY_EVERY_MS - 1, VERIFY_EVERY_MS, VERIFY_EVERY_MS + 1000, 2 * VERIFY_EVERY_MS + 5];
    const asked = [];
    for (const at of openings) {
      await clock.advanceTo(at);
      const pending = state.verifyBackup();
      if (verifications(node.calls) > asked.length) {
        if (asked.length === 1) node.fail('verify_vault_backup', 'Sin nodos');
        else node.answer('verify_vault_backup', { total_files: at });
      }
      if (await pending) asked.push(at);
    }
    assert.deepEqual(asked, [0, VERIFY_EVERY_MS, 2 * VERIFY_EVERY_MS + 5]);
  });

  test("the verification's answer replaces the summary; a reopened vault sees the last one at once", async () => {
    const node = program();
    const state = createVaultPageState({ invoke: node.invoke, now: () => 0 });
    const shown = [];
    const stop = state.watch((summary) => shown.push(summary?.backed_up ?? null));
    // The plain summary is asked first and answers after the verification: it is older and dropped.
    const plain = state.refreshSummary();
    const verifying = state.verifyBackup();
    node.answer('verify_vault_backup', { total_files: 3, backed_up: 3 });
    await verifying;
    node.answer('get_vault_summary', { total_files: 3, backed_up: 1 });
    await plain;
    assert.deepEqual(shown, [null, 3]);
    stop();
    // A later plain summary is newer than the verification and is shown.
    const later = [];
    state.watch((summary) => later.push(summary?.backed_up ?? null));
    const next = state.refreshSummary();
    node.answer('get_vault_summary', { total_files: 4, backed_up: 2 });
    await next;
    assert.deepEqual(later, [3, 2]);
  });

  test('the own media is brought into the vault once per page', async () => {
    const node = program();
    const state = createVaultPageState({ invoke: node.invoke, now: () => 0 });
    const first = state.syncOwnMedia();
    node.answer('sync_own_media_to_vault', 2);
    assert.equal(await first, true);
    assert.equal(await state.syncOwnMedia(), false);
    assert.deepEqual(node.calls, ['sync_own_media_to_vault']);
  });
});
