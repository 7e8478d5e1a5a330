// The page's link to its program over the loopback port, run by Node's own test runner against a
// program made here with Node's HMAC and against listeners that hold the port without the key:
// nothing they answer makes the page reload, take their events or hand them a call, while the
// program's own starts (the same key, or another key under the account's page secret) are met.
import assert from 'node:assert/strict';
import { createHmac, randomBytes, webcrypto } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { HELLO_AGAIN_MS, createLoopbackLink } from '../../ui/src/lib/loopback_link.js';
import { createPresence } from '../../ui/src/lib/program_presence.js';
import { handClock } from './hand_clock.mjs';
import { trackedWebCrypto } from './tracked_webcrypto.mjs';

const PORT = '41597';
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const mac = (keyHex, text) => createHmac('sha256', Buffer.from(keyHex, 'hex')).update(text).digest('hex');
const lines = (...parts) => parts.join('\n');

// A start of the program: its key, its start id and, when the account has one, its page secret.
function program({ key = hex(randomBytes(32)), secret = null, port: PORT = '41597' } = {}) {
  const start = hex(randomBytes(32));
  const portSecret = secret && mac(secret, `corvetail page\n${PORT}`);
  return {
    key,
    start,
    token: mac(key, lines('corvetail calls', PORT, start)),
    hello(nonce) {
      const answer = { start, proof: mac(key, lines('corvetail hello', PORT, nonce, start)) };
      if (portSecret) {
        answer.account = mac(portSecret, lines('corvetail account', PORT, nonce, start));
        const pad = Buffer.from(mac(portSecret, lines('corvetail key', PORT, nonce, start)), 'hex');
        answer.key = hex(Buffer.from(key, 'hex').map((byte, i) => byte ^ pad[i]));
      }
      return answer;
    },
    beat(nonce) {
      const beat = { start, proof: mac(key, lines('corvetail stream', PORT, nonce, start)) };
      if (portSecret) beat.account = portSecret;
      return beat;
    },
  };
}

// Whoever holds the port now answers: a program start, or a listener of its own. The page under
// test is the link with its presence, as the page wires them.
function page(key, firstHolder = null) {
  const { subtle, clock } = trackedWebCrypto(handClock());
  const seen = { hellos: [], streams: [], said: [], delivered: [], met: [], learned: [] };
  let holder = firstHolder;
  const link = createLoopbackLink({
    key,
    port: PORT,
    hello: async (nonce) => {
      seen.hellos.push(nonce);
      if (!holder) throw new TypeError('Failed to fetch');
      return holder.hello(nonce);
    },
    openStream(url, handlers) {
      const params = new URL(url, 'http://127.0.0.1').searchParams;
      const stream = { key: params.get('key'), nonce: params.get('nonce'), handlers, names: new Set(), closed: false, holder };
      seen.streams.push(stream);
      return { listen: (name) => stream.names.add(name), close: () => (stream.closed = true) };
    },
    subtle,
    random: (n) => new Uint8Array(randomBytes(n)),
    clock,
    deliver: (name, payload) => {
      seen.delivered.push([name, payload]);
      if (name === 'program-alive') presence.alive(payload);
    },
    broken: () => presence.streamBroken(),
    meetKey: (next) => seen.met.push(next),
    secretLearned: (secret) => seen.learned.push(hex(secret)),
  });
  const presence = createPresence({
    clock,
    onLost: () => seen.said.push('lost'),
    onBack: () => seen.said.push('back'),
    reload: () => seen.said.push('reload'),
  });
  const lastStream = () => seen.streams.at(-1);
  return {
    link,
    clock,
    seen,
    lastStream,
    hold: (next) => (holder = next),
    // The holder of the last stream's connection answers it: its first heartbeat, then others.
    async streamSays(name, payload) {
      lastStream().handlers.event(name, JSON.stringify(payload));
      await clock.advanceTo(clock.now());
    },
    async streamBreaks() {
      lastStream().handlers.broke();
      await clock.advanceTo(clock.now());
    },
    // What a call made now shows in place of the key, once its wait for a proven start is over.
    async credential() {
      const asked = link.credential();
      await clock.advanceTo(clock.now() + 2 * HELLO_AGAIN_MS);
      return asked;
    },
  };
}

