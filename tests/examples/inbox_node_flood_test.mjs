// The inbox node as a program under hostile input, from outside, on loopback addresses only
// (127.0.0.0/8, in the namespace tests/isolated_network.sh gives it):
//   1. sixteen addresses post into one inbox while its owner reads it: every read is served;
//   2. slow request bodies: one address holds at most its share of the connections, and with
//      the rest held by strangers' slow bodies from twenty addresses the owner is still served;
//   3. thirty-two addresses posting 1-byte items fill a node's byte budget, which counts the
//      rows, and a newcomer can still post;
//   4. slow bodies from twenty addresses that never let up (each one opened again as soon as the
//      node closes it): the record sent slowly by an owner the node knows (it came back after its
//      first record) is answered, and so are its reads and slow records when the flood carries
//      the credential of a key that made one signed write;
//   5. four addresses posting into one inbox as fast as they can: a stranger's posts into it
//      get through;
//   6. sixteen addresses filling the records' half of the budget with index blobs under fresh
//      keys: a newcomer's delivery record, contact slot and account page, and an owner's page
//      that grows, are still taken, and what the owner kept stays;
//   7. a budget that cannot hold the empty database and one item is refused at start.
// Every figure it prints is its own count. Signatures are made with node:crypto's Ed25519.
//   node inbox_node_flood_test.mjs <inbox_node binary>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import { createInterface } from 'node:readline';

const [binary] = process.argv.slice(2);
const STEP_MS = 30_000;

// What the node's budget counts: an empty database's pages (one for each of its 21 tables and
// indexes, and two), and for each row its bytes and a cost of 400; a signing key's last time and
// an inbox's last item time cost 200.
const EMPTY_DATABASE = 23 * 4096;
const ROW_COST = 400;
const BOOKKEEPING_COST = 200;

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest();

