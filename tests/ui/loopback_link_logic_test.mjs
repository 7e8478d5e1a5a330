// The page's side of who takes a start (ui/src/lib/loopback_link.js, page_credential.js), run by
// Node's own test runner against a program made here with Node's HMAC — a second implementation of
// the rule beside the page's — and against listeners that hold the port without the key or the
// credential. The page sends nothing that opens anything before a start proves itself, claims with
// the key and a credential of its own or with the credential a start proves it knows, takes what a
// claim or a stream answers only when it proves that credential, and says why when no start takes
// it. Every tab of one browser shares its credential store and its locks; each tab has its own
// session storage, which a reload keeps.
import assert from 'node:assert/strict';
import { createHmac, randomBytes, webcrypto } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { HELLO_AGAIN_MS, UNFOLLOWED, createLoopbackLink } from '../../ui/src/lib/loopback_link.js';
import { PENDING_KEY, createCredentials } from '../../ui/src/lib/page_credential.js';
import { handClock } from './hand_clock.mjs';
import { trackedWebCrypto } from './tracked_webcrypto.mjs';

const PORT = '41597';
const ACCOUNT = hex(randomBytes(32));
const PORT_SECRET = mac(ACCOUNT, `corvetail page\n${PORT}`);

function hex(bytes) {
  return Buffer.from(bytes).toString('hex');
}
function mac(keyHex, text) {
  return createHmac('sha256', Buffer.from(keyHex, 'hex')).update(text).digest('hex');
}
const newHex = () => hex(randomBytes(32));

// One start of the program on `port`, by the rule of app/shell/browser/page_trust.hpp: `followed`
// is the credential (hex) the port's page followed from the last start; `keeps` false stands for a
// start that follows nobody (a stand-in port); `secret` false for a start with no account.
function program({ key = newHex(), followed = null, port = PORT, keeps = true, secret = true } = {}) {
  const start = newHex();
  const portSecret = secret ? mac(ACCOUNT, `corvetail page\n${port}`) : '';
  const line = (label, nonce) => (nonce === undefined ? [label, port, start] : [label, port, nonce, start]).join('\n');
  let holder = null;
  let contested = false;
  const granted = (nonce) => {
    const follows = keeps && !contested;
    const answer = { follows, proof: mac(holder, `${line('corvetail claimed', nonce)}\n${portSecret}\n${follows ? 1 : 0}`) };
    if (secret) answer.secret = portSecret;
    return { status: 200, answer };
  };
  const refused = () => {
    self.unfollowed ||= !contested;
    contested = true;
    return { status: 409, answer: null };
  };
  const self = {
    key,
    start,
    port,
    unfollowed: false,
    get holder() {
      return holder;
    },
    get contested() {
      return contested;
    },
    line,
    hello(nonce) {
      const known = [followed, holder !== followed ? holder : null].filter(Boolean);
      return { start, key: mac(key, line('corvetail hello', nonce)), pages: known.map((c) => mac(c, line('corvetail page hello', nonce))) };
    },
    claim(body) {
      if (!/^[0-9a-f]{64}$/.test(body?.nonce ?? '')) return { status: 400, answer: null };
      if (body.key) {
        const credential = /^[0-9a-fA-F]{64}$/.test(body.credential ?? '') ? body.credential.toLowerCase() : null;
        if (!credential) return { status: 400, answer: null };
        if (body.key !== mac(key, line('corvetail claim'))) return { status: 403, answer: null };
        if (holder === null) holder = credential;
        else if (holder !== credential) return refused();
        return granted(body.nonce);
      }
      const shows = (c) => c !== null && body.page === mac(c, line('corvetail page claim'));
      if (holder !== null && shows(holder)) return granted(body.nonce);
      if (!shows(followed)) return { status: 403, answer: null };
      if (holder !== null) return refused();
      holder = followed;
      return granted(body.nonce);
    },
    beat: (nonce) => ({ start, proof: mac(holder, line('corvetail stream', nonce)) }),
    token: () => mac(holder, line('corvetail calls')),
    // The person's next start on the port: it follows the page that took this one unchallenged.
    next: (options = {}) => program({ followed: contested ? null : holder, port, keeps, secret, ...options }),
  };
  return self;
}

