// Album cards, live pointers and proposals under Node's test runner: what a card shows, which
// proposals count and in which state, the 60 s pointer cache, how each pointer answer moves
// the gallery's live status, the sentences and link the gallery shows, a follower's proposal
// picker, and a vault album's gallery pages.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  ALBUM_CARD,
  ALBUM_PROPOSAL,
  applyPointer,
  badgeText,
  cachedPointer,
  cardOf,
  fileItem,
  followingAlbum,
  hasThumbnail,
  importArgs,
  nestedNotice,
  nextPointerAsk,
  pickableMedia,
  POINTER_FOLLOW_MS,
  POINTER_FRESH_MS,
  POINTER_RETRIES,
  POINTER_RETRY_MS,
  PLAIN_OFFER,
  proposalBadge,
  proposalFiles,
  proposalFlash,
  PROPOSAL_FLASH_MS,
  proposalOf,
  proposalState,
  proposalsFor,
  proposalTiles,
  publicLink,
  retiredNotice,
  sentNotice,
  sendFailure,
  withThumbInfo,
} from '../../ui/src/lib/album_cards.js';
import {
  addPage,
  followOutcome,
  followsAuthor,
  GALLERY_PAGE,
  galleryPageArgs,
  nearEnd,
  sendsLive,
} from '../../ui/src/lib/vault_album_gallery.js';

const card = (content) => ({ id: 'm1', group_id: 'g', media_type: ALBUM_CARD, text: JSON.stringify(content) });
const proposal = (id, content, sender = 'Ana') => ({
  id, media_type: ALBUM_PROPOSAL, sender_name: sender, sender_peer_id: 'peer', text: JSON.stringify(content),
});

describe('album cards', () => {
  test('only media files are shown; a live card carries its address', () => {
    const read = cardOf(card({
      name: 'Viaje',
      files: [{ cid: 'a', mime: 'image/png' }, { cid: 'b', mime_type: 'video/mp4' }, { cid: 'c', mime: 'application/pdf' }],
      manifest: { pubkey: 'P', d: 'D', ver: 3 },
    }));
    assert.deepEqual(read.files.map((f) => f.cid), ['a', 'b']);
    assert.deepEqual(read.live, { pubkey: 'P', d: 'D', ver: 3 });
    assert.equal(cardOf(card({ name: 'Docs', files: [{ cid: 'c', mime: 'application/pdf' }] })).files.length, 0);
    assert.equal(cardOf(card({ name: 'x', files: [], manifest: { pubkey: 'P' } })).live, null);
    assert.equal(cardOf({ media_type: ALBUM_CARD, text: 'no' }), null);
    assert.equal(cardOf({ media_type: 'image/png', text: '{}' }), null);
  });
  test('a live card is imported by its address, a plain one with its message', () => {
    const live = card({ name: 'x', files: [], manifest: { pubkey: 'P', d: 'D' } });
    assert.deepEqual(importArgs(live, cardOf(live)), { albumJson: live.text, originGroupId: 'g' });
    const plain = card({ name: 'x', files: [] });
    assert.equal(importArgs(plain, cardOf(plain)).msgId, 'm1');
    assert.equal(followingAlbum([{ id: 'A', live_pubkey: 'P', live_d: 'D' }], { pubkey: 'P', d: 'D' }), 'A');
    assert.equal(followingAlbum([{ id: 'A', live_pubkey: 'P', live_d: 'E' }], { pubkey: 'P', d: 'D' }), '');
  });
});

