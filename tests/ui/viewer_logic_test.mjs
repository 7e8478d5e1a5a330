// The media viewer's rules under Node's own test runner: items from every list, the choice of
// HLS or file, what of a download is present and where a seek lands, the neighbours fetched
// ahead, resume positions and stills, the stall watch, gestures and the actions' notices.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  chunkPresent,
  createResumeStore,
  createStallWatch,
  dampedZoom,
  diskNotice,
  dragOutcome,
  frameStillValid,
  frameWanted,
  hlsConfig,
  indexOfItem,
  isDoubleTap,
  neighbourCalls,
  pickGroups,
  presentRanges,
  retractBatchNotice,
  retractNotice,
  seekByteOffset,
  shareNotice,
  startPosition,
  usesHls,
  vaultNotice,
  viewerItem,
  waitingLabel,
  worthKeeping,
} from '../../ui/src/lib/viewer_logic.js';

function memoryStorage() {
  const held = new Map();
  return { getItem: (key) => (held.has(key) ? held.get(key) : null), setItem: (key, value) => held.set(key, String(value)) };
}

describe('items', () => {
  test('messages, vault entries and plain items read alike', () => {
    const fromMessage = viewerItem({ media_cid: 'a', media_type: 'image/png', media_filename: 'a.png', id: 'm1' });
    const fromVault = viewerItem({ cid: 'b', mime_type: 'video/mp4', filename: 'b.mp4' });
    const plain = viewerItem({ cid: 'c', type: 'image/jpeg', name: 'c.jpg' });
    assert.deepEqual([fromMessage.media_cid, fromMessage.media_type, fromMessage.id], ['a', 'image/png', 'm1']);
    assert.deepEqual([fromVault.media_cid, fromVault.media_type, fromVault.media_filename], ['b', 'video/mp4', 'b.mp4']);
    assert.deepEqual([plain.media_cid, plain.media_type, plain.media_filename], ['c', 'image/jpeg', 'c.jpg']);
  });

  test('the chosen item is found by identity, else by media id', () => {
    const list = [{ media_cid: 'a' }, { media_cid: 'b' }, { media_cid: 'b' }];
    assert.equal(indexOfItem(list, list[2]), 2);
    assert.equal(indexOfItem(list, { media_cid: 'b' }), 1);
    assert.equal(indexOfItem(list, { media_cid: 'z' }), 0);
  });
});

describe('playback', () => {
  test('HLS only for a manifest not on disk that has not failed', () => {
    const video = { hls_manifest: '#EXTM3U' };
    assert.equal(usesHls(video), true);
    assert.equal(usesHls(video, { onDisk: true }), false);
    assert.equal(usesHls(video, { hlsFailed: true }), false, 'after a refused codec the file plays until the viewer reopens');
    assert.equal(usesHls({}), false);
  });

  test('the HLS settings wait long and retry 30 times, resuming where asked', () => {
    const config = hlsConfig(12);
    assert.equal(config.startPosition, 12);
    assert.equal(hlsConfig(0).startPosition, undefined);
    assert.deepEqual([config.maxBufferLength, config.maxMaxBufferLength, config.maxBufferSize], [60, 120, 120000000]);
    for (const policy of ['fragLoadPolicy', 'keyLoadPolicy', 'certLoadPolicy', 'playlistLoadPolicy']) {
      assert.equal(config[policy].default.maxTimeToFirstByteMs, 120000);
      assert.deepEqual(config[policy].default.errorRetry, { maxNumRetry: 30, retryDelayMs: 2000, maxRetryDelayMs: 10000 });
    }
  });
});