// The Web Locks of one browser: one holder of a name at a time, the others queued in order; a
// page that goes lets go of what it holds (`left` settles).
function browserLocks() {
  const tails = new Map();
  return {
    request(name, act, left) {
      const run = (tails.get(name) ?? Promise.resolve()).then(() => act());
      tails.set(name, Promise.race([run.catch(() => {}), left]));
      return run;
    },
  };
}

// One browser: its IndexedDB record of the credential and its locks, shared by its tabs.
function browser({ locks = true } = {}) {
  let record = null;
  const self = {
    keys: { get: async () => record, put: async (value) => (record = value) },
    locks: locks ? browserLocks() : null,
    get record() {
      return record;
    },
    tab() {
      const kept = new Map();
      return {
        browser: self,
        session: { getItem: (name) => kept.get(name) ?? null, setItem: (name, value) => kept.set(name, String(value)), removeItem: (name) => kept.delete(name) },
        pending: () => kept.get(PENDING_KEY) ?? null,
      };
    },
  };
  return self;
}

// The machine: one hand-driven clock, and whoever holds the page's port now (a start of the
// program, a listener of its own, or nobody). Pages load in tabs of browsers and ask that holder.
function machine() {
  const { subtle, clock } = trackedWebCrypto(handClock());
  let holder = null;
  const self = {
    clock,
    hold: (next) => (holder = next),
    get holder() {
      return holder;
    },
    wait: (ms = 0) => clock.advanceTo(clock.now() + ms),
    // A page loaded in `tab` at an address with `key` (its hex, or '' for none).
    load(tab, key = '') {
      const seen = { hellos: [], claims: [], streams: [], delivered: [], trouble: [], took: 0, learned: [], followed: [], ended: 0, broken: 0 };
      let gone = false;
      let leave;
      const left = new Promise((resolve) => (leave = resolve));
      const locks = tab.browser.locks && { request: (name, act) => tab.browser.locks.request(name, act, left) };
      const reach = () => {
        if (gone || !holder) throw new TypeError('Failed to fetch');
        return holder;
      };
      const link = createLoopbackLink({
        key,
        port: PORT,
        hello: async (nonce) => {
          seen.hellos.push(nonce);
          return reach().hello(nonce);
        },
        claim: async (body) => {
          seen.claims.push(body);
          const answer = await reach().claim(body);
          if (gone) throw new TypeError('Failed to fetch');
          return answer;
        },
        openStream(url, handlers) {
          const params = new URL(url, 'http://127.0.0.1').searchParams;
          const stream = { token: params.get('token'), nonce: params.get('nonce'), handlers, names: new Set(), closed: false, holder };
          seen.streams.push(stream);
          return { listen: (name) => stream.names.add(name), close: () => (stream.closed = true) };
        },
        credentials: createCredentials({ keys: tab.browser.keys, session: tab.session, subtle, random: (n) => new Uint8Array(randomBytes(n)), locks }),
        subtle,
        random: (n) => new Uint8Array(randomBytes(n)),
        clock,
        deliver: (name, payload) => seen.delivered.push([name, payload]),
        broken: () => seen.broken++,
        took: () => seen.took++,
        secretLearned: (secret) => seen.learned.push(hex(secret)),
        followed: (follows) => seen.followed.push(follows),
        ended: () => seen.ended++,
        trouble: (why) => seen.trouble.push(why),
      });
      const stream = () => seen.streams.at(-1);
      return {
        link,
        seen,
        tab,
        stream,
        // The page goes (a reload, a closed tab): nothing it sends reaches anyone any more.
        unload() {
          gone = true;
          leave();
        },
        // Whoever holds the last stream's connection says `name` on it.
        async says(name, payload, on = stream()) {
          on.handlers.event(name, JSON.stringify(payload));
          await self.wait();
        },
        // The stream's first heartbeat, from the start it was opened on.
        proveStream: function () {
          const opened = stream();
          return this.says('program-alive', opened.holder.beat(opened.nonce), opened);
        },
        async breaks() {
          stream().handlers.broke();
          await self.wait();
        },
        // What a call made now shows, once its wait for a start that takes the page is over.
        async token() {
          const asked = link.token();
          await self.wait(2 * HELLO_AGAIN_MS);
          return asked;
        },
      };
    },
  };
  return self;
}

