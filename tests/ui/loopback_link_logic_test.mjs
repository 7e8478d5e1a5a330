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
import { createTickets } from '../../ui/src/lib/page_tickets.js';
import { createPresence } from '../../ui/src/lib/program_presence.js';
import { handClock } from './hand_clock.mjs';
import { trackedWebCrypto } from './tracked_webcrypto.mjs';

const PORT = '41597';
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const mac = (keyHex, text) => createHmac('sha256', Buffer.from(keyHex, 'hex')).update(text).digest('hex');
const lines = (...parts) => parts.join('\n');

// A start of the program: its key, its start id and, when the account has one, its page secret,
// its ticket and the handover secret an earlier start on the port made for it, as
// app/shell/browser/page_handover.hpp keeps them. `next()` is the person's next start on the port,
// with a new key, `restarted()` a restart with the same key.
function program({ key = hex(randomBytes(32)), secret = null, port: PORT = '41597', handedIn = null, ticket = hex(randomBytes(32)), taken = null } = {}) {
  const start = hex(randomBytes(32));
  const portSecret = secret && mac(secret, `corvetail page\n${PORT}`);
  const line = (label, nonce) => lines(label, PORT, nonce, start);
  const wrap = (value, label, nonce) => {
    const pad = Buffer.from(mac(handedIn, line(label, nonce)), 'hex');
    return hex(Buffer.from(value, 'hex').map((byte, i) => byte ^ pad[i]));
  };
  let out = taken;
  const self = {
    key,
    start,
    ticket,
    token: mac(key, lines('corvetail calls', PORT, start)),
    hello(nonce) {
      const answer = { start, proof: mac(key, line('corvetail hello', nonce)) };
      if (portSecret) answer.ticket_proof = mac(ticket, line('corvetail ticket', nonce));
      if (portSecret && handedIn) {
        answer.account = mac(handedIn, line('corvetail account', nonce));
        answer.key = wrap(key, 'corvetail key', nonce);
        answer.ticket = wrap(ticket, 'corvetail ticket pad', nonce);
      }
      return answer;
    },
    beat(nonce) {
      const beat = { start, proof: mac(key, line('corvetail stream', nonce)) };
      if (portSecret) beat.ticket_proof = mac(ticket, line('corvetail stream ticket', nonce));
      return beat;
    },
    // The first claim takes the start; after it only the ticket claims. Null: refused.
    claim(token, body) {
      if (token !== self.token || !portSecret) return null;
      const withTicket = body.ticket !== undefined;
      if (withTicket && body.ticket !== mac(ticket, lines('corvetail claim', PORT, start))) return null;
      if (!withTicket && out) return null;
      out ??= hex(randomBytes(32));
      const answer = { secret: portSecret, handover: out, ticket };
      answer.proof = mac(withTicket ? ticket : key, [line('corvetail claimed', body.nonce), answer.secret, answer.handover, answer.ticket].join('\n'));
      return answer;
    },
    next: () => program({ secret, port: PORT, handedIn: out ?? handedIn }),
    restarted: () => program({ key, secret, port: PORT, handedIn, ticket, taken: out }),
  };
  return self;
}

// A browser's storage for its pages of the port, shared by every page of that browser.
function browserStorage() {
  const kept = new Map();
  return { getItem: (name) => kept.get(name) ?? null, setItem: (name, value) => kept.set(name, String(value)), kept };
}