function within(promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${what} within ${STEP_MS} ms`)), STEP_MS); }),
  ]).finally(() => clearTimeout(timer));
}

/// An owner key: its inbox address and the three signed headers of a request.
function owner() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const pk = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const address = b64url(sha256(pk).subarray(0, 24));
  const headers = (method, path, body = Buffer.alloc(0), ts = Math.floor(Date.now() / 1000)) => {
    const text = `pchat/v1\n${method}\n${path}\n${ts}\n${sha256(body).toString('hex')}`;
    return { 'X-Pc-Pk': b64url(pk), 'X-Pc-Ts': String(ts), 'X-Pc-Sig': b64url(sign(null, Buffer.from(text), privateKey)) };
  };
  /// A signed PUT of `body` at `path` from `from`: its status.
  const put = (port, from, path, body) => request(port, from, 'PUT', path, { headers: headers('PUT', path, body), body });
  return { address, headers, put };
}

async function start(args) {
  const child = spawn(binary, ['--listen', '/ip4/127.0.0.1/tcp/0', '--http', '127.0.0.1:0', ...args],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await within(new Promise((resolve) => {
    createInterface({ input: child.stdout }).on('line', (text) => {
      const found = text.match(/^http listening on http:\/\/127\.0\.0\.1:(\d+)$/);
      if (found) resolve(Number(found[1]));
    });
  }), 'HTTP port');
  return { child, port, stop: () => new Promise((resolve) => { child.on('exit', resolve); child.kill('SIGTERM'); }) };
}

/// One request from `from`; its status, or 0 when the node closed the connection unanswered.
function request(port, from, method, path, { headers = {}, body, agent = false } = {}) {
  return within(new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, localAddress: from, agent }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', () => resolve(0));
    req.end(body);
  }), `answer to ${method} ${path}`);
}

/// A connection from `from` that sends a keyless post's head and one byte of its 1,000-byte
/// body, then nothing; `closed` settles when the node closes it.
function slowBody(port, from, address) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port, localAddress: from });
    const closed = new Promise((done) => socket.on('close', done));
    socket.on('error', () => {});
    socket.on('connect', () => {
      socket.write(`POST /inbox/${address} HTTP/1.1\r\nHost: node\r\nContent-Length: 1000\r\n\r\nx`, () => resolve({ socket, closed }));
    });
    setTimeout(() => reject(new Error(`no connection from ${from}`)), STEP_MS).unref();
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// Slow bodies that never let up: from each of twenty addresses, fifteen connections that send
/// `method` `path` with `headerLines` and one byte of a 1,000-byte body, each opened again as
/// soon as the node closes it.
function endlessSlowBodies(port, method, path, headerLines = '') {
  let running = true;
  let opened = 0;
  const sockets = new Set();
  const open = (from) => {
    if (!running) return;
    const socket = net.connect({ host: '127.0.0.1', port, localAddress: from });
    sockets.add(socket);
    ++opened;
    socket.on('error', () => {});
    socket.on('connect', () => socket.write(`${method} ${path} HTTP/1.1\r\nHost: node\r\n${headerLines}Content-Length: 1000\r\n\r\nx`));
    socket.on('close', () => { sockets.delete(socket); setTimeout(() => open(from), 1); });
  };
  for (let a = 0; a < 20; ++a) for (let i = 0; i < 15; ++i) open(`127.0.1.${a + 1}`);
  return {
    opened: () => opened,
    stop: () => { running = false; for (const socket of sockets) socket.destroy(); },
  };
}

/// A signed PUT whose body goes a fifth at a time over `ms`; its status, or 0 when the node
/// closed the connection first.
function slowPut(port, path, headers, body, ms) {
  return within(new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port, localAddress: '127.0.0.1' });
    let answer = '';
    const done = (status) => { socket.destroy(); resolve(status); };
    socket.on('data', (data) => {
      answer += data;
      const status = answer.match(/^HTTP\/1\.1 (\d{3})/);
      if (status && answer.includes('\r\n\r\n')) done(Number(status[1]));
    });
    socket.on('error', () => done(0));
    socket.on('close', () => done(0));
    socket.on('connect', async () => {
      const lines = Object.entries(headers).map(([name, value]) => `${name}: ${value}\r\n`).join('');
      socket.write(`PUT ${path} HTTP/1.1\r\nHost: node\r\n${lines}Content-Length: ${body.length}\r\n\r\n`);
      for (let piece = 0; piece < 5 && !socket.destroyed; ++piece) {
        await pause(ms / 5);
        socket.write(body.subarray((piece * body.length) / 5, ((piece + 1) * body.length) / 5));
      }
    });
  }), `answer to the slow PUT ${path}`);
}

async function floodWhileTheOwnerReads() {
  const node = await start([]);
  try {
    const me = owner();
    const record = Buffer.from('sealed delivery record');
    const recordPath = `/inbox/${me.address}/delivery`;
    assert.equal(await request(node.port, '127.0.0.1', 'PUT', recordPath, { headers: me.headers('PUT', recordPath, record), body: record }), 200);
    const listing = `/inbox/${me.address}/items?after=0&limit=10`;
    const sources = Array.from({ length: 16 }, (_, i) => `127.0.0.${i + 2}`);
    const statuses = { posted: 0, throttled: 0, other: 0 };
    let flooding = true;
    const flood = sources.map(async (from) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1, localAddress: from });
      for (let i = 0; i < 60; ++i) {
        const status = await request(node.port, from, 'POST', `/inbox/${me.address}`, { body: Buffer.from('junk'), agent });
        if (status === 201) statuses.posted++; else if (status === 429) statuses.throttled++; else statuses.other++;
      }
      agent.destroy();
    });
    const done = Promise.all(flood).then(() => { flooding = false; });
    const reads = { served: 0, refused: 0, during: 0 };
    for (let i = 0; i < 58; ++i) {
      const status = await request(node.port, '127.0.0.1', 'GET', listing, { headers: me.headers('GET', listing) });
      if (status === 200) reads.served++; else reads.refused++;
      if (flooding) reads.during++;
    }
    await done;
    console.log(`posts from 16 addresses: ${statuses.posted} taken, ${statuses.throttled} refused 429; ` +
      `owner reads: ${reads.served} of 58 served, ${reads.refused} refused (${reads.during} asked during the flood)`);
    assert.ok(reads.during > 0, 'the reads ran while the flood went on');
    assert.equal(reads.refused, 0, 'the owner has a budget the posts cannot spend');
    assert.equal(statuses.other, 0);
    assert.ok(statuses.throttled > 0, 'the posts are held to their own limits');
  } finally {
    await node.stop();
  }
}

async function slowBodies() {
  const node = await start([]);
  const held = [];
  try {
    const me = owner();
    const record = Buffer.from('sealed delivery record');
    const recordPath = `/inbox/${me.address}/delivery`;
    assert.equal(await request(node.port, '127.0.0.1', 'PUT', recordPath, { headers: me.headers('PUT', recordPath, record), body: record }), 200);

    // One address: at most 16 of its 40 slow connections stay open.
    const one = [];
    for (let i = 0; i < 40; ++i) one.push(await slowBody(node.port, '127.0.0.30', me.address));
    let shut = 0;
    await within(Promise.all(one.slice(16).map((c) => c.closed.then(() => { shut++; }))), 'the closing of the connections over the share');
    console.log(`one address, 40 slow bodies: ${40 - shut} kept open, ${shut} closed`);
    for (const c of one) c.socket.destroy();

    // Twenty addresses, 15 slow bodies each: more than the node's 256 connections.
    for (let a = 0; a < 20; ++a) {
      for (let i = 0; i < 15; ++i) held.push(await slowBody(node.port, `127.0.1.${a + 1}`, me.address));
    }
    const listing = `/inbox/${me.address}/items?after=0&limit=10`;
    let served = 0;
    for (let i = 0; i < 54; ++i) {
      if (await request(node.port, '127.0.0.1', 'GET', listing, { headers: me.headers('GET', listing) }) === 200) served++;
    }
    console.log(`300 slow bodies from 20 addresses: the owner's requests answered ${served} of 54`);
    assert.equal(served, 54);
  } finally {
    for (const c of held) c.socket.destroy();
    await node.stop();
  }
}