// A machine whose program is `start`, and a page of a fresh browser loaded with its key, past its
// first claim; `proven`: and past its stream's first heartbeat.
async function taken(start = program(), { proven = true } = {}) {
  const m = machine();
  m.hold(start);
  const p = m.load(browser().tab(), start.key);
  await m.wait();
  if (proven) await p.proveStream();
  return { m, p, start };
}

describe('loopback link: nothing goes out before a start proves itself', () => {
  const real = program();
  const listeners = [
    { what: 'a start id alone', hello: () => ({ start: real.start }) },
    { what: 'a hello proved with another key', hello: (nonce) => program().hello(nonce) },
    { what: "the program's answer to another nonce, replayed", hello: () => real.hello(newHex()) },
    { what: 'a proof that is no hex', hello: () => ({ start: real.start, key: 'z'.repeat(64), pages: ['z'.repeat(64)] }) },
    { what: 'a start of the same key on another port', hello: (nonce) => program({ key: real.key, port: '41598' }).hello(nonce) },
    { what: 'no start at all, a proof of the key beside it', hello: (nonce) => ({ key: real.hello(nonce).key }) },
  ];
  for (const listener of listeners) {
    test(`${listener.what}: the page neither claims, nor opens a stream, nor lets a call go`, async () => {
      const m = machine();
      m.hold({ hello: listener.hello, claim: () => ({ status: 500, answer: null }) });
      const p = m.load(browser().tab(), real.key);
      await m.wait(HELLO_AGAIN_MS * 10);
      assert.ok(p.seen.hellos.length > 5, 'the page goes on asking');
      assert.deepEqual([p.seen.claims, p.seen.streams, p.seen.took], [[], [], 0]);
      assert.equal(await p.token(), null);
    });
  }

  // A browser that took an earlier start: the listener replays what that start answered.
  test("a replay of the pages' proofs of an earlier start: a browser holding a credential claims nothing", async () => {
    const { m, p, start } = await taken();
    const heard = start.hello(newHex());
    m.hold({ hello: () => heard, claim: () => ({ status: 500, answer: null }) });
    p.unload();
    const reloaded = m.load(p.tab);
    await m.wait(HELLO_AGAIN_MS * 10);
    assert.deepEqual([reloaded.seen.claims, reloaded.seen.streams], [[], []]);
    assert.equal(await reloaded.token(), null);
  });

  test('the key leaves the page inside its proofs only, and the credential only with the claim that takes the start', async () => {
    const { p, start } = await taken();
    const streams = p.seen.streams.map(({ token, nonce }) => ({ token, nonce }));
    assert.ok(!JSON.stringify([p.seen.hellos, p.seen.claims, streams]).includes(start.key));
    assert.ok(!JSON.stringify([p.seen.hellos, streams]).includes(start.holder));
    assert.deepEqual(p.seen.claims.map((body) => body.credential), [start.holder]);
  });
});