async function connected(key = hex(randomBytes(32)), options = {}) {
  const first = program({ key, ...options });
  const p = page(key, first);
  await p.clock.advanceTo(0);
  await p.streamSays('program-alive', first.beat(p.lastStream().nonce));
  return { p, first };
}

describe('loopback link: a start that proves the key', () => {
  test('the token stands in for the key on calls and on the stream, and the proven stream is heard', async () => {
    const { p, first } = await connected();
    assert.equal(await p.credential(), first.token);
    assert.equal(p.lastStream().key, first.token);
    assert.ok(!p.seen.hellos.includes(first.key) && p.seen.streams.every((s) => s.key !== first.key), 'the key never leaves the page');
    await p.streamSays('group-updated', { id: 'g1' });
    assert.deepEqual(p.seen.delivered, [['program-alive', { start: first.start }], ['group-updated', { id: 'g1' }]]);
    assert.deepEqual(p.seen.said, []);
  });

  test('a restart with the same key, proven after the break, makes the page load again', async () => {
    const { p, first } = await connected();
    p.hold(null);
    await p.streamBreaks();
    assert.equal(await p.credential(), null, 'no call goes out while the program is away');
    const again = program({ key: first.key });
    p.hold(again);
    await p.clock.advanceTo(p.clock.now() + HELLO_AGAIN_MS * 2);
    await p.streamSays('program-alive', again.beat(p.lastStream().nonce));
    assert.deepEqual(p.seen.said, ['lost', 'reload']);
    assert.equal(await p.credential(), again.token);
  });

  // A stream breaks as the page itself goes (a reload) as well as when its program does: a call
  // made then waits for the link rather than fail at once.
  test('a call made as the stream breaks waits for the start that proves itself next', async () => {
    const { p, first } = await connected();
    p.hold(null);
    await p.streamBreaks();
    let answered = false;
    const asked = p.link.credential().then((token) => ((answered = true), token));
    await p.clock.advanceTo(p.clock.now() + HELLO_AGAIN_MS / 2);
    assert.equal(answered, false, 'the call is neither sent nor refused at once');
    p.hold(first);
    await p.clock.advanceTo(p.clock.now() + HELLO_AGAIN_MS);
    assert.equal(await asked, first.token, 'the same start back, proven: the call goes');
  });
});

describe('loopback link: a listener on the port without the key', () => {
  const impostors = [
    { what: 'a hello answered with a start alone', hello: (nonce, real) => ({ start: real.start }) },
    { what: 'a hello proved with another key', hello: (nonce) => program().hello(nonce) },
    { what: "a hello that replays the program's answer to another nonce", hello: (nonce, real, old) => real.hello(old) },
    { what: 'a hello with a proof that is no hex', hello: (nonce, real) => ({ start: real.start, proof: 'z'.repeat(64) }) },
    { what: 'a hello relayed to a start with the same key on another port', hello: (nonce, real) => program({ key: real.key, port: '41598' }).hello(nonce) },
  ];
  for (const impostor of impostors) {
    test(`${impostor.what}: the page neither reloads, nor hears it, nor sends it a call`, async () => {
      const { p, first } = await connected();
      const oldNonce = p.seen.hellos[0];
      p.hold(null);
      await p.streamBreaks();
      const streamsBefore = p.seen.streams.length;
      p.hold({ hello: (nonce) => impostor.hello(nonce, first, oldNonce) });
      await p.clock.advanceTo(HELLO_AGAIN_MS * 20);
      assert.ok(p.seen.hellos.length > 10, 'the page goes on asking');
      assert.equal(p.seen.streams.length, streamsBefore, 'no stream opened, so no token sent');
      assert.equal(await p.credential(), null, 'calls are not sent');
      assert.deepEqual(p.seen.said, ['lost']);
      assert.deepEqual(p.seen.met, []);
    });
  }

  // The listener took the port between the program's proof and the stream: the stream reaches it.
  const streams = [
    { what: 'a bare heartbeat of another start', beat: () => ({ start: program().start }) },
    { what: 'a heartbeat of the proven start with no proof, handing a secret', beat: (nonce, real) => ({ start: real.start, account: hex(randomBytes(32)) }) },
    { what: "a proof of the page's previous stream", beat: (nonce, real, oldNonce) => real.beat(oldNonce) },
    { what: 'another event before any heartbeat', name: 'group-updated', beat: () => ({ id: 'g1' }) },
  ];
  for (const impostor of streams) {
    test(`a stream answered with ${impostor.what}: nothing of it is heard and it is dropped`, async () => {
      const { p, first } = await connected();
      const oldNonce = p.lastStream().nonce;
      p.hold(null);
      await p.streamBreaks();
      p.hold(first); // the program answers the hello …
      await p.clock.advanceTo(HELLO_AGAIN_MS);
      const taken = p.lastStream(); // … and is gone before the stream reached it
      p.hold(null);
      const delivered = p.seen.delivered.length;
      await p.streamSays(impostor.name ?? 'program-alive', impostor.beat(taken.nonce, first, oldNonce));
      await p.streamSays('program-alive', { start: program().start });
      assert.equal(p.seen.delivered.length, delivered);
      assert.deepEqual(p.seen.learned, [], 'no secret taken from it');
      assert.ok(taken.closed);
      assert.deepEqual(p.seen.said, ['lost']);
      assert.equal(await p.credential(), null);
    });
  }
});