describe('downloads and seeking', () => {
  test('chunk flags are read most significant bit first', () => {
    assert.deepEqual([0, 1, 2, 7, 8, 9].map((i) => chunkPresent('a040', i)), [true, false, true, false, false, true]);
  });

  test('present chunks become merged parts of the timeline', () => {
    const record = { total_size: 10, chunkSize: 2, bitmapHex: 'd8' }; // chunks 0, 1, 3, 4
    assert.deepEqual(presentRanges(record), [[0, 0.4], [0.6, 1]]);
    assert.deepEqual(presentRanges(null, { local: true }), [[0, 1]]);
    assert.deepEqual(presentRanges(null), []);
  });

  test('the waiting label says whether the next seconds are here', () => {
    const ranges = [[0, 0.5]];
    assert.equal(waitingLabel(ranges, 10, 100), 'Cargando…');
    assert.equal(waitingLabel(ranges, 49, 100), 'Descargando de la red…', 'the next 2 s are not all here');
    assert.equal(waitingLabel(ranges, 60, 100), 'Descargando de la red…');
  });

  test('a seek to the middle of a 100 MB download lands on byte 50,000,000', () => {
    assert.equal(seekByteOffset(300, 600, { total_size: 100_000_000 }, {}), 50_000_000);
    assert.equal(seekByteOffset(300, 600, { total_size: 0 }, { media_size: 1000 }), 500);
    assert.equal(seekByteOffset(300, 600, null, { media_size: 1000 }), null, 'no download under way: nothing to move');
    assert.equal(seekByteOffset(300, 600, {}, {}), null);
  });
});

describe('neighbours', () => {
  const author = 'peer';
  test('images and streamable videos are fetched ahead; plain videos not on a phone', () => {
    assert.deepEqual(neighbourCalls({ media_cid: 'i', media_type: 'image/jpeg', sender_peer_id: author }, { fetchAhead: true }), [
      { command: 'prefetch_media', cid: 'i', author },
    ]);
    assert.deepEqual(neighbourCalls({ media_cid: 'v', media_type: 'video/mp4', hls_manifest: 'x' }, { fetchAhead: true })[0].command, 'prefetch_video_start');
    assert.deepEqual(neighbourCalls({ media_cid: 'v', media_type: 'video/mp4' }, { fetchAhead: true, phone: true }), []);
    assert.deepEqual(neighbourCalls({ media_cid: 'v', media_type: 'video/mp4' }, { fetchAhead: true, phone: false })[0].command, 'prefetch_media');
    assert.deepEqual(neighbourCalls({ media_cid: 'i', media_type: 'image/jpeg' }, { fetchAhead: false }), [], 'a metered phone waits for a gesture');
  });
});

describe('resume positions', () => {
  test('only a position 3 s in and more than 3 s before the end is kept', () => {
    assert.equal(worthKeeping(2, 600), false, 'closed at 2 s');
    assert.equal(worthKeeping(59, 60), false, 'closed at 59 s of 60 s');
    assert.equal(worthKeeping(30, 60), true);
  });

  test('saving past 1000 positions drops the oldest; an unworthy one forgets', () => {
    const storage = memoryStorage();
    const store = createResumeStore(storage);
    for (let i = 0; i < 1000; i += 1) store.save(`v${i}`, 10, 100, i);
    store.save('newest', 10, 100, 5000);
    assert.equal(store.get('v0'), null);
    assert.deepEqual(store.get('v1'), { t: 10, d: 100, at: 1 });
    assert.equal(Object.keys(JSON.parse(storage.getItem('video-resume'))).length, 1000);
    store.save('newest', 1, 100, 5001);
    assert.equal(store.get('newest'), null);
  });

  test('the start is the first position worth keeping, never within 1 s of the end', () => {
    assert.equal(startPosition([0, 42], 100), 42);
    assert.equal(startPosition([20, 42], 100), 20, 'the live position after a switch comes first');
    assert.equal(startPosition([1, undefined], 100), 0);
    assert.equal(startPosition([99.5], 100), 0);
  });

  test('stills: one per position, kept only beside their saved position', () => {
    assert.equal(frameWanted(null, 10), true);
    assert.equal(frameWanted({ t: 10 }, 11), false);
    assert.equal(frameWanted({ t: 10 }, 12), true);
    assert.equal(frameStillValid({ t: 10 }, { t: 12 }), true);
    assert.equal(frameStillValid({ t: 10 }, { t: 13 }), false);
    assert.equal(frameStillValid({ t: 10 }, null), false);
  });
});