describe('proposals', () => {
  test('valid only with both address parts and a file; repeated files count once', () => {
    assert.equal(proposalOf(proposal('p', { manifest: { pubkey: 'P' }, files: [{ cid: 'a' }] })), null);
    assert.equal(proposalOf(proposal('p', { manifest: { pubkey: 'P', d: 'D' }, files: [{ filename: 'x' }] })), null);
    const read = proposalOf(proposal('p', { manifest: { pubkey: 'P', d: 'D' }, files: [{ cid: 'a' }, { cid: 'a' }] }, ''));
    assert.equal(read.files.length, 1);
    assert.equal(read.proposer, 'Alguien');
  });
  test('state, badge and the album they belong to', () => {
    const messages = [
      proposal('p1', { manifest: { pubkey: 'P', d: 'D' }, files: [{ cid: 'a' }] }),
      proposal('p2', { manifest: { pubkey: 'P', d: 'D' }, files: [{ cid: 'a' }, { cid: 'b' }] }),
      proposal('p3', { manifest: { pubkey: 'P', d: 'other' }, files: [{ cid: 'a' }] }),
    ];
    const found = proposalsFor(messages, { pubkey: 'P', d: 'D' });
    assert.deepEqual(found.map((p) => p.id), ['p1', 'p2']);
    const inAlbum = new Set(['a']);
    assert.equal(proposalState(found[0], inAlbum, new Set(['p1'])), 'accepted');
    assert.equal(proposalState(found[1], inAlbum, new Set(['p2'])), 'discarded');
    assert.equal(proposalState(found[1], inAlbum, new Set()), 'pending');
    assert.equal(proposalBadge(found, new Set(['p2'])), 1);
    assert.deepEqual([0, 1, 2].map(badgeText), ['', '1 propuesta', '2 propuestas']);
  });
});

describe('thumbnails of cards and proposals', () => {
  test("a proposal's files are media items of its message, as a card's are", () => {
    const read = proposalOf(proposal('p', { manifest: { pubkey: 'P', d: 'D' }, files: [{ cid: 'a', mime: 'image/jpeg', filename: 'a.jpg', size: 5 }] }));
    assert.deepEqual(
      read.items.map(({ id, media_cid, media_type, media_filename, media_size, sender_peer_id, text }) => ({ id, media_cid, media_type, media_filename, media_size, sender_peer_id, text })),
      [{ id: 'p:a', media_cid: 'a', media_type: 'image/jpeg', media_filename: 'a.jpg', media_size: 5, sender_peer_id: 'peer', text: '' }],
    );
    // The message's own media facts say nothing of its files.
    const item = fileItem({ ...card({}), media_on_disk: true, thumb_cid: 'X', hls_init_cid: 'H' }, { cid: 'b', thumb_b64: 'T' });
    assert.deepEqual([item.thumb_data_b64, item.media_on_disk, item.thumb_cid, item.hls_init_cid], ['T', undefined, undefined, undefined]);
  });
  test('each item takes the facts answered for its content id; an inline thumbnail stays', () => {
    const item = (cid, thumb = '') => ({ id: `m:${cid}`, media_cid: cid, thumb_data_b64: thumb });
    const infos = [
      { cid: 'b', thumb_cid: 'tb', thumb_data_b64: '', media_on_disk: true },
      { cid: 'a', thumb_cid: '', thumb_data_b64: 'A', hls_init_cid: 'h' },
      { cid: 'c', thumb_data_b64: 'C' },
    ];
    const cases = [
      { name: 'inline thumbnail from the answer', item: item('a'), thumb: 'A', extra: { hls_init_cid: 'h' } },
      { name: "the card's own thumbnail kept", item: item('c', 'own'), thumb: 'own', extra: {} },
      { name: 'thumbnail object and presence', item: item('b'), thumb: '', extra: { thumb_cid: 'tb', media_on_disk: true } },
      { name: 'not answered: left as it was', item: item('z', 'z0'), thumb: 'z0', extra: {} },
    ];
    for (const { name, item: given, thumb, extra } of cases) {
      const [filled] = withThumbInfo([given], infos);
      assert.equal(filled.thumb_data_b64, thumb, name);
      assert.equal(filled.id, given.id, name);
      for (const [key, value] of Object.entries(extra)) assert.equal(filled[key], value, `${name}: ${key}`);
    }
    assert.deepEqual(withThumbInfo([item('a')], null), [item('a')]);
  });
  test('a thumbnail is shown only where one is known', () => {
    const cases = [
      [{ thumb_data_b64: 'A' }, true],
      [{ thumb_cid: 't' }, true],
      [{ media_on_disk: true }, true],
      [{ thumb_data_b64: '', thumb_cid: '', media_on_disk: false }, false],
      [fileItem({ id: 'p', media_on_disk: true, thumb_cid: 'X' }, { cid: 'a' }), false],
    ];
    for (const [item, shown] of cases) assert.equal(hasThumbnail(item), shown, JSON.stringify(item));
    const read = proposalOf(proposal('p', { manifest: { pubkey: 'P', d: 'D' }, files: [{ cid: 'a' }, { cid: 'b' }, { cid: 'c' }] }));
    const tiles = proposalTiles(read, [{ cid: 'b', thumb_data_b64: 'B' }, { cid: 'c', thumb_cid: 'tc' }]);
    assert.deepEqual([tiles.shown.map((item) => item.media_cid), tiles.unseen.map((item) => item.media_cid)], [['b', 'c'], ['a']]);
  });
});

