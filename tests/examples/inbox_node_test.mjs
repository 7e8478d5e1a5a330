// The inbox node as a program, from outside: its health answer, a delivery record PUT signed
// with @noble/curves (not our own signing code) and read back, the replay and forgery
// refusals, an item sent only once the node asks for it, a body refused on its declared
// length, the trace's signatures checked with @noble/curves against the paths they name, a
// program's LAN datagram that brings the node to the address it names, the node's own datagram
// broadcast (counted by nftables), and after a restart on the same folder and key the same peer
// serving the same record. It runs on the made LAN (10.77.0.1) that tests/isolated_network.sh
// --lan gives it.
//   node inbox_node_test.mjs <inbox_node binary> <folder holding @noble/curves in node_modules>
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import dgram from 'node:dgram';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { createInterface } from 'node:readline';

const [binary, nobleHome] = process.argv.slice(2);
const { ed25519 } = createRequire(join(nobleHome, 'package.json'))('@noble/curves/ed25519');
const STEP_MS = 20_000;
const LAN_IP = '10.77.0.1';
const LAN_PORT = 47320;
// Any valid peer id that no program here has.
const STRANGER = '12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm';

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const addressOf = (publicKey) => b64url(sha256(publicKey).subarray(0, 24));
const signedText = (method, path, ts, body) =>
  new TextEncoder().encode(`pchat/v1\n${method}\n${path}\n${ts}\n${sha256(body).toString('hex')}`);