describe('stalls', () => {
  test('the loader is revived after 30 s stalled with 30 s of an idle loader', () => {
    const watch = createStallWatch();
    const stalled = { ended: false, readyState: 2 };
    assert.equal(watch.check(stalled, 0, 0), null);
    assert.equal(watch.check(stalled, 25000, 30000), null, 'the loader was busy 5 s ago');
    assert.deepEqual(watch.check(stalled, 25000, 55000), { revive: true, seconds: 55 });
    assert.equal(watch.check({ ended: false, readyState: 4 }, 0, 60000), null);
    assert.equal(watch.stalled(), false);
  });
});

describe('gestures', () => {
  test('zoom past the limits is damped to a fifth', () => {
    assert.equal(dampedZoom(3), 3);
    assert.equal(dampedZoom(10), 6);
    assert.equal(dampedZoom(0.5), 0.9);
  });

  test('a double tap is two taps within 280 ms and 40 px', () => {
    assert.equal(isDoubleTap({ x: 0, y: 0, at: 0 }, { x: 30, y: 0, at: 280 }), true);
    assert.equal(isDoubleTap({ x: 0, y: 0, at: 0 }, { x: 50, y: 0, at: 100 }), false);
    assert.equal(isDoubleTap({ x: 0, y: 0, at: 0 }, { x: 0, y: 0, at: 300 }), false);
    assert.equal(isDoubleTap(null, { x: 0, y: 0, at: 0 }), false);
  });

  test('drags move past a quarter of the width or when flicked, and close downwards', () => {
    const size = { width: 1000, height: 800 };
    assert.equal(dragOutcome({ dx: -300, dy: 0, ms: 1000, ...size }), 'next');
    assert.equal(dragOutcome({ dx: 200, dy: 0, ms: 1000, ...size }), null);
    assert.equal(dragOutcome({ dx: 30, dy: 0, ms: 50, ...size }), 'prev', 'flicked');
    assert.equal(dragOutcome({ dx: 0, dy: 130, ms: 1000, ...size }), 'close');
    assert.equal(dragOutcome({ dx: 0, dy: 50, ms: 50, ...size }), 'close', 'flicked down');
    assert.equal(dragOutcome({ dx: 0, dy: 50, ms: 1000, ...size }), null);
  });
});

describe('notices and the group picker', () => {
  test('each action reads as the user expects', () => {
    assert.equal(shareNotice(1, 1, 1), 'Enviado a 1 grupo');
    assert.equal(shareNotice(3, 3, 2), 'Enviados a 2 grupos');
    assert.equal(shareNotice(2, 3, 2), 'Enviados 2 de 3 — algún archivo falló');
    assert.equal(vaultNotice(1, 1), 'Guardado en Almacenamiento');
    assert.equal(vaultNotice(0, 1, 'sin espacio'), 'Error al guardar: sin espacio');
    assert.equal(vaultNotice(2, 3), 'Guardados 2 de 3');
    assert.equal(diskNotice(1, 1), 'Guardado en disco');
    assert.equal(diskNotice(2, 2), 'Guardados en disco');
    assert.equal(retractNotice(1), 'Retirado de la red (1 mensaje) — la red dejará de servirlo');
    assert.equal(retractNotice(3), 'Retirado de la red (3 mensajes) — la red dejará de servirlo');
    assert.equal(retractBatchNotice(2, 2), 'Retiradas 2 de la red');
    assert.equal(retractBatchNotice(1, 2), 'Retiradas 1 de 2 — sólo lo que subiste se puede retirar');
  });

  test('the search ignores case and accents', () => {
    const groups = [{ name: 'Canción' }, { name: 'FOTOS' }, { name: 'otro' }];
    assert.deepEqual(pickGroups(groups, 'cancion').map((g) => g.name), ['Canción']);
    assert.deepEqual(pickGroups(groups, 'fót').map((g) => g.name), ['FOTOS']);
    assert.equal(pickGroups(groups, '').length, 3);
  });
});