// Timers moved by hand: `advance(ms)` runs what falls due.
function handTimers() {
  let now = 0;
  let next = 1;
  const due = new Map();
  return {
    setTimeout(run, ms) {
      due.set(next, { at: now + ms, run });
      return next++;
    },
    clearTimeout(id) {
      due.delete(id);
    },
    advance(ms) {
      now += ms;
      for (const [id, timer] of [...due].sort((a, b) => a[1].at - b[1].at)) {
        if (timer.at > now || !due.has(id)) continue;
        due.delete(id);
        timer.run();
      }
    },
  };
}

describe('opened from a proposal', () => {
  const cases = [
    { name: 'marked for 1.4 s, then unmarked', steps: [['start'], [PROPOSAL_FLASH_MS - 1]], marked: [true, true] },
    { name: 'unmarked once 1.4 s have passed', steps: [['start'], [PROPOSAL_FLASH_MS]], marked: [true, false] },
    { name: 'a second start counts the time again', steps: [['start'], [1000], ['start'], [1000]], marked: [true, true, true, true] },
    { name: 'the gallery closing unmarks at once', steps: [['start'], ['stop'], [PROPOSAL_FLASH_MS]], marked: [true, false, false] },
  ];
  for (const { name, steps, marked } of cases) {
    test(name, () => {
      const timers = handTimers();
      let on = null;
      const flash = proposalFlash((value) => (on = value), timers);
      const seen = steps.map(([step]) => {
        if (typeof step === 'number') timers.advance(step);
        else flash[step]();
        return on;
      });
      assert.deepEqual(seen, marked);
    });
  }
});

describe('live pointers', () => {
  test('an answer is used again for 60 s, never for a retry', () => {
    const cache = new Map([['P:D', { at: 1000, answer: 'kept' }]]);
    assert.equal(cachedPointer(cache, 'P:D', 1000 + POINTER_FRESH_MS - 1, false), 'kept');
    assert.equal(cachedPointer(cache, 'P:D', 1000 + POINTER_FRESH_MS, false), undefined);
    assert.equal(cachedPointer(cache, 'P:D', 1001, true), undefined);
  });
  test('each answer moves the status as the gallery shows it', () => {
    const live = { pubkey: 'P', d: 'D', ver: 2, ts: 1, status: 'embedded' };
    const manifest = { name: 'n', files: [] };
    const cases = [
      [null, 'stale', 2, true],
      [{ pointer: { ver: 9, ts: 5, closed: true } }, 'closed', 2, false],
      [{ pointer: { ver: 2, ts: 5, closed: false } }, 'embedded', 2, false],
      [{ pointer: { ver: 1, ts: 5, closed: false }, manifest }, 'embedded', 2, false],
      [{ pointer: { ver: 3, ts: 5, closed: false }, manifest }, 'fresh', 3, false],
      [{ pointer: { ver: 3, ts: 5, closed: false }, manifest: null }, 'embedded', 3, true],
    ];
    for (const [answer, status, ver, retry] of cases) {
      const moved = applyPointer(live, answer);
      assert.equal(moved.live.status, status, JSON.stringify(answer));
      assert.equal(moved.live.ver, ver);
      assert.equal(moved.retry, retry);
    }
  });
  test('a newer version learnt without its manifest is shown once a retry brings it', () => {
    const manifest = { name: 'n', files: [] };
    const steps = [
      [{ pointer: { ver: 3, ts: 5, closed: false }, manifest: null }, 'embedded', true, null],
      [{ pointer: { ver: 3, ts: 5, closed: false }, manifest: null }, 'embedded', true, null],
      [{ pointer: { ver: 3, ts: 5, closed: false }, manifest }, 'fresh', false, manifest],
      [{ pointer: { ver: 3, ts: 5, closed: false }, manifest }, 'fresh', false, null],
    ];
    let live = { pubkey: 'P', d: 'D', ver: 2, shown: 2, ts: 1, status: 'embedded' };
    for (const [answer, status, retry, shows] of steps) {
      const moved = applyPointer(live, answer);
      assert.deepEqual([moved.live.status, moved.live.ver, moved.retry, moved.manifest], [status, 3, retry, shows]);
      live = moved.live;
    }
  });
});