function within(promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${what} within ${STEP_MS} ms`)), STEP_MS); }),
  ]).finally(() => clearTimeout(timer));
}

/// The program with its stdout lines as they come; `line(pattern)` waits for one that matches.
function start(folder) {
  const child = spawn(binary, ['--listen', '/ip4/127.0.0.1/tcp/0', '--listen', `/ip4/${LAN_IP}/tcp/0`, '--http', '127.0.0.1:0', '--data-dir',
    join(folder, 'data'), '--key-file', join(folder, 'key'), '--trace', join(folder, 'trace')],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (text) => {
    lines.push(text);
    for (const wait of [...waiting]) {
      const found = text.match(wait.pattern);
      if (found) { waiting.splice(waiting.indexOf(wait), 1); wait.resolve(found); }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const line = (pattern) => within(new Promise((resolve) => {
    const found = lines.map((text) => text.match(pattern)).find(Boolean);
    if (found) resolve(found); else waiting.push({ pattern, resolve });
  }), `line ${pattern}`);
  return { child, lines, line, exited };
}

function request(port, method, path, { headers = {}, body, declared, continued } = {}) {
  return within(new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    if (continued !== undefined) {
      req.setHeader('Expect', '100-continue');
      req.setHeader('Content-Length', continued.length);
      req.flushHeaders();
      req.on('continue', () => req.end(continued));  // the body goes only once the node asks for it
    } else if (declared !== undefined) {
      req.setHeader('Content-Length', declared);
      req.flushHeaders();  // the body never follows: the answer must come on the head alone
    } else {
      req.end(body);
    }
  }), `answer to ${method} ${path}`);
}

/// Counts the LAN datagrams that leave as broadcasts: the limited broadcast leaves by the LAN's
/// route, which the made LAN lacks.
function countBroadcasts() {
  execFileSync('ip', ['route', 'add', 'default', 'dev', 'lan0']);
  const magic = Buffer.from('CRVT2-LAN/1').toString('hex');
  execFileSync('nft', ['-f', '-'], {
    input: `table inet inbox_node_test {
      counter broadcasts {}
      chain out {
        type filter hook output priority 0;
        ip daddr 255.255.255.255 udp dport ${LAN_PORT} @th,64,88 0x${magic} counter name broadcasts
      }
    }\n`,
  });
}

function broadcastsCounted() {
  const listed = JSON.parse(execFileSync('nft', ['-j', 'list', 'counter', 'inet', 'inbox_node_test', 'broadcasts']));
  return listed.nftables.find((entry) => entry.counter).counter.packets;
}

/// The node's datagram goes out every 5 s; the counter is read until it has one.
async function broadcastSeen() {
  const deadline = Date.now() + STEP_MS;
  while (broadcastsCounted() === 0) {
    if (Date.now() > deadline) throw new Error(`no LAN datagram broadcast within ${STEP_MS} ms`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

/// A program's LAN datagram naming a TCP listener of this test: the node's dial arrives there.
async function dialledByDatagram() {
  const server = net.createServer((socket) => socket.destroy());
  const dialled = new Promise((resolve) => server.once('connection', resolve));
  await new Promise((resolve) => server.listen(0, LAN_IP, resolve));
  const datagram = `CRVT2-LAN/1\n${STRANGER}\n/ip4/${LAN_IP}/tcp/${server.address().port}\n`;
  const socket = dgram.createSocket('udp4');
  try {
    await new Promise((resolve, reject) => socket.send(datagram, LAN_PORT, LAN_IP, (error) => (error ? reject(error) : resolve())));
    await within(dialled, 'dial of the address a LAN datagram named');
  } finally {
    socket.close();
    server.close();
  }
}

function signedHeaders(secret, method, path, ts, body) {
  const signature = ed25519.sign(signedText(method, path, ts, body), secret);
  return { 'X-Pc-Pk': b64url(ed25519.getPublicKey(secret)), 'X-Pc-Ts': String(ts), 'X-Pc-Sig': b64url(signature) };
}

const folder = mkdtempSync(join(tmpdir(), 'inbox-node-'));
let node;
try {
  countBroadcasts();
  node = start(folder);
  const [, peerId] = await node.line(/^peer id: (\S+)$/);
  const [, port] = await node.line(/^http listening on http:\/\/127\.0\.0\.1:(\d+)$/);
  await node.line(/^listening on \/ip4\/127\.0\.0\.1\/tcp\/\d+\/p2p\//);

  const health = await request(port, 'GET', '/health');
  assert.equal(health.status, 200);
  assert.equal(health.body, JSON.stringify({ inbox: true, peer_id: peerId, status: 'ok', store: 1 }));

  const secret = randomBytes(32);
  const address = addressOf(ed25519.getPublicKey(secret));
  const path = `/inbox/${address}/delivery`;
  const record = randomBytes(200);
  const ts = Math.floor(Date.now() / 1000);
  const put = await request(port, 'PUT', path, { headers: signedHeaders(secret, 'PUT', path, ts, record), body: record });
  assert.equal(put.status, 200, put.body);
  await node.line(new RegExp(`^delivery record stored: ${address} \\(http\\)$`));

  const replay = await request(port, 'PUT', path, { headers: signedHeaders(secret, 'PUT', path, ts, record), body: record });
  assert.equal(replay.status, 409);
  assert.deepEqual(JSON.parse(replay.body), { error: 'stale_ts', ts });
  const forged = signedHeaders(secret, 'PUT', path, ts + 1, randomBytes(200));
  const refused = await request(port, 'PUT', path, { headers: forged, body: record });
  assert.equal(refused.status, 401);
  assert.deepEqual(JSON.parse(refused.body), { error: 'bad_signature' });

  const posted = await request(port, 'POST', `/inbox/${address}`, { continued: randomBytes(16_384) });
  assert.equal(posted.status, 201);
  assert.match(JSON.parse(posted.body).id, /^[0-9a-f]{32}$/);
  const tooLarge = await request(port, 'POST', `/inbox/${address}`, { declared: 16_385 });
  assert.equal(tooLarge.status, 413);
  const unknown = await request(port, 'GET', '/metrics');
  assert.equal(unknown.status, 404);
  assert.equal(unknown.body, '');

  await dialledByDatagram();
  await broadcastSeen();

  // Every owner request traced verifies, and the key it was signed with owns the path.
  const traced = readFileSync(join(folder, 'trace'), 'utf8').trim().split('\n').map((text) => JSON.parse(text));
  assert.equal(traced.length, 3);
  for (const entry of traced) {
    const publicKey = Buffer.from(entry.pk, 'base64url');
    const body = Buffer.from(entry.body, 'base64url');
    const holds = ed25519.verify(Buffer.from(entry.sig, 'base64url'), signedText(entry.method, entry.path, entry.ts, body),
      publicKey);
    assert.equal(holds, entry.status !== 401, `the trace's ${entry.status} entry`);
    assert.equal(entry.path.split('/')[2], addressOf(publicKey));
  }
  assert.deepEqual(traced.map((entry) => [entry.carrier, entry.status]), [['http', 200], ['http', 409], ['http', 401]]);

  assert.equal(statSync(join(folder, 'data')).mode & 0o777, 0o700);
  assert.equal(statSync(join(folder, 'data', 'inbox_node.db')).mode & 0o777, 0o600);
  assert.equal(statSync(join(folder, 'trace')).mode & 0o777, 0o600);

  node.child.kill('SIGTERM');
  await node.line(/^stopped$/);
  assert.equal(await within(node.exited, 'exit'), 0, 'the program ends cleanly on SIGTERM');

  node = start(folder);
  const [, samePeer] = await node.line(/^peer id: (\S+)$/);
  assert.equal(samePeer, peerId);
  const [, newPort] = await node.line(/^http listening on http:\/\/127\.0\.0\.1:(\d+)$/);
  const kept = await request(newPort, 'GET', path);
  assert.equal(kept.status, 200);
  assert.deepEqual(JSON.parse(kept.body), { blob: b64url(record) });
  console.log('inbox node: 1 passed, 0 failed');
} catch (error) {
  console.error(`FAIL: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  node?.child.kill('SIGTERM');
  if (node) await node.exited;
  rmSync(folder, { recursive: true, force: true });
}