async function budgetShared() {
  // What the node counts: an empty database's pages, and for each item its byte, a row's cost
  // and its inbox's last time.
  const budget = EMPTY_DATABASE + 200 * (ROW_COST + 1 + BOOKKEEPING_COST);
  const node = await start(['--max-bytes', String(budget)]);
  try {
    let taken = 0;
    let full = 0;
    const sources = Array.from({ length: 32 }, (_, i) => `127.0.2.${i + 1}`);
    await Promise.all(sources.map(async (from, s) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1, localAddress: from });
      for (let i = 0; i < 20; ++i) {
        const address = b64url(sha256(Buffer.from(`${s}/${i}`)).subarray(0, 24));
        const status = await request(node.port, from, 'POST', `/inbox/${address}`, { body: Buffer.from('x'), agent });
        if (status === 201) taken++; else if (status === 507) full++;
      }
      agent.destroy();
    }));
    const newcomer = await request(node.port, '127.0.3.1', 'POST', `/inbox/${b64url(sha256(Buffer.from('new')).subarray(0, 24))}`,
      { body: Buffer.from('x') });
    console.log(`32 addresses posting 640 items of 1 byte to a budget of ${budget} bytes: ${taken} taken, ${full} refused 507; ` +
      `a newcomer afterwards: ${newcomer}`);
    assert.ok(full > 0, 'the budget counts what a row costs, not its one byte');
    assert.equal(newcomer, 201, 'a full node still takes a newcomer\'s item');
  } finally {
    await node.stop();
  }
}

/// The flood that never lets up, once from strangers and once under the credential of a key that
/// made one signed write: the slow records and reads of an owner the node knows are answered all
/// the same. The node knows a key that signs again a second after its first record was kept.
async function endlessFloods() {
  const node = await start(['--known-after', '1']);
  try {
    const me = owner();
    const record = Buffer.alloc(1_000, 7);
    const recordPath = `/inbox/${me.address}/delivery`;
    const signedAt = Math.floor(Date.now() / 1000) - 200;
    let signings = 0;
    const putSlowly = () => slowPut(node.port, recordPath, me.headers('PUT', recordPath, record, signedAt + ++signings), record, 1_500);
    assert.equal(await request(node.port, '127.0.0.1', 'PUT', recordPath,
      { headers: me.headers('PUT', recordPath, record, signedAt), body: record }), 200);
    // The owner comes back once the node's clock has moved past the second its record was kept in.
    await pause(1_100);
    const items = `/inbox/${me.address}/items?after=0&limit=10`;
    assert.equal(await request(node.port, '127.0.0.1', 'GET', items, { headers: me.headers('GET', items) }), 200);
    const churning = async (flood) => { for (const start = flood.opened(); flood.opened() < start + 1_000;) await pause(20); };

    const strangers = endlessSlowBodies(node.port, 'POST', `/inbox/${me.address}`);
    await churning(strangers);
    let kept = 0;
    for (let i = 0; i < 5; ++i) if (await putSlowly() === 200) kept++;
    strangers.stop();
    console.log(`slow bodies from 20 addresses that never let up: the owner's slow records answered ${kept} of 5 ` +
      `(${strangers.opened()} connections opened by the flood)`);

    // One accepted write under a fresh key: a key the node keeps a record of, not one it knows.
    const attacker = owner();
    const attackerPath = `/inbox/${attacker.address}/delivery`;
    assert.equal(await request(node.port, '127.0.1.1', 'PUT', attackerPath,
      { headers: attacker.headers('PUT', attackerPath, Buffer.from('one')), body: Buffer.from('one') }), 200);
    const credential = Object.entries(attacker.headers('PUT', attackerPath, Buffer.alloc(1_000)))
      .map(([name, value]) => `${name}: ${value}\r\n`).join('');
    const known = endlessSlowBodies(node.port, 'PUT', attackerPath, credential);
    await churning(known);
    const listing = `/inbox/${me.address}/items?after=0&limit=10`;
    let served = 0;
    for (let i = 0; i < 54; ++i) {
      if (await request(node.port, '127.0.0.1', 'GET', listing, { headers: me.headers('GET', listing) }) === 200) served++;
    }
    let keptUnderKey = 0;
    for (let i = 0; i < 3; ++i) if (await putSlowly() === 200) keptUnderKey++;
    known.stop();
    console.log(`the same flood under the credential of a key with one accepted write: the owner's reads answered ` +
      `${served} of 54, its slow records ${keptUnderKey} of 3 (${known.opened()} connections opened by the flood)`);
    assert.equal(kept, 5, 'an owner\'s slow record keeps its place among strangers');
    assert.equal(served, 54, 'one write under a key does not buy the room');
    assert.equal(keptUnderKey, 3);
  } finally {
    await node.stop();
  }
}