describe('loopback link: the claim', () => {
  test('a proof of the key: the claim shows the key and a credential made for it, kept pending until the start is taken', async () => {
    const start = program();
    let answer;
    const m = machine();
    m.hold({ ...start, claim: (body) => new Promise((resolve) => (answer = () => resolve(start.claim(body)))) });
    const tab = browser().tab();
    const p = m.load(tab, start.key);
    await m.wait();
    assert.equal(p.seen.claims.length, 1);
    const [body] = p.seen.claims;
    assert.deepEqual(Object.keys(body).sort(), ['credential', 'key', 'nonce']);
    assert.equal(body.key, mac(start.key, start.line('corvetail claim')));
    assert.equal(body.credential, tab.pending(), 'the credential waits in the tab until the answer');
    assert.equal(tab.browser.record, null);

    answer();
    await m.wait();
    assert.equal(start.holder, body.credential);
    assert.equal(tab.pending(), null, 'taken: it leaves the session');
    assert.equal(tab.browser.record.key.extractable, false, 'kept as a key the browser will not give back');
    assert.deepEqual([p.seen.took, p.seen.learned, p.seen.followed, p.seen.trouble], [1, [PORT_SECRET], [true], []]);
    assert.equal(p.stream().token, mac(body.credential, start.line('corvetail calls')));
  });

  // The page's first calls are made as it loads: on a loaded machine its claim may take longer
  // than a call waits for a program that does not answer at all.
  test('a call made as the page loads waits for a claim as long as it takes once the program answered, and fails soon when nothing answers', async () => {
    const start = program();
    let answer;
    const m = machine();
    m.hold({ ...start, claim: (body) => new Promise((resolve) => (answer = () => resolve(start.claim(body)))) });
    const p = m.load(browser().tab(), start.key);
    const asked = p.link.token();
    await m.wait(10 * HELLO_AGAIN_MS);
    answer();
    await m.wait();
    assert.equal(await asked, mac(start.holder, start.line('corvetail calls')), 'the call goes with the start it waited for');

    const frozen = machine();
    frozen.hold({ hello: () => new Promise(() => {}), claim: () => new Promise(() => {}) });
    const waiting = frozen.load(browser().tab(), start.key).link.token();
    await frozen.wait(2 * HELLO_AGAIN_MS);
    assert.equal(await waiting, null, 'a program that does not answer /hello: the call is not sent');
  });

  // The browser took the last start on this port; the next start follows it, and proves so.
  const returning = [
    { what: 'a reload without the key', key: () => '' },
    { what: "a reload of the address with the last start's key", key: (last) => last.key },
    { what: "the address of the new start's key", key: (last, next) => next.key },
  ];
  for (const { what, key } of returning) {
    test(`a start that proves the browser's credential, ${what}: the page claims with the credential alone`, async () => {
      const { m, p, start } = await taken();
      const next = start.next();
      m.hold(next);
      p.unload();
      const loaded = m.load(p.tab, key(start, next));
      await m.wait();
      assert.equal(loaded.seen.claims.length, 1);
      assert.deepEqual(loaded.seen.claims[0], { nonce: loaded.seen.claims[0].nonce, page: mac(start.holder, next.line('corvetail page claim')) });
      assert.equal(next.holder, start.holder);
      await loaded.proveStream();
      assert.equal(await loaded.token(), next.token());
      assert.deepEqual([loaded.seen.learned, loaded.seen.trouble], [[PORT_SECRET], []]);
    });
  }

  // A tab opened at the printed address in a browser whose credential that start proves, and the
  // program quits between the tab's /hello and its claim: whoever takes the port and knows the
  // address's key (he saw it) answers every later /hello with the key's proof.
  test('after a start proved the browser\'s credential, a listener who knows the key gets no claim with the key, so no credential of his making', async () => {
    const { m, p, start } = await taken();
    const next = start.next();
    const listener = {
      hello: (nonce) => ({ start: next.start, key: mac(next.key, next.line('corvetail hello', nonce)), pages: [] }),
      claim: (body) => {
        const made = body.credential ?? newHex();
        return { status: 200, answer: { secret: PORT_SECRET, follows: true, proof: mac(made, `${next.line('corvetail claimed', body.nonce)}\n${PORT_SECRET}\n1`) } };
      },
    };
    m.hold({ ...next, hello: (nonce) => (m.hold(listener), next.hello(nonce)) });
    p.unload();
    const tab = m.load(p.tab, next.key);
    await m.wait(HELLO_AGAIN_MS * 5);
    assert.deepEqual(tab.seen.claims.map((body) => Object.keys(body).sort()), [['nonce', 'page']], 'one claim, with the credential\'s proof');
    assert.deepEqual([tab.seen.took, tab.seen.streams], [0, []]);
    assert.ok(tab.seen.hellos.length > 3, 'the tab goes on asking him');
    assert.equal(await tab.token(), null);
  });

  // A reload before the claim's answer: the tab's pending credential is the one claimed again.
  const reloads = [
    { what: 'the claim reached the program and its answer was lost', reached: true },
    { what: 'the claim never reached the program', reached: false },
  ];
  for (const { what, reached } of reloads) {
    test(`a reload before the answer, ${what}: the start is taken with the same credential, and nobody contests it`, async () => {
      const start = program();
      const m = machine();
      m.hold({ ...start, claim: (body) => (reached && start.claim(body), new Promise(() => {})) });
      const tab = browser().tab();
      const first = m.load(tab, start.key);
      await m.wait();
      const made = first.seen.claims[0].credential;
      first.unload();
      m.hold(start);
      const reloaded = m.load(tab, start.key);
      await m.wait();
      await reloaded.proveStream();
      const [claimed] = reloaded.seen.claims;
      if (reached) assert.equal(claimed.page, mac(made, start.line('corvetail page claim')), 'the start proves it knows the pending one');
      else assert.equal(claimed.credential, made);
      assert.equal(reloaded.seen.claims.length, 1);
      assert.deepEqual([start.holder, start.contested], [made, false]);
      assert.equal(await reloaded.token(), start.token());
      assert.equal(tab.pending(), null);
    });
  }

  test('two tabs of one browser claiming with the key at once end with one credential, and nobody contests the start', async () => {
    const start = program();
    const m = machine();
    m.hold(start);
    const shared = browser();
    const pages = [m.load(shared.tab(), start.key), m.load(shared.tab(), start.key)];
    await m.wait(HELLO_AGAIN_MS);
    assert.deepEqual(pages.map((p) => p.seen.trouble), [[], []]);
    assert.equal(start.contested, false);
    assert.equal(pages.flatMap((p) => p.seen.claims).filter((body) => body.key).length, 1, 'one key claim');
    for (const p of pages) await p.proveStream();
    const tokens = await Promise.all(pages.map((p) => p.token()));
    assert.deepEqual(tokens, [start.token(), start.token()]);
  });

  test("a start another browser took: 'taken', the made credential forgotten, and that start not claimed again", async () => {
    const { m, start } = await taken();
    const tab = browser().tab();
    const elsewhere = m.load(tab, start.key);
    await m.wait(HELLO_AGAIN_MS * 10);
    assert.equal(elsewhere.seen.claims.length, 1);
    assert.ok(elsewhere.seen.hellos.length > 5, 'it goes on asking');
    assert.deepEqual([elsewhere.seen.trouble, elsewhere.seen.took, elsewhere.seen.streams], [['taken'], 0, []]);
    assert.deepEqual([tab.pending(), tab.browser.record], [null, null]);
    assert.equal(await elsewhere.token(), null);
    assert.equal(start.unfollowed, true, 'the contest is told to the holder');
  });

  // The program went between the page's hello and its claim, and someone else answers the claim.
  const forged = [
    { what: 'proved with the key', answer: (body, start) => ({ secret: PORT_SECRET, follows: true, proof: mac(start.key, `${start.line('corvetail claimed', body.nonce)}\n${PORT_SECRET}\n1`) }) },
    { what: 'proved for another nonce', answer: (body, start) => ({ secret: PORT_SECRET, follows: true, proof: mac(body.credential, `${start.line('corvetail claimed', newHex())}\n${PORT_SECRET}\n1`) }) },
    { what: 'a secret of his own', answer: (body, start) => ({ secret: newHex(), follows: true, proof: mac(body.credential, `${start.line('corvetail claimed', body.nonce)}\n${PORT_SECRET}\n1`) }) },
    { what: '"follows" turned', answer: (body, start) => ({ secret: PORT_SECRET, follows: false, proof: mac(body.credential, `${start.line('corvetail claimed', body.nonce)}\n${PORT_SECRET}\n1`) }) },
    { what: 'no proof', answer: () => ({ secret: PORT_SECRET, follows: true }) },
    { what: 'a secret that is no hex', answer: () => ({ secret: 'z'.repeat(64), follows: true, proof: newHex() }) },
  ];
  for (const { what, answer } of forged) {
    test(`a granted claim ${what} is ignored: nothing kept, nothing learned, and the next round claims with the same credential`, async () => {
      const start = program();
      const m = machine();
      m.hold({ ...start, claim: (body) => ({ status: 200, answer: answer(body, start) }) });
      const tab = browser().tab();
      const p = m.load(tab, start.key);
      await m.wait();
      const made = p.seen.claims[0].credential;
      assert.deepEqual([p.seen.took, p.seen.learned, p.seen.followed, p.seen.streams, tab.browser.record], [0, [], [], [], null]);
      assert.equal(tab.pending(), made);
      m.hold(start);
      await m.wait(HELLO_AGAIN_MS);
      assert.equal(p.seen.claims.at(-1).credential, made);
      assert.equal(start.holder, made);
      assert.deepEqual(p.seen.learned, [PORT_SECRET]);
    });
  }
});