describe('an open live gallery follows its author', () => {
  // The asks of a gallery opened once and left open, each answer read as `applyPointer` reads it.
  function asks(answers) {
    let live = { pubkey: 'P', d: 'D', ver: 1, shown: 1, ts: 0, status: 'embedded' };
    let retriesLeft = POINTER_RETRIES;
    const delays = [];
    for (const answer of answers) {
      const moved = applyPointer(live, answer);
      live = moved.live;
      const next = nextPointerAsk(moved, retriesLeft);
      delays.push(next?.delay ?? null);
      if (!next) break;
      retriesLeft = next.retriesLeft;
    }
    return { delays, live };
  }
  const same = { pointer: { ver: 1, ts: 5, closed: false }, manifest: null };
  const newer = (manifest) => ({ pointer: { ver: 2, ts: 9, closed: false }, manifest });

  test("the author's next version reaches a gallery that stays open", () => {
    const { delays, live } = asks([same, same, newer(null), newer({ name: 'Playa', files: [] })]);
    assert.deepEqual(delays, [POINTER_FOLLOW_MS, POINTER_FOLLOW_MS, POINTER_RETRY_MS, POINTER_FOLLOW_MS]);
    assert.deepEqual([live.status, live.ver, live.shown], ['fresh', 2, 2]);
  });
  test('an unreachable pointer is asked 7 times 5 s apart, then followed as usual', () => {
    const { delays } = asks(Array(9).fill(null));
    assert.deepEqual(delays, [...Array(6).fill(POINTER_RETRY_MS), ...Array(3).fill(POINTER_FOLLOW_MS)]);
    assert.ok(POINTER_FOLLOW_MS < POINTER_FRESH_MS, 'asked again before a cached answer would be');
  });
  test('a reached pointer refills the retries; a closed album is asked no more', () => {
    assert.deepEqual(asks([null, same, ...Array(6).fill(null)]).delays, [POINTER_RETRY_MS, POINTER_FOLLOW_MS, ...Array(6).fill(POINTER_RETRY_MS)]);
    assert.deepEqual(asks([same, { pointer: { ver: 3, ts: 9, closed: true } }, same]).delays, [POINTER_FOLLOW_MS, null]);
  });
});

describe('sentences and links', () => {
  test('notices of sending and the public link', () => {
    assert.equal(sentNotice(1, false), 'Album enviado a 1 grupo');
    assert.equal(sentNotice(2, true), 'Album vivo enviado a 2 grupos');
    assert.equal(sendFailure('Nostr no está listo todavía', true), 'No se pudo publicar el álbum vivo: Nostr no está listo todavía');
    assert.match(PLAIN_OFFER, /^Puedes enviarlo como álbum normal: /);
    assert.equal(publicLink('nerve.example:8080/', 'c1'), 'http://nerve.example:8080/s/c1');
    assert.equal(publicLink('https://n.example', 'c1'), 'https://n.example/s/c1');
  });
});

describe('sentences of the vault', () => {
  test('nesting and a followed copy the author closed', () => {
    assert.equal(nestedNotice('Playa', 'a2'), '«Playa» ahora vive dentro de su nuevo álbum');
    assert.equal(nestedNotice('Playa', ''), '«Playa» sacado a la raíz');
    assert.equal(
      retiredNotice('Playa'),
      '«Playa» fue cerrado por su autor — tu copia seguida se retiró (los archivos quedan en Recientes)',
    );
  });
});