// Whoever holds the port now answers: a program start, or a listener of its own. The page under
// test is the link with its presence, as the page wires them; `storage` is its browser's.
function page(key, firstHolder = null, storage = browserStorage()) {
  const { subtle, clock } = trackedWebCrypto(handClock());
  const seen = { hellos: [], streams: [], claims: [], said: [], delivered: [], met: [], learned: [], refused: [] };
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
    claim: async (token, body) => {
      seen.claims.push({ token, body });
      if (!holder) throw new TypeError('Failed to fetch');
      return holder.claim?.(token, body) ?? null;
    },
    tickets: createTickets({ storage, subtle }),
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
    keyRefused: (why) => seen.refused.push(why),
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
    storage,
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

// A page that loaded and met `holder`, whose stream proved itself.
async function meets(key, holder, storage) {
  const p = page(key, holder, storage);
  await p.clock.advanceTo(0);
  await p.streamSays('program-alive', holder.beat(p.lastStream().nonce));
  return p;
}

async function connected(key = hex(randomBytes(32)), options = {}) {
  const first = program({ key, ...options });
  return { p: await meets(key, first), first };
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

describe('loopback link: taking a start', () => {
  test("the first page takes the start, its browser's pages after it claim with the ticket, another browser's works for this start alone", async () => {
    const secret = hex(randomBytes(32));
    const { p, first } = await connected(undefined, { secret });
    const portSecret = mac(secret, `corvetail page\n${PORT}`);
    assert.deepEqual(p.seen.learned, [portSecret], "the claim's secret is the page's, to seal under");
    assert.equal(p.seen.claims[0].token, first.token);
    assert.equal(p.seen.claims[0].body.ticket, undefined, 'the first page has no ticket to show');
    assert.ok(![...p.storage.kept.values()].some((kept) => kept.includes(first.key)), 'the key is not kept');

    const reloaded = await meets(first.key, first, p.storage);
    const shown = reloaded.seen.claims[0].body.ticket;
    assert.equal(shown, mac(first.ticket, lines('corvetail claim', PORT, first.start)), 'a proof of the ticket, not the ticket');
    assert.deepEqual(reloaded.seen.learned, [portSecret]);

    const elsewhere = await meets(first.key, first);
    assert.deepEqual(elsewhere.seen.learned, [], 'refused: the start was taken');
    assert.equal(await elsewhere.credential(), first.token, 'it still calls this start');
    assert.deepEqual([...elsewhere.seen.said, ...elsewhere.seen.refused], [], 'and says nothing of it');
  });

  // A loaded machine: the stream breaks while the page's first claim is out, and the next stream
  // proves itself before that claim's answer comes. Sent then without the ticket the answer is
  // about to give, the second claim would be refused as another page's, and the page left
  // without its secret.
  test('a claim waits for the one still out, and shows the ticket that one answered', async () => {
    const secret = hex(randomBytes(32));
    const first = program({ secret });
    let answer = null;
    const slow = { ...first, claim: (token, body) => new Promise((resolve) => (answer = () => resolve(first.claim(token, body)))) };
    const p = page(first.key, slow);
    await p.clock.advanceTo(0);
    await p.streamSays('program-alive', first.beat(p.lastStream().nonce));
    assert.equal(p.seen.claims.length, 1);
    p.hold(first);
    await p.streamBreaks();
    await p.clock.advanceTo(p.clock.now() + HELLO_AGAIN_MS);
    await p.streamSays('program-alive', first.beat(p.lastStream().nonce));
    assert.equal(p.seen.claims.length, 1, 'the second claim waits for the first');
    answer();
    await p.clock.advanceTo(p.clock.now());
    assert.equal(p.seen.claims.length, 2);
    assert.equal(p.seen.claims[1].body.ticket, mac(first.ticket, lines('corvetail claim', PORT, first.start)), 'it shows the ticket');
    assert.deepEqual(p.seen.learned, [mac(secret, `corvetail page\n${PORT}`), mac(secret, `corvetail page\n${PORT}`)], 'both granted');
  });

  // The program went between the stream's proof and the claim, and someone else answers the claim.
  const answers = [
    { what: 'made-up values', answer: () => ({ secret: hex(randomBytes(32)), handover: hex(randomBytes(32)), ticket: hex(randomBytes(32)), proof: hex(randomBytes(32)) }) },
    {
      what: "the ticket's start's values proved with the key, to a page that showed its ticket",
      answer: (body, real) => {
        const values = { secret: hex(randomBytes(32)), handover: hex(randomBytes(32)), ticket: real.ticket };
        return { ...values, proof: mac(real.key, [lines('corvetail claimed', PORT, body.nonce, real.start), values.secret, values.handover, values.ticket].join('\n')) };
      },
    },
  ];
  for (const { what, answer } of answers) {
    test(`a claim answered by someone else with ${what} hands the page nothing`, async () => {
      const secret = hex(randomBytes(32));
      const { p, first } = await connected(undefined, { secret });
      const kept = new Map(p.storage.kept);
      const reloaded = page(first.key, first, p.storage);
      await reloaded.clock.advanceTo(0);
      reloaded.hold({ hello: () => ({}), claim: (token, body) => answer(body, first) });
      await reloaded.streamSays('program-alive', first.beat(reloaded.lastStream().nonce));
      assert.equal(reloaded.seen.claims.length, 1);
      assert.deepEqual(reloaded.seen.learned, []);
      assert.deepEqual(p.storage.kept, kept, 'no ticket of theirs is kept');
    });
  }
});

describe('loopback link: someone who saw the printed address', () => {
  test('while the program is off, a holder of the key gets nothing from the page that took the start, nor from a page of its browser loaded since', async () => {
    const secret = hex(randomBytes(32));
    const { p, first } = await connected(undefined, { secret });
    // What he asked the program for while it ran, to replay: answers to nonces of his own.
    const recorded = [0, 1, 2].map(() => first.hello(hex(randomBytes(32))));
    p.hold(null);
    await p.streamBreaks();
    let round = 0;
    const holder = {
      ...program({ key: first.key, secret: hex(randomBytes(32)) }),
      hello(nonce) {
        const replayed = recorded[round++ % recorded.length];
        const start = round % 2 ? first.start : replayed.start;
        return { ...replayed, start, proof: mac(first.key, lines('corvetail hello', PORT, nonce, start)) };
      },
    };
    p.hold(holder);
    const streamsBefore = p.seen.streams.length;
    await p.clock.advanceTo(HELLO_AGAIN_MS * 20);
    assert.ok(p.seen.hellos.length > 10, 'the page goes on asking');
    assert.equal(p.seen.streams.length, streamsBefore, 'no stream opened, so no token sent');
    assert.equal(await p.credential(), null, 'no call, no draft');
    assert.deepEqual([p.seen.met, p.seen.said, p.seen.refused], [[], ['lost'], []]);

    const loaded = page(first.key, holder, p.storage);
    await loaded.clock.advanceTo(HELLO_AGAIN_MS * 10);
    assert.equal(loaded.seen.streams.length, 0);
    assert.equal(await loaded.credential(), null);
    assert.deepEqual(loaded.seen.refused, [], 'its key is right: the page says only that it has no program');
  });

  // The program proved itself to the page's /hello and went before the stream reached it; he took
  // the port at once and answers the stream with what a holder of the key can make.
  const holders = [
    {
      what: 'the page that took the start',
      async page(first, p) {
        p.hold(null);
        await p.streamBreaks();
        p.hold(first);
        await p.clock.advanceTo(HELLO_AGAIN_MS);
        return p;
      },
    },
    {
      what: 'a page of its browser loaded since',
      async page(first, p) {
        const loaded = page(first.key, first, p.storage);
        await loaded.clock.advanceTo(0);
        return loaded;
      },
    },
  ];
  const beats = [
    { what: 'the key alone', beat: (nonce, first) => ({ start: first.start, proof: mac(first.key, lines('corvetail stream', PORT, nonce, first.start)) }) },
    {
      what: "the key and the start's own ticket proof of a stream of his while it ran",
      beat: (nonce, first, his) => ({ ...first.beat(nonce), ticket_proof: first.beat(his).ticket_proof }),
    },
  ];
  for (const holder of holders) {
    for (const { what, beat } of beats) {
      test(`a stream proving ${what} is dropped by ${holder.what}: it hears nothing of it, claims nothing and calls nobody`, async () => {
        const secret = hex(randomBytes(32));
        const { p, first } = await connected(undefined, { secret });
        const q = await holder.page(first, p);
        const taken = q.lastStream();
        assert.equal(taken.holder, first, "the stream was opened on the program's own proof");
        q.hold({ hello: (nonce) => ({ start: first.start, proof: mac(first.key, lines('corvetail hello', PORT, nonce, first.start)) }), claim: () => null });
        const before = { delivered: q.seen.delivered.length, claims: q.seen.claims.length, learned: q.seen.learned.length };
        await q.streamSays('program-alive', beat(taken.nonce, first, hex(randomBytes(32))));
        await q.streamSays('group-updated', { id: 'g1' });
        assert.ok(taken.closed, 'the stream is dropped');
        assert.deepEqual({ delivered: q.seen.delivered.length, claims: q.seen.claims.length, learned: q.seen.learned.length }, before, 'nothing heard, no claim sent, nothing learned');
        assert.equal(await q.credential(), null, 'no call goes to him');
        await q.clock.advanceTo(q.clock.now() + HELLO_AGAIN_MS * 10);
        assert.equal(q.lastStream(), taken, 'the page opens him no other stream');
        assert.equal(await q.credential(), null);
        assert.deepEqual([q.seen.met, q.seen.said.filter((said) => said === 'reload')], [[], []]);
      });
    }
  }
});

describe("loopback link: the person's own quit and start, a new key", () => {
  test('the page that took the start meets the next, which hands over its key and ticket; at the new key its browser trusts only that ticket', async () => {
    const secret = hex(randomBytes(32));
    const { p, first } = await connected(undefined, { secret });
    p.hold(null);
    await p.streamBreaks();
    const next = first.next();
    p.hold(next);
    await p.clock.advanceTo(HELLO_AGAIN_MS * 2);
    assert.deepEqual(p.seen.met, [next.key]);
    assert.equal(await p.credential(), null, 'the page leaves for the new key: nothing is sent with the old');

    const holderOfTheNewKey = { ...program({ key: next.key }), claim: () => null };
    const doubted = page(next.key, holderOfTheNewKey, p.storage);
    await doubted.clock.advanceTo(HELLO_AGAIN_MS * 5);
    assert.equal(doubted.seen.streams.length, 0, 'the new key without its ticket is not met');

    const loaded = await meets(next.key, next, p.storage);
    assert.equal(loaded.seen.claims[0].body.ticket, mac(next.ticket, lines('corvetail claim', PORT, next.start)), 'it claims with the ticket it was handed');
    assert.deepEqual(loaded.seen.learned, [mac(secret, `corvetail page\n${PORT}`)], 'the same secret: what it sealed opens');
  });

  // The person opened the new start's address in her tab before it met the start by itself, and
  // another browser took the start first: the load would lose the handover secret in memory.
  test('a new address opened in the tab first takes its ticket along, and the page it loads claims the start another browser took', async () => {
    const secret = hex(randomBytes(32));
    const { p, first } = await connected(undefined, { secret });
    p.hold(null);
    await p.streamBreaks();
    const next = first.next();
    await meets(next.key, next);
    p.hold(next);
    const asked = p.link.keepTicketOf(next.key);
    await p.clock.advanceTo(p.clock.now());
    await asked;
    const loaded = await meets(next.key, next, p.storage);
    assert.deepEqual(loaded.seen.learned, [mac(secret, `corvetail page\n${PORT}`)]);

    const stray = page(first.key, first, browserStorage());
    await stray.clock.advanceTo(0);
    await stray.link.keepTicketOf(next.key);
    assert.equal(stray.storage.kept.size, 0, 'a page that took no start has no ticket to take along');
  });

  test('a restart with the same key keeps the ticket: the reloaded page claims the start again', async () => {
    const secret = hex(randomBytes(32));
    const { p, first } = await connected(undefined, { secret });
    const again = first.restarted();
    const reloaded = await meets(first.key, again, p.storage);
    assert.ok(reloaded.seen.claims[0].body.ticket);
    assert.deepEqual(reloaded.seen.learned, [mac(secret, `corvetail page\n${PORT}`)]);
  });

  test('a start of another account, or a listener that knows no secret, is not met', async () => {
    const secret = hex(randomBytes(32));
    const { p } = await connected(undefined, { secret });
    p.hold(null);
    await p.streamBreaks();
    p.hold(program({ secret: hex(randomBytes(32)), handedIn: hex(randomBytes(32)) }));
    await p.clock.advanceTo(HELLO_AGAIN_MS * 5);
    p.hold(program());
    await p.clock.advanceTo(HELLO_AGAIN_MS * 10);
    assert.deepEqual(p.seen.met, []);
    assert.deepEqual(p.seen.said, ['lost']);
  });
});

describe('loopback link: an address that cannot call its program', () => {
  const cases = [
    { what: 'no key', key: '', holder: () => program(), said: ['missing'] },
    { what: 'a key that is no 64 hex digits', key: 'a'.repeat(63), holder: () => program(), said: ['missing'] },
    { what: "another start's key, the program answering", key: hex(randomBytes(32)), holder: () => program({ secret: hex(randomBytes(32)), handedIn: hex(randomBytes(32)) }), said: ['wrong'] },
    { what: 'its key with the program off', key: hex(randomBytes(32)), holder: () => null, said: [] },
  ];
  for (const c of cases) {
    test(`${c.what}: the page says ${c.said.join() || 'nothing of its address'} and calls nobody`, async () => {
      const p = page(c.key, c.holder());
      await p.clock.advanceTo(HELLO_AGAIN_MS * 5);
      assert.deepEqual(p.seen.refused, c.said);
      assert.equal(p.seen.streams.length, 0);
      assert.equal(await p.credential(), null);
    });
  }

  test('a page that met its program says only that it lost it when another key answers; one that had it wrong hears when its key is proven', async () => {
    const { p } = await connected();
    p.hold(null);
    await p.streamBreaks();
    p.hold(program());
    await p.clock.advanceTo(HELLO_AGAIN_MS * 5);
    assert.deepEqual(p.seen.refused, []);

    const key = hex(randomBytes(32));
    const late = page(key, program());
    await late.clock.advanceTo(HELLO_AGAIN_MS);
    late.hold(program({ key }));
    await late.clock.advanceTo(HELLO_AGAIN_MS * 3);
    assert.deepEqual(late.seen.refused, ['wrong', null]);
  });
});

// The values both sides make, against figures made outside this code (see the data file's head).
test('the proofs match the known answers', async () => {
  const vectors = JSON.parse(readFileSync(fileURLToPath(new URL('../data/page_proofs/vectors.json', import.meta.url)), 'utf8'));
  const { proofTexts, hmac, hexOf, unwrapped, bytesOf } = await import('../../ui/src/lib/page_proofs.js');
  const { key, port, nonce, start, port_secret: portSecret, handed_in: handedIn, ticket, handed_out: handedOut } = vectors.inputs;
  const mac = async (k, text) => hexOf(await hmac(webcrypto.subtle, bytesOf(k), text));
  assert.equal(await mac(key, proofTexts.hello(port, nonce, start)), vectors.hello);
  assert.equal(await mac(key, proofTexts.calls(port, start)), vectors.calls);
  assert.equal(await mac(key, proofTexts.stream(port, nonce, start)), vectors.stream);
  assert.equal(await mac(ticket, proofTexts.ticket(port, nonce, start)), vectors.ticket_proof);
  assert.equal(await mac(ticket, proofTexts.streamTicket(port, nonce, start)), vectors.stream_ticket_proof);
  assert.equal(await mac(ticket, proofTexts.claim(port, start)), vectors.claim);
  assert.equal(await mac(handedIn, proofTexts.account(port, nonce, start)), vectors.account);
  const h = bytesOf(handedIn);
  assert.equal(await unwrapped(webcrypto.subtle, h, proofTexts.keyPad(port, nonce, start), vectors.wrapped_key), key);
  assert.equal(await unwrapped(webcrypto.subtle, h, proofTexts.ticketPad(port, nonce, start), vectors.wrapped_ticket), ticket);
  const claimed = proofTexts.claimed(port, nonce, start, { secret: portSecret, handover: handedOut, ticket });
  assert.equal(await mac(key, claimed), vectors.claimed_with_key);
  assert.equal(await mac(ticket, claimed), vectors.claimed_with_ticket);
  // What the page keeps, sealed under the page secret: Python's seal opens, and the page's own,
  // with the same nonce, is the same.
  const s = bytesOf(portSecret);
  const { createPageSeal, STORAGE_KEY_TEXT } = await import('../../ui/src/lib/page_seal.js');
  const { storage } = vectors;
  assert.equal(hexOf(await hmac(webcrypto.subtle, s, STORAGE_KEY_TEXT)), storage.key);
  const seal = createPageSeal({ subtle: webcrypto.subtle, random: () => bytesOf(storage.iv) });
  await seal.learn(s);
  assert.equal(await seal.openText(storage.name, JSON.stringify({ iv: storage.iv, sealed: storage.sealed })), storage.plain);
  assert.deepEqual(JSON.parse(await seal.sealText(storage.name, storage.plain)), { iv: storage.iv, sealed: storage.sealed });
});