describe('loopback link: the stream', () => {
  // The program proved itself and took the claim, then went before the stream reached it; the
  // stream reaches whoever took the port.
  const beats = [
    { what: 'a heartbeat without a proof', first: (nonce, start) => ['program-alive', { start: start.start }] },
    { what: "a proof of the page's earlier stream", first: (nonce, start) => ['program-alive', start.beat(newHex())] },
    { what: 'a proof made with the key', first: (nonce, start) => ['program-alive', { start: start.start, proof: mac(start.key, start.line('corvetail stream', nonce)) }] },
    {
      what: 'a heartbeat of another start, proven',
      first: (nonce, start) => {
        const other = newHex();
        return ['program-alive', { start: other, proof: mac(start.holder, ['corvetail stream', PORT, nonce, other].join('\n')) }];
      },
    },
    { what: 'another event first', first: () => ['group-updated', { id: 'g1' }] },
    { what: '"page-unfollowed" first', first: () => [UNFOLLOWED, {}] },
  ];
  for (const { what, first } of beats) {
    test(`a stream answered with ${what}: nothing of it counts, and it is dropped`, async () => {
      const { m, p, start } = await taken(program(), { proven: false });
      const opened = p.stream();
      await p.says(...first(opened.nonce, start));
      await p.says('group-updated', { id: 'g2' });
      assert.ok(opened.closed);
      assert.deepEqual([p.seen.delivered, p.seen.followed], [[], [true]]);
      await m.wait(HELLO_AGAIN_MS);
      assert.notEqual(p.stream(), opened, 'the page asks again, and opens another');
    });
  }

  test('the proven heartbeat counts, and what follows it on the stream is heard', async () => {
    const { p, start } = await taken(program(), { proven: false });
    await p.proveStream();
    await p.says('group-updated', { id: 'g1' });
    assert.deepEqual(p.seen.delivered, [['program-alive', { start: start.start }], ['group-updated', { id: 'g1' }]]);
    assert.ok(!p.stream().closed);
  });

  const follows = [
    { what: 'a granted claim that follows, then "page-unfollowed"', start: () => program(), unfollowed: true, followed: [true, false] },
    { what: 'a granted claim that follows', start: () => program(), unfollowed: false, followed: [true] },
    { what: 'a start that follows nobody', start: () => program({ keeps: false }), unfollowed: false, followed: [false] },
  ];
  for (const c of follows) {
    test(`${c.what}: the page hears followed ${c.followed.join(', then ')}`, async () => {
      const { p } = await taken(c.start());
      if (c.unfollowed) await p.says(UNFOLLOWED, {});
      assert.deepEqual(p.seen.followed, c.followed);
      assert.ok(!p.seen.delivered.some(([name]) => name === UNFOLLOWED), 'not an event of the screens');
    });
  }
});