/// Four addresses post into B's inbox as fast as the node lets them while C, a stranger to
/// all of them, posts into it once a second: C's posts are taken.
async function aStrangerThroughAFlood() {
  const node = await start([]);
  try {
    const b = owner();
    const inbox = `/inbox/${b.address}`;
    let flooding = true;
    const statuses = { taken: 0, throttled: 0 };
    const flood = Array.from({ length: 4 }, async (_, i) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1, localAddress: `127.0.5.${i + 1}` });
      while (flooding) {
        const status = await request(node.port, `127.0.5.${i + 1}`, 'POST', inbox, { body: Buffer.from('junk'), agent });
        if (status === 201) statuses.taken++; else statuses.throttled++;
      }
      agent.destroy();
    });
    await pause(1_000);
    let through = 0;
    for (let i = 0; i < 8; ++i) {
      if (await request(node.port, '127.0.6.1', 'POST', inbox, { body: Buffer.from(`request ${i}`) }) === 201) through++;
      await pause(1_000);
    }
    flooding = false;
    await Promise.all(flood);
    console.log(`4 addresses flooding one inbox (${statuses.taken} posts taken, ${statuses.throttled} refused): ` +
      `a stranger's posts into it taken ${through} of 8`);
    assert.equal(through, 8, 'each source has a share of an inbox\'s posts');
  } finally {
    await node.stop();
  }
}