describe("loopback link: the person's own quit and start, a new key", () => {
  test('a start of the same account proves the page secret and hands over its key', async () => {
    const secret = hex(randomBytes(32));
    const { p } = await connected(undefined, { secret });
    assert.deepEqual(p.seen.learned, [mac(secret, `corvetail page\n${PORT}`)], "the proven stream's secret is the page's, to seal under");
    p.hold(null);
    await p.streamBreaks();
    const next = program({ secret });
    p.hold(next);
    await p.clock.advanceTo(HELLO_AGAIN_MS * 2);
    assert.deepEqual(p.seen.met, [next.key]);
    assert.equal(await p.credential(), null, 'the page leaves for the new key: nothing is sent with the old');
  });

  test('a start of another account, or a listener that knows no secret, is not met', async () => {
    const secret = hex(randomBytes(32));
    const { p } = await connected(undefined, { secret });
    p.hold(null);
    await p.streamBreaks();
    p.hold(program({ secret: hex(randomBytes(32)) }));
    await p.clock.advanceTo(HELLO_AGAIN_MS * 5);
    p.hold(program());
    await p.clock.advanceTo(HELLO_AGAIN_MS * 10);
    assert.deepEqual(p.seen.met, []);
    assert.deepEqual(p.seen.said, ['lost']);
  });
});

// The values both sides make, against figures made outside this code (see the data file's head).
test('the proofs match the known answers', async () => {
  const vectors = JSON.parse(readFileSync(fileURLToPath(new URL('../data/page_proofs/vectors.json', import.meta.url)), 'utf8'));
  const { proofTexts, hmac, hexOf, unwrappedKey, bytesOf } = await import('../../ui/src/lib/page_proofs.js');
  const { key, port, nonce, start, port_secret: portSecret } = vectors.inputs;
  const k = bytesOf(key);
  assert.equal(hexOf(await hmac(webcrypto.subtle, k, proofTexts.hello(port, nonce, start))), vectors.hello);
  assert.equal(hexOf(await hmac(webcrypto.subtle, k, proofTexts.calls(port, start))), vectors.calls);
  assert.equal(hexOf(await hmac(webcrypto.subtle, k, proofTexts.stream(port, nonce, start))), vectors.stream);
  const s = bytesOf(portSecret);
  assert.equal(hexOf(await hmac(webcrypto.subtle, s, proofTexts.account(port, nonce, start))), vectors.account);
  assert.equal(await unwrappedKey(webcrypto.subtle, s, proofTexts.keyPad(port, nonce, start), vectors.wrapped_key), key);
  // What the page keeps, sealed under the page secret: Python's seal opens, and the page's own,
  // with the same nonce, is the same.
  const { createPageSeal, STORAGE_KEY_TEXT } = await import('../../ui/src/lib/page_seal.js');
  const { storage } = vectors;
  assert.equal(hexOf(await hmac(webcrypto.subtle, s, STORAGE_KEY_TEXT)), storage.key);
  const seal = createPageSeal({ subtle: webcrypto.subtle, random: () => bytesOf(storage.iv) });
  await seal.learn(s);
  assert.equal(await seal.openText(storage.name, JSON.stringify({ iv: storage.iv, sealed: storage.sealed })), storage.plain);
  assert.deepEqual(JSON.parse(await seal.sealText(storage.name, storage.plain)), { iv: storage.iv, sealed: storage.sealed });
});