describe('loopback link: the start a page was not followed from is over', () => {
  const afterwards = [
    { what: 'nothing answers', follows: false, holder: () => null, ended: 1 },
    { what: 'another start answers', follows: false, holder: (start) => start.next(), ended: 1 },
    { what: 'a listener answers with a start of its own', follows: false, holder: () => ({ hello: () => ({ start: newHex() }) }), ended: 1 },
    { what: 'the same start answers again', follows: false, holder: (start) => start, ended: 0 },
    { what: 'nothing answers, the page followed', follows: true, holder: () => null, ended: 0 },
  ];
  for (const c of afterwards) {
    test(`its stream broke and ${c.what}: ended ${c.ended ? 'once' : 'never'}`, async () => {
      const { m, p, start } = await taken();
      if (!c.follows) await p.says(UNFOLLOWED, {});
      m.hold(c.holder(start));
      await p.breaks();
      await m.wait(HELLO_AGAIN_MS * 5);
      assert.equal(p.seen.ended, c.ended);
      if (c.holder(start) === start) assert.equal(await p.token(), start.token(), 'the same start is claimed again');
    });
  }
});

describe('loopback link: a page no start takes says why', () => {
  const held = async () => {
    const { p, start } = await taken(program(), { proven: false });
    p.unload();
    return { tab: p.tab, start };
  };
  const cases = [
    { what: 'no key and no credential, the program off', holder: () => null, key: () => '', said: ['missing'] },
    { what: 'no key and no credential', holder: () => program(), key: () => '', said: ['missing'] },
    { what: 'a key that is no 64 hex digits', holder: () => program(), key: () => 'a'.repeat(63), said: ['missing'] },
    { what: "another start's key", holder: () => program(), key: () => newHex(), said: ['wrong'] },
    { what: 'its key, the program off', holder: () => null, key: () => newHex(), said: [] },
    { what: 'a credential the start does not know', holder: () => program(), key: () => '', said: ['left'], credential: true },
    { what: "a credential the start does not know, and the last start's key", holder: () => program(), key: (last) => last.key, said: ['wrong'], credential: true },
  ];
  for (const c of cases) {
    test(`${c.what}: the page says ${c.said.join() || 'nothing of its address'}, and calls nobody`, async () => {
      const m = machine();
      const { tab, start } = c.credential ? await held() : { tab: browser().tab(), start: null };
      m.hold(c.holder());
      const p = m.load(tab, c.key(start));
      await m.wait(HELLO_AGAIN_MS * 5);
      assert.deepEqual(p.seen.trouble, c.said);
      assert.deepEqual([p.seen.claims, p.seen.streams], [[], []]);
      assert.equal(await p.token(), null);
    });
  }

  // What said why clears once a start takes the page after all.
  const cleared = [
    {
      what: "'left', then a start that follows its credential",
      async run(m) {
        const { p, start } = await taken();
        p.unload();
        m.hold(program());
        const q = m.load(p.tab);
        await m.wait(HELLO_AGAIN_MS);
        m.hold(program({ followed: start.holder }));
        return { q, said: ['left', null] };
      },
    },
    {
      what: "'wrong', then a start that follows its credential",
      async run(m) {
        const { p, start } = await taken();
        p.unload();
        m.hold(program());
        const q = m.load(p.tab, start.key);
        await m.wait(HELLO_AGAIN_MS);
        m.hold(start.next());
        return { q, said: ['wrong', null] };
      },
    },
    {
      what: "'missing', then another tab of its browser takes the start",
      async run(m) {
        const start = program();
        m.hold(start);
        const shared = browser();
        const q = m.load(shared.tab());
        await m.wait(HELLO_AGAIN_MS);
        m.load(shared.tab(), start.key);
        return { q, said: ['missing', null] };
      },
    },
  ];
  for (const c of cleared) {
    test(`${c.what}: the trouble clears and the page calls that start`, async () => {
      const m = machine();
      const { q, said } = await c.run(m);
      await m.wait(HELLO_AGAIN_MS * 2);
      await q.proveStream();
      assert.deepEqual(q.seen.trouble, said);
      assert.equal(q.seen.took, 1);
      assert.equal(await q.token(), m.holder.token());
    });
  }
});