/// An owner holds an account page; sixteen addresses then put index blobs under fresh keys, each
/// of 1 MiB until one is refused and then of half the size, down to one byte: they fill their
/// 32nd of the budget each and the records' half with it. The writes of a newcomer and of the
/// owner must still be taken, each from an address of its own, and what the owner kept stays.
async function recordsHalfFlooded() {
  const budget = 64 * 1024 * 1024;
  const node = await start(['--max-bytes', String(budget)]);
  try {
    const me = owner();
    const page = (size, fill) => Buffer.alloc(size, fill);
    const indexPath = (key, version) => `/index/${key.address}?v=${version}`;
    assert.equal(await me.put(node.port, '127.0.1.1', indexPath(me, 1), page(20_000, 1)), 200);

    const flood = { taken: 0, bytes: 0, requests: 0 };
    await Promise.all(Array.from({ length: 16 }, async (_, s) => {
      const from = `127.0.0.${s + 2}`;
      for (let size = 1 << 20; size >= 1;) {
        const key = owner();
        flood.requests++;
        const status = await key.put(node.port, from, indexPath(key, 1), page(size, 7));
        if (status === 200) { flood.taken++; flood.bytes += size; } else if (status === 507) size = Math.floor(size / 2);
        else throw new Error(`a flooding put from ${from} answered ${status}`);
      }
    }));
    const recordsHalf = Math.floor(budget / 2);
    console.log(`16 addresses put ${flood.taken} index blobs (${flood.bytes} bytes) in ${flood.requests} requests; ` +
      `the records' half is ${recordsHalf} bytes`);
    assert.ok(flood.bytes + flood.taken * ROW_COST > recordsHalf - 20_000 - ROW_COST - 401, 'the flood filled the records\' half');

    // Each write from an address of its own, under a fresh key but the owner's page.
    const [inbox, slotter, account] = [owner(), owner(), owner()];
    const slot = b64url(sha256(Buffer.from('a newcomer\'s slot')).subarray(0, 24));
    const writes = [
      { what: 'a newcomer\'s delivery record', key: inbox, from: '127.0.2.1', path: `/inbox/${inbox.address}/delivery`, body: page(300, 2) },
      { what: 'a newcomer\'s contact slot', key: slotter, from: '127.0.2.2', path: `/contact/${slot}`, body: page(300, 3) },
      { what: 'a newcomer\'s account page', key: account, from: '127.0.2.3', path: indexPath(account, 1), body: page(20_000, 4) },
      { what: 'the owner\'s page grown to 60,000 bytes', key: me, from: '127.0.1.1', path: indexPath(me, 2), body: page(60_000, 5) },
    ];
    const answers = [];
    for (const write of writes) answers.push(await write.key.put(node.port, write.from, write.path, write.body));
    console.log(`under the flood: ${writes.map((write, i) => `${write.what} ${answers[i]}`).join(', ')}`);

    // The flooders write on: none of it takes the newcomer's or the owner's place.
    let again = 0;
    for (let s = 0; s < 16; ++s) {
      const key = owner();
      if (await key.put(node.port, `127.0.0.${s + 2}`, indexPath(key, 1), page(1 << 20, 8)) === 200) again++;
    }
    const read = async (path, key) => request(node.port, '127.0.3.1', 'GET', path, { headers: key ? key.headers('GET', path) : {} });
    const kept = [
      await read(`/inbox/${inbox.address}/delivery`),
      await read(`/contact/${slot}`),
      await read(`/index/${account.address}`, account),
      await read(`/index/${me.address}`, me),
    ];
    console.log(`the flooders put ${again} more of 16 blobs of 1 MiB; reads of what the four wrote: ${kept.join(', ')}`);
    for (const [i, write] of writes.entries()) assert.equal(answers[i], 200, `${write.what} is taken under the flood`);
    assert.deepEqual(kept, [200, 200, 200, 200], 'what they wrote stays while the flooders write on');
  } finally {
    await node.stop();
  }
}

/// A budget is refused at start unless it holds the empty database and one item: the error names
/// the least budget, and a node given it takes one item and no more.
async function budgetFloor() {
  const least = EMPTY_DATABASE + ROW_COST + 1 + BOOKKEEPING_COST;
  // The program's exit code and what it said; 'still running' when it serves after 5 s.
  const refusal = (budget) => new Promise((resolve) => {
    const child = spawn(binary, ['--listen', '/ip4/127.0.0.1/tcp/0', '--http', '127.0.0.1:0', '--max-bytes', String(budget)],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    child.stderr.on('data', (data) => { said += data; });
    const serving = setTimeout(() => { child.kill('SIGTERM'); resolve({ code: 'still running', said }); }, 5_000);
    child.on('exit', (code) => { clearTimeout(serving); resolve({ code, said }); });
  });
  for (const budget of [20_000, least - 1]) {
    const { code, said } = await refusal(budget);
    console.log(`--max-bytes ${budget}: exit ${code}, "${said.trim()}"`);
    assert.equal(code, 2);
    assert.match(said, new RegExp(`--max-bytes ${budget} keeps nothing.*at least ${least}`));
  }
  const node = await start(['--max-bytes', String(least)]);
  try {
    const item = (n) => request(node.port, '127.0.0.1', 'POST', `/inbox/${b64url(sha256(Buffer.from(`floor ${n}`)).subarray(0, 24))}`,
      { body: Buffer.from('x') });
    const answers = [await item(1), await item(2)];
    console.log(`--max-bytes ${least}: the node starts; two items of 1 byte answered ${answers.join(', ')}`);
    assert.deepEqual(answers, [201, 507]);
  } finally {
    await node.stop();
  }
}

await floodWhileTheOwnerReads();
await slowBodies();
await budgetShared();
await endlessFloods();
await aStrangerThroughAFlood();
await recordsHalfFlooded();
await budgetFloor();
console.log('inbox node flood test: ok');
