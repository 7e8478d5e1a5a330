// The media logic of the page, run by Node's own test runner on a hand-driven clock: the prefetch
// queue's lanes (order, caps, hold times, dropping), what an item asks for, the per-media
// registry, the fetch retries, the tile signs and the group screen's panels.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { answerReleases, createPrefetchQueue, prefetchPlan } from '../../ui/src/lib/prefetch_queue.js';
import { createMediaRegistry, fillThumbs, isPlayable, mediaIdsOf } from '../../ui/src/lib/media_registry.js';
import { createMediaFetches, mayFetchAhead } from '../../ui/src/lib/media_fetches.js';
import { availabilityChips, availabilityTip, backupBadge, formatSize, keptAwaySign, replicationLevel } from '../../ui/src/lib/media_indicators.js';
import { galleryAlbums, loadedFigures, sendBatch, vaultSaveNotice } from '../../ui/src/lib/group_panels.js';

// A clock moved by hand: timers fire in time order as it advances.
function handClock() {
  let now = 0;
  let nextId = 1;
  const due = new Map();
  return {
    setTimeout(fn, ms) {
      const id = nextId++;
      due.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout: (id) => due.delete(id),
    now: () => now,
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const next = [...due.entries()].filter(([, timer]) => timer.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!next) break;
        due.delete(next[0]);
        now = next[1].at;
        next[1].fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A program whose answers the test gives by hand, call by call.
function handProgram() {
  const calls = [];
  return {
    calls,
    call(command, args) {
      return new Promise((resolve, reject) => calls.push({ command, cid: args.cid, args, resolve, reject }));
    },
    sent: (command) => calls.filter((call) => call.command === command).map((call) => call.cid),
    answer(cid, value) {
      calls.find((call) => call.cid === cid).resolve(value);
      return settle();
    },
  };
}

const image = (n) => ({ thumb: null, media: { command: 'prefetch_media', cid: `m${n}`, author: 'a', video: false } });

function queueOnHand(options = {}) {
  const clock = handClock();
  const program = handProgram();
  const queue = createPrefetchQueue({ call: program.call, timers: clock, ...options });
  return { clock, program, queue };
}

describe('prefetch queue: main lane', () => {
  test('items go out in one burst 60 ms after the last one, in the order they came, at most 3 at once', async () => {
    const { clock, program, queue } = queueOnHand();
    for (const n of [1, 2, 3, 4, 5]) {
      queue.add(`i${n}`, image(n));
      await clock.advance(40);
    }
    assert.deepEqual(program.sent('prefetch_media'), [], 'still within 60 ms of the last addition');
    await clock.advance(60);
    assert.deepEqual(program.sent('prefetch_media'), ['m1', 'm2', 'm3']);
    assert.deepEqual(queue.inFlight(), { main: 3, ahead: 0 });
    assert.deepEqual(queue.queued(), ['m4', 'm5']);
  });

  test('a steady stream of additions is sent no later than 600 ms after the first', async () => {
    const { clock, program, queue } = queueOnHand();
    for (let n = 0; n < 20; n += 1) {
      queue.add(`i${n}`, image(n));
      await clock.advance(50);
      if (program.calls.length > 0) {
        assert.equal(clock.now(), 600);
        return;
      }
    }
    assert.fail('nothing was sent while items kept coming');
  });

  test('which answers free the slot at once and which hold it until the object settles or 25 s pass', async () => {
    for (const answer of ['disabled', 'on_disk', 'parked', 'deferred', 'skipped', 'announced']) assert.equal(answerReleases(answer), true, answer);
    assert.equal(answerReleases('requested'), false);

    const { clock, program, queue } = queueOnHand();
    for (const n of [1, 2, 3, 4, 5, 6]) queue.add(`i${n}`, image(n));
    await clock.advance(60);
    await program.answer('m1', 'skipped');
    assert.deepEqual(program.sent('prefetch_media'), ['m1', 'm2', 'm3', 'm4'], 'a skipped call frees its slot at once');
    await program.answer('m2', 'requested');
    assert.equal(program.calls.length, 4, 'a requested call keeps its slot');
    queue.release('m2');
    await settle();
    assert.deepEqual(program.sent('prefetch_media').at(-1), 'm5', '"media-ready" frees it');
    await clock.advance(24999);
    assert.equal(program.calls.length, 5);
    await clock.advance(1);
    assert.deepEqual(program.sent('prefetch_media').at(-1), 'm6', 'a call that never answers frees its slot after 25 s');
  });

  test('a failed call frees its slot', async () => {
    const { clock, program, queue } = queueOnHand();
    for (const n of [1, 2, 3, 4]) queue.add(`i${n}`, image(n));
    await clock.advance(60);
    program.calls[0].reject('sin conexión');
    await settle();
    assert.deepEqual(program.sent('prefetch_media'), ['m1', 'm2', 'm3', 'm4']);
  });

  test('an item that leaves the view loses its queued call; clearing empties the lane', async () => {
    const { clock, program, queue } = queueOnHand();
    for (const n of [1, 2, 3, 4, 5, 6]) queue.add(`i${n}`, image(n));
    queue.remove('i4');
    await clock.advance(60);
    assert.deepEqual(queue.queued(), ['m5', 'm6']);
    queue.clear();
    await program.answer('m1', 'skipped');
    assert.deepEqual(program.sent('prefetch_media'), ['m1', 'm2', 'm3']);
  });

  test('while a video is in the viewer nothing new is sent; it resumes after', async () => {
    const { clock, program, queue } = queueOnHand();
    queue.holdBack(true);
    queue.add('i1', image(1));
    await clock.advance(1000);
    assert.equal(program.calls.length, 0);
    queue.holdBack(false);
    await settle();
    assert.deepEqual(program.sent('prefetch_media'), ['m1']);
  });

  test('a thumbnail is asked for at once and once per id; "parked" puts its image first, never a video', async () => {
    const parked = [];
    const { clock, program, queue } = queueOnHand({ onThumbParked: (itemId, cid) => parked.push([itemId, cid]) });
    for (const n of [1, 2, 3, 4, 5]) queue.add(`i${n}`, image(n));
    const withThumb = (n, video) => ({
      thumb: { cid: `t${n}`, author: 'a' },
      media: { command: video ? 'prefetch_video_start' : 'prefetch_media', cid: `m${n}`, author: 'a', video },
    });
    queue.add('i6', withThumb(6, false));
    queue.add('i7', withThumb(7, true));
    queue.remove('i6');
    queue.add('i6', withThumb(6, false));
    assert.deepEqual(program.sent('prefetch_media'), ['t6', 't7'], 'sent without waiting for the burst, and once per id');
    await program.answer('t6', 'parked');
    await program.answer('t7', 'parked');
    assert.deepEqual(parked, [
      ['i6', 't6'],
      ['i7', 't7'],
    ]);
    assert.deepEqual(queue.queued(), ['m6', 'm1', 'm2', 'm3', 'm4', 'm5', 'm7']);
    await clock.advance(60);
    assert.deepEqual(program.sent('prefetch_media').slice(2), ['m6', 'm1', 'm2']);
  });
});

describe('prefetch queue: ahead lane', () => {
  test('nearest first, at most 4 at once, held up to 15 s, skipping entries that got their thumbnail meanwhile', async () => {
    const has = new Set();
    const { clock, program, queue } = queueOnHand({ needsThumb: (entry) => !has.has(entry.cid) });
    for (const n of [0, 1, 2, 3]) queue.addAhead(`a${n}`, { cid: `a${n}`, author: 'p' }, 0);
    for (const [n, distance] of [[4, 900], [5, 10], [6, 300], [7, 600]]) queue.addAhead(`i${n}`, { cid: `t${n}`, author: 'p' }, distance);
    assert.deepEqual(program.sent('prefetch_media'), ['a0', 'a1', 'a2', 'a3']);
    has.add('t6');
    await program.answer('a0', 'announced');
    queue.removeAhead('i7');
    await program.answer('a1', 'on_disk');
    await program.answer('a2', 'requested');
    assert.deepEqual(program.sent('prefetch_media').slice(4), ['t5', 't4'], 'nearest first; the dropped and the served are never sent');
    assert.equal(queue.inFlight().ahead, 4);
    await clock.advance(15000);
    assert.equal(queue.inFlight().ahead, 0, 'unanswered or requested calls give their slot back after 15 s');
    queue.add('i5', { thumb: { cid: 't5', author: 'p' }, media: null });
    assert.equal(program.sent('prefetch_media').filter((cid) => cid === 't5').length, 1, 'a thumbnail asked for ahead is not asked again in view');
  });
});

describe('what an item asks for', () => {
  const cases = [
    ['no media', { text: 'hola' }, true, { thumb: null, media: null }],
    ['inline thumbnail, image, allowed', { media_cid: 'm', media_type: 'image/png', thumb_cid: 't', thumb_data_b64: 'x' }, true, { thumb: null, media: 'prefetch_media' }],
    ['own thumbnail, image, allowed', { media_cid: 'm', media_type: 'image/jpeg', thumb_cid: 't' }, true, { thumb: 't', media: 'prefetch_media' }],
    ['image on a metered phone', { media_cid: 'm', media_type: 'image/jpeg', thumb_cid: 't' }, false, { thumb: 't', media: null }],
    ['streamable video', { media_cid: 'm', media_type: 'video/mp4', hls_manifest: '#EXTM3U' }, true, { thumb: null, media: 'prefetch_video_start' }],
    ['video without HLS', { media_cid: 'm', media_type: 'video/mp4' }, true, { thumb: null, media: null }],
  ];
  for (const [name, message, fetchAhead, expected] of cases) {
    test(name, () => {
      const plan = prefetchPlan({ sender_peer_id: 'p', ...message }, { fetchAhead });
      assert.deepEqual({ thumb: plan.thumb?.cid ?? null, media: plan.media?.command ?? null }, expected);
      if (plan.media) assert.deepEqual([plan.media.cid, plan.media.author], ['m', 'p']);
    });
  }
  test('an album cover needs only its thumbnail', () => {
    const plan = prefetchPlan({ media_cid: 'm', media_type: 'image/png', thumb_cid: 't' }, { fetchAhead: true, albumCover: true });
    assert.deepEqual([plan.thumb.cid, plan.media], ['t', null]);
  });
  test('the network policy: a desktop always, a phone only unmetered', () => {
    assert.equal(mayFetchAhead({ mobile: false, unmetered: false }), true);
    assert.equal(mayFetchAhead({ mobile: true, unmetered: false }), false);
    assert.equal(mayFetchAhead({ mobile: true, unmetered: true }), true);
  });
});

describe('media registry', () => {
  test('the cache-bust counter: once when a download passes 2 MiB, again when ready unless in the viewer', () => {
    const registry = createMediaRegistry();
    // The node's own keys (download_progress.cpp): the chunk map and size are kept when a later record lacks them.
    const first = { cid: 'm', bytes_received: 2_097_152, total_size: 9e6, lethe_bytes: 7, p2p_bytes: 9, bitmap_hex: 'ff', chunk_size: 1024 };
    assert.equal(registry.onProgress(first), false);
    assert.deepEqual([registry.progress('m').letheBytes, registry.progress('m').p2pBytes], [7, 9]);
    assert.equal(registry.onProgress({ cid: 'm', bytes_received: 2_097_153, total_size: 9e6 }), true);
    assert.equal(registry.bust('m'), 1);
    assert.equal(registry.onProgress({ cid: 'm', bytes_received: 5e6, total_size: 9e6 }), false);
    assert.deepEqual(registry.progress('m'), {
      bytes_received: 5e6,
      total_size: 9e6,
      source: 'p2p',
      letheBytes: 0,
      p2pBytes: 0,
      bitmapHex: 'ff',
      chunkSize: 1024,
    });
    registry.onReady('m');
    assert.equal(registry.progress('m'), null);
    assert.equal(registry.bust('m'), 2);
    registry.onReady('v', { shownInViewer: true });
    assert.equal(registry.bust('v'), 0);
  });

  // A download stopped or cut by a restart shows what its partial file holds until it runs again.
  test('download figures: live progress first, else the partial file, until the object is ready', () => {
    const registry = createMediaRegistry();
    registry.setPartials([{ cid: 'clip', bytes_received: 48e6, total_size: 189e6, disk_bytes: 50e6 }, { cid: 'old', bytes_received: 1, total_size: 2 }]);
    assert.deepEqual(registry.downloadFigures('clip'), { bytes_received: 48e6, total_size: 189e6 });
    assert.equal(registry.progress('clip'), null, 'a partial is no running download');
    registry.onProgress({ cid: 'clip', bytes_received: 60e6, total_size: 189e6 });
    assert.equal(registry.downloadFigures('clip').bytes_received, 60e6);
    registry.setPartials([{ cid: 'clip', bytes_received: 48e6, total_size: 189e6 }]);
    assert.equal(registry.downloadFigures('old'), null, 'a partial gone from the list is gone');
    registry.onReady('clip');
    assert.equal(registry.downloadFigures('clip'), null);
  });

  // After a storage clean-up nothing known of local copies holds, and a download it stopped says
  // so until it runs again or the user asks for it.
  test('a clean-up forgets the local copies and marks the downloads it stopped', () => {
    const registry = createMediaRegistry();
    registry.onReady('clip');
    registry.onStartReady('video');
    registry.setPartials([{ cid: 'old', bytes_received: 1, total_size: 2 }]);
    registry.mergeSources({ clip: { in_disk: true } });
    registry.onProgress({ cid: 'stopped', bytes_received: 48e6, total_size: 189e6 });
    registry.onProgress({ cid: 'running', bytes_received: 1e6, total_size: 9e6 });
    registry.afterCleanup(['running']);
    assert.deepEqual([registry.isReady('clip'), registry.isStartReady('video'), registry.sources('clip')], [false, false, null]);
    assert.deepEqual([registry.downloadFigures('old'), registry.downloadFigures('stopped')], [null, null]);
    assert.deepEqual([registry.isStopped('stopped'), registry.isStopped('running')], [true, false]);
    assert.equal(registry.stopCause('stopped'), null, 'the page cannot tell a clean-up from a stop: the program says');
    assert.equal(registry.downloadFigures('running').bytes_received, 1e6);
    assert.equal(registry.bust('clip'), 2, 'its address is read again');
    registry.onProgress({ cid: 'stopped', bytes_received: 49e6, total_size: 189e6 });
    assert.equal(registry.isStopped('stopped'), false);
    registry.afterCleanup([]);
    registry.unstop('running');
    assert.equal(registry.isStopped('running'), false);
  });

  // A page loaded after a restart has seen no clean-up nor any progress: the program says which
  // downloads stay stopped, and its word holds over what the page guessed.
  test('the program says which downloads stay stopped, until the user asks for them', () => {
    const registry = createMediaRegistry();
    const asked = registry.cleanups();
    registry.mergeSources({ clip: { in_disk: false, stopped: true }, photo: { in_disk: true, stopped: false } }, { asOf: asked });
    assert.deepEqual([registry.isStopped('clip'), registry.isStopped('photo')], [true, false]);
    registry.unstop('clip');
    assert.equal(registry.isStopped('clip'), false, 'opened, it comes');
    registry.onProgress({ cid: 'other', bytes_received: 1, total_size: 9 });
    registry.afterCleanup([]);
    assert.equal(registry.isStopped('other'), true);
    registry.mergeSources({ other: { in_disk: false, stopped: false } }, { asOf: asked });
    assert.equal(registry.isStopped('other'), true, 'an answer asked before the clean-up is stale');
    registry.mergeSources({ other: { in_disk: false, stopped: false }, clip: { in_disk: false, stopped: true, stop_cause: 'cleanup' } }, { asOf: registry.cleanups() });
    assert.deepEqual([registry.isStopped('other'), registry.isStopped('clip')], [false, true], 'the program fetches the one it did not stop');
    assert.equal(registry.stopCause('clip'), 'cleanup', 'and says why it keeps the other away');
  });

  // Any page hears of a clean-up made in any other: a list's "on disk" flag, loaded before it,
  // may name a file that is gone, so only the program's word since the clean-up counts.
  test('after a clean-up an object is here only when the program said so since', () => {
    const registry = createMediaRegistry();
    const flagged = { media_cid: 'kept', media_on_disk: true };
    const gone = { media_cid: 'gone', media_on_disk: true };
    assert.equal(registry.isLocal(flagged), true, 'before any clean-up the flag holds');
    assert.equal(registry.isLocal({ media_cid: 'x' }), false);
    const asked = registry.cleanups();
    registry.afterCleanup([]);
    assert.deepEqual([registry.isLocal(flagged), registry.isLocal(gone)], [false, false]);
    registry.mergeSources({ kept: { in_disk: true }, gone: { in_disk: true } }, { asOf: asked });
    assert.equal(registry.isLocal(gone), false, 'an answer asked before the clean-up is stale');
    registry.mergeSources({ kept: { in_disk: true }, gone: { in_disk: false } }, { asOf: registry.cleanups() });
    assert.deepEqual([registry.isLocal(flagged), registry.isLocal(gone)], [true, false]);
    assert.equal(isPlayable(gone, registry), false, 'nor does it play without fetching');
    registry.onReady('gone');
    assert.equal(registry.isLocal(gone), true, 'it arrived again');
    registry.afterCleanup([]);
    assert.deepEqual([registry.isLocal(flagged), registry.isLocal(gone)], [false, false], 'the next clean-up forgets both');
  });

  test('parking: "parked" parks the id and its thumbnail, another report unparks', () => {
    const registry = createMediaRegistry();
    assert.equal(registry.onAvailability({ cid: 'm', full: 'parked' }), true);
    assert.equal(registry.isParked('m') && registry.thumbUnavailable('m'), true);
    assert.equal(registry.onAvailability({ cid: 'm', full: 'complete' }), false);
    assert.equal(registry.isParked('m'), false);
  });

  test('Lethe answers merge and the unknown ones come back to be asked again', () => {
    const registry = createMediaRegistry();
    assert.deepEqual(registry.mergeLethe({ a: 2, b: -1, c: 0 }), ['b']);
    assert.deepEqual([registry.lethe('a'), registry.lethe('c'), registry.lethe('z')], [2, 0, null]);
  });

  test('playable: on disk, ready or start-ready, or the HLS start is here', () => {
    const registry = createMediaRegistry();
    const video = { media_cid: 'v', hls_init_cid: 'i', hls_segment_cids: ['s1', 's2', 's3', 's4'] };
    assert.equal(isPlayable(video, registry), false);
    ['i', 's1', 's2'].forEach((id) => registry.onReady(id));
    assert.equal(isPlayable(video, registry), false);
    registry.onReady('s3');
    assert.equal(isPlayable(video, registry), true);
    assert.equal(isPlayable({ media_cid: 'x', media_on_disk: true }, registry), true);
    registry.onStartReady('y');
    assert.equal(isPlayable({ media_cid: 'y' }, registry), true);
    assert.equal(isPlayable({ text: 'hola' }, registry), false);
  });

  test('thumbs-batch fills only messages without an inline thumbnail; ids are gathered once each', () => {
    const messages = [
      { id: '1', media_cid: 'm1', thumb_cid: 't1' },
      { id: '2', media_cid: 'm2', thumb_cid: 't2', thumb_data_b64: 'old' },
      { id: '3', text: 'hola' },
    ];
    const filled = fillThumbs(messages, [{ cid: 't1', b64: 'new' }, { cid: 't2', b64: 'other' }]);
    assert.deepEqual(filled.map((m) => m.thumb_data_b64), ['new', 'old', undefined]);
    assert.equal(fillThumbs(messages, []), messages, 'nothing to fill keeps the same list');
    const withHls = [...messages, { id: '4', media_cid: 'm1', hls_init_cid: 'i', hls_segment_cids: ['s'] }];
    assert.deepEqual(mediaIdsOf(withHls), ['m1', 't1', 'm2', 't2']);
    assert.deepEqual(mediaIdsOf(withHls, { withHls: true }), ['m1', 't1', 'm2', 't2', 'i', 's']);
  });
});

describe('fetches with retries', () => {
  function fetchesOnHand({ ahead = true } = {}) {
    const clock = handClock();
    const program = handProgram();
    const registry = createMediaRegistry();
    let allowed = ahead;
    const fetches = createMediaFetches({ call: program.call, registry, fetchAhead: () => allowed, timers: clock });
    return { clock, program, registry, fetches, open: () => (allowed = true) };
  }

  test('a failed thumbnail is asked again after 1.5 s × the attempt, three times at most; "parked" marks it unavailable', async () => {
    const { clock, program, registry, fetches } = fetchesOnHand();
    const message = { media_cid: 'm', thumb_cid: 't', sender_peer_id: 'p' };
    for (let n = 0; n < 4; n += 1) fetches.thumbFailed(message);
    await clock.advance(1499);
    assert.equal(program.calls.length, 0);
    await clock.advance(1);
    assert.equal(program.calls.length, 1);
    await clock.advance(3000);
    assert.deepEqual(program.sent('prefetch_media'), ['t', 't', 't']);
    await program.answer('t', 'parked');
    assert.equal(registry.thumbUnavailable('m'), true);
  });

  test('a thumbnail of an object on disk is derived locally, never fetched', async () => {
    const { clock, program, registry, fetches } = fetchesOnHand();
    fetches.thumbFailed({ media_cid: 'm', thumb_cid: 't', media_on_disk: true });
    await clock.advance(10000);
    assert.equal(program.calls.length, 0);
    assert.equal(registry.thumbDerived('m'), true);
  });

  test('a tile without thumbnail fetches the whole object; metered, it waits until the link opens', async () => {
    const { clock, program, fetches, open } = fetchesOnHand({ ahead: false });
    const message = { media_cid: 'm', sender_peer_id: 'p' };
    fetches.tileFailed(message, 'g');
    await clock.advance(60000);
    assert.equal(program.calls.length, 0);
    open();
    fetches.policyOpened();
    await settle();
    assert.deepEqual(program.calls[0].args, { cid: 'm', groupId: 'g', author: 'p', origin: 'thumb' });
  });

  test('one on-demand fetch per id at a time; a user fetch unparks first', async () => {
    const { program, registry, fetches } = fetchesOnHand();
    registry.onAvailability({ cid: 'm', full: 'parked' });
    const message = { media_cid: 'm', sender_peer_id: 'p' };
    fetches.onDemand(message, 'g', 'user');
    fetches.onDemand(message, 'g', 'user');
    assert.equal(program.calls.length, 1);
    assert.equal(registry.isParked('m'), false);
    await program.answer('m', 'requested');
    fetches.onDemand(message, 'g', 'user');
    assert.equal(program.calls.length, 2);
  });
});

describe('tile signs', () => {
  test('sizes in units of 1024', () => {
    const cases = [
      [0, '0 B'],
      [1023, '1023 B'],
      [1024, '1,0 KB'],
      [1536, '1,5 KB'],
      [5 * 1024 ** 2, '5,0 MB'],
      [3 * 1024 ** 3, '3,00 GB'],
    ];
    for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text, String(bytes));
  });

  test('availability chips', () => {
    const cases = [
      [{ sources: null, lethe: 3 }, ['…']],
      [{ sources: { in_disk: true }, lethe: 2, attested: 4 }, ['Local', 'Lethe 2', 'Verificado 4']],
      [{ sources: { in_disk: false }, lethe: 1 }, ['Lethe']],
      [{ sources: { in_disk: false }, lethe: null, source: 'lethe' }, ['Lethe']],
      [{ sources: { in_disk: false }, lethe: 0 }, ['No disponible']],
      [{ sources: { in_disk: false }, lethe: -1 }, ['…']],
    ];
    for (const [input, chips] of cases) assert.deepEqual(availabilityChips({ attested: 0, ...input }), chips, JSON.stringify(input));
  });

  // "Verificado" counts any holder's signature, the tray and Ajustes only Lethe nodes: the tip
  // says so, or a tile contradicts a tray that has no Lethe copy yet.
  test('each chip says what it counts', () => {
    const cases = [
      ['Local', 'El archivo está en este equipo'],
      ['Lethe', '1 nodo Lethe dice tener una copia'],
      ['Lethe 2', '2 nodos Lethe dicen tener una copia'],
      ['Verificado 1', '1 equipo ha firmado que tiene el archivo (no solo nodos Lethe)'],
      ['Verificado 3', '3 equipos han firmado que tienen el archivo (no solo nodos Lethe)'],
      ['…', ''],
    ];
    for (const [chip, tip] of cases) assert.equal(availabilityTip(chip), tip, chip);
  });

  test('backup badge of an own media', () => {
    const cases = [
      [{ attested: 1, lethe: 5, sent: true }, 'En red', 'Respaldo en 1 nodo (firmado)'],
      [{ attested: 3, sent: true }, 'En red · 3', 'Respaldo en 3 nodos (firmado)'],
      [{ attested: 0, lethe: 2, sent: true }, 'En red · 2', 'Respaldo en 2 nodos (según los Lethes)'],
      [{ attested: 0, lethe: 0, sent: true }, 'Enviado', 'Enviada al grupo · esperando respaldo'],
      [{ attested: 0, lethe: null, sent: true, privateChat: true }, 'Enviado', 'Enviada al chat · esperando respaldo'],
    ];
    for (const [input, label, tip] of cases) assert.deepEqual(backupBadge(input), { label, tip }, JSON.stringify(input));
    assert.equal(backupBadge({ attested: 0, lethe: null, sent: false }), null);
  });

  // What the program fetches no more by itself says what took it away: a download the user
  // stopped, whoever sent it (one's own photo received on a second device too); a clean-up that
  // freed it, one's own or someone else's. Someone else's photo freed by a clean-up read
  // "Descarga parada", a download nobody stopped, and one's own stopped download "Borrado de este
  // equipo". A mark that does not say reads as it did; the page's own guess shows none.
  test('what a media kept from the background lane says happened to it', () => {
    const stopped = { label: 'Descarga parada', tip: 'Esta descarga se detuvo y no sigue sola: ábrelo para traerlo', kind: 'stopped' };
    const freedOwn = {
      label: 'Borrado de este equipo',
      tip: 'Lo borraste de este equipo para liberar espacio: ábrelo para traerlo de quien lo tenga',
      kind: 'freed-here',
    };
    const cleaned = {
      label: 'Quitado en una limpieza',
      tip: 'Una limpieza del almacenamiento lo quitó de este equipo y no vuelve solo: ábrelo para traerlo',
      kind: 'cleaned',
    };
    const cases = [
      ['someone else\'s, stopped', false, 'stopped', stopped],
      ['one\'s own, stopped', true, 'stopped', stopped],
      ['someone else\'s, freed by a clean-up', false, 'cleanup', cleaned],
      ['one\'s own, freed by a clean-up', true, 'cleanup', freedOwn],
      ['someone else\'s, by a mark that does not say', false, '', stopped],
      ['one\'s own, by a mark that does not say', true, '', freedOwn],
      ['guessed by the page', false, null, null],
    ];
    for (const [what, own, cause, sign] of cases) assert.deepEqual(keptAwaySign(own, cause), sign, what);
  });

  test('replication colour and level', () => {
    const cases = [
      [null, '#6b7280', 0],
      [{ replicas: 0 }, '#ef4444', 0],
      [{ replicas: 2 }, '#f97316', 1],
      [{ replicas: 4 }, '#eab308', 2],
      [{ replicas: 5 }, '#22c55e', 3],
      [{ holder_count: 3 }, '#eab308', 2],
    ];
    for (const [health, colour, level] of cases) assert.deepEqual(replicationLevel(health), { colour, level }, JSON.stringify(health));
  });
});

describe('group screen panels', () => {
  test('the gallery keeps one entry per live album and per snapshot; unreadable albums are left out', () => {
    const card = (album) => ({ id: Math.random().toString(36), text: JSON.stringify(album) });
    const albums = galleryAlbums([
      card({ name: 'Viaje', manifest: { pubkey: 'pk', d: 'viaje' }, files: [] }),
      card({ name: 'Viaje (otra copia)', manifest: { pubkey: 'pk', d: 'viaje' }, files: [{ cid: 'x' }] }),
      card({ name: 'Fiesta', files: [{ cid: 'b' }, { cid: 'a' }] }),
      card({ name: 'Fiesta', files: [{ cid: 'a' }, { cid: 'b' }] }),
      card({ name: 'Fiesta', files: [{ cid: 'a' }] }),
      { id: 'bad', text: 'no es JSON' },
    ]);
    assert.deepEqual(
      albums.map((entry) => [entry.album.name, entry.live, entry.count]),
      [
        ['Viaje', true, 0],
        ['Fiesta', false, 2],
        ['Fiesta', false, 1],
      ],
    );
  });

  test('the notice after saving to the vault', () => {
    const cases = [
      [{ saved: 1, already: 0 }, '1 guardado en Almacenamiento'],
      [{ saved: 0, already: 1 }, '0 guardados en Almacenamiento · 1 ya estaba'],
      [{ saved: 4, already: 2 }, '4 guardados en Almacenamiento · 2 ya estaban'],
    ];
    for (const [answer, text] of cases) assert.equal(vaultSaveNotice(answer), text);
  });

  test('the information panel counts loaded messages and the size of their media only', () => {
    assert.deepEqual(
      loadedFigures([{ text: 'hola', media_size: 99 }, { media_cid: 'm', media_size: 1000 }, { media_cid: 'n', media_size: 24 }]),
      { messages: 3, mediaBytes: 1024 },
    );
  });

  test('a send batch: several files share one time in whole seconds, a single file has none', () => {
    assert.deepEqual(sendBatch(['/fotos/a.JPG', 'C:\\videos\\b.mkv'], 1_700_000_000_999), [
      { path: '/fotos/a.JPG', name: 'a.JPG', mimeType: 'image/jpeg', batchTs: 1_700_000_000 },
      { path: 'C:\\videos\\b.mkv', name: 'b.mkv', mimeType: 'video/x-matroska', batchTs: 1_700_000_000 },
    ]);
    assert.equal(sendBatch(['/x/c.webp'], 5000)[0].batchTs, null);
  });
});