describe("a follower's proposal", () => {
  test('the group media are offered once each, documents of no id left out', () => {
    const media = [
      { id: 'm1', media_cid: 'c1' },
      { id: 'm2', media_cid: 'c2' },
      { id: 'm3', media_cid: 'c1' },
      { id: 'm4', media_cid: '' },
      null,
    ];
    assert.deepEqual(pickableMedia(media).map((item) => item.id), ['m1', 'm2']);
    assert.deepEqual(pickableMedia(null), []);
  });

  test('the chosen media go as the files the author adds', () => {
    const chosen = [
      { media_cid: 'c1', media_filename: 'a.jpg', media_type: 'image/jpeg', media_size: 12 },
      { media_cid: 'c2' },
    ];
    assert.deepEqual(proposalFiles(chosen), [
      { cid: 'c1', filename: 'a.jpg', mime_type: 'image/jpeg', size: 12 },
      { cid: 'c2', filename: '', mime_type: '', size: 0 },
    ]);
  });
});

describe('vault album gallery', () => {
  const files = (from, count) => Array.from({ length: count }, (_, i) => ({ cid: `c${from + i}` }));

  test('pages are asked newest first, 80 at the number loaded', () => {
    assert.deepEqual(galleryPageArgs('a1', 160), { limit: 80, offset: 160, albumId: 'a1', search: '', sort: 'recent' });
  });

  test('"more" after a full page, until a short one or one that adds nothing', () => {
    const cases = [
      { name: 'full first page', loaded: [], page: files(0, GALLERY_PAGE), first: true, count: 80, more: true },
      { name: 'short first page', loaded: [], page: files(0, 3), first: true, count: 3, more: false },
      { name: 'full new page', loaded: files(0, 80), page: files(80, 80), first: false, count: 160, more: true },
      { name: 'short last page', loaded: files(0, 80), page: files(80, 5), first: false, count: 85, more: false },
      { name: 'full page of repeats', loaded: files(0, 80), page: files(0, 80), first: false, count: 80, more: false },
      { name: 'half repeated', loaded: files(0, 80), page: files(40, 80), first: false, count: 120, more: true },
      { name: 'not a list', loaded: files(0, 2), page: null, first: false, count: 2, more: false },
    ];
    for (const { name, loaded, page, first, count, more } of cases) {
      const next = addPage(loaded, page, first);
      assert.equal(next.files.length, count, name);
      assert.equal(new Set(next.files.map((file) => file.cid)).size, count, name);
      assert.equal(next.more, more, name);
    }
  });

  test('the next page is due within 600 px of the end', () => {
    assert.equal(nearEnd({ scrollHeight: 2000, scrollTop: 1000, clientHeight: 401 }), true);
    assert.equal(nearEnd({ scrollHeight: 2000, scrollTop: 1000, clientHeight: 400 }), false);
  });

  test("a followed copy's sync: moved, still coming, unchanged or retired", () => {
    const pointer = (ver) => ({ pointer: { ver, ts: 1, closed: false }, retired: false });
    const cases = [
      ['took the new version', pointer(2), 1, 2, 'moved'],
      ['its manifest is still coming', pointer(2), 1, 1, 'pending'],
      ['the author has nothing newer', pointer(1), 1, 1, 'same'],
      ['no pointer came', null, 1, 1, 'same'],
      ['the author closed it', { pointer: null, retired: true }, 1, 1, 'retired'],
    ];
    for (const [name, synced, before, after, outcome] of cases) assert.equal(followOutcome(synced, before, after), outcome, name);
  });

  test('a nested album is sent as a plain album; only a foreign one follows its author', () => {
    assert.equal(sendsLive({ id: 'a1' }), true);
    assert.equal(sendsLive({ id: 'a1', parent_id: 'a0' }), false);
    assert.equal(followsAuthor({ live_kind: 'foreign' }), true);
    assert.equal(followsAuthor({ live_kind: 'own' }), false);
    assert.equal(followsAuthor({}), false);
  });
});