// The values the page makes, and those the program made here makes, against figures made outside
// this code by Python (see the data file's head), and what the page seals against the same.
test('the proofs and the seal match the known answers', async () => {
  const { proofTexts, hmac, hexOf, bytesOf } = await import('../../ui/src/lib/page_proofs.js');
  const vectors = JSON.parse(readFileSync(fileURLToPath(new URL('../data/page_proofs/vectors.json', import.meta.url)), 'utf8'));
  const { key, credential, port, nonce, start, port_secret: secret } = vectors.inputs;
  const page = async (k, text) => hexOf(await hmac(webcrypto.subtle, bytesOf(k), text));
  const cases = [
    ['key_hello', key, proofTexts.keyHello(port, nonce, start), `corvetail hello\n${port}\n${nonce}\n${start}`],
    ['key_claim', key, proofTexts.keyClaim(port, start), `corvetail claim\n${port}\n${start}`],
    ['page_hello', credential, proofTexts.pageHello(port, nonce, start), `corvetail page hello\n${port}\n${nonce}\n${start}`],
    ['page_claim', credential, proofTexts.pageClaim(port, start), `corvetail page claim\n${port}\n${start}`],
    ['claimed_follows', credential, proofTexts.claimed(port, nonce, start, secret, true), `corvetail claimed\n${port}\n${nonce}\n${start}\n${secret}\n1`],
    ['claimed_unfollowed', credential, proofTexts.claimed(port, nonce, start, secret, false), `corvetail claimed\n${port}\n${nonce}\n${start}\n${secret}\n0`],
    ['claimed_without_secret', credential, proofTexts.claimed(port, nonce, start, '', false), `corvetail claimed\n${port}\n${nonce}\n${start}\n\n0`],
    ['calls', credential, proofTexts.calls(port, start), `corvetail calls\n${port}\n${start}`],
    ['stream', credential, proofTexts.stream(port, nonce, start), `corvetail stream\n${port}\n${nonce}\n${start}`],
  ];
  for (const [name, k, text, written] of cases) {
    assert.equal(await page(k, text), vectors[name], `the page's ${name}`);
    assert.equal(mac(k, written), vectors[name], `the test's own ${name}`);
  }
  assert.equal(mac(vectors.inputs.account_secret, `corvetail page\n${port}`), secret, "the test's own port secret");

  // What the page keeps, sealed under the page secret: Python's seal opens, and the page's own,
  // with the same nonce, is the same.
  const s = bytesOf(secret);
  const { createPageSeal, STORAGE_KEY_TEXT } = await import('../../ui/src/lib/page_seal.js');
  const { storage } = vectors;
  assert.equal(hexOf(await hmac(webcrypto.subtle, s, STORAGE_KEY_TEXT)), storage.key);
  const seal = createPageSeal({ subtle: webcrypto.subtle, random: () => bytesOf(storage.iv) });
  await seal.learn(s);
  assert.equal(await seal.openText(storage.name, JSON.stringify({ iv: storage.iv, sealed: storage.sealed })), storage.plain);
  assert.deepEqual(JSON.parse(await seal.sealText(storage.name, storage.plain)), { iv: storage.iv, sealed: storage.sealed });
});
