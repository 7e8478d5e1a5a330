// Real programs publish their delivery records on the real inbox node, on the made LAN
// (10.77.0.1) that tests/isolated_network.sh --lan gives it. Programs A and B know the node from
// "bootstrap_nodes.txt" and its URL from "nerve_nodes.txt"; the node says both records stored
// peer to peer. With the node's peer-to-peer ports dropped by nftables, program C's record
// arrives by HTTP instead. Every PUT the node traced verifies with @noble/curves (not our own
// code) and its path hashes its key. Restarted on its folder and key, the node serves all three.
// The node starts first, so it alone holds the LAN datagram's port: it never dials a program,
// and C can reach it peer to peer only through the dropped ports.
//   node inbox_node_test.mjs <corvetail binary> <inbox_node binary> <folder holding @noble/curves in node_modules>
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const [program, inboxNode, nobleHome] = process.argv.slice(2);
const { ed25519 } = createRequire(join(resolve(nobleHome), 'package.json'))('@noble/curves/ed25519');
const LAN_IP = '10.77.0.1';
const START_MS = 20_000;
const PUBLISH_MS = 60_000;
const RECORD_LIMIT = 4096;

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const addressOf = (publicKey) => b64url(sha256(publicKey).subarray(0, 24));
const signedText = (method, path, ts, body) =>
  new TextEncoder().encode(`pchat/v1\n${method}\n${path}\n${ts}\n${sha256(body).toString('hex')}`);

function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

/// A child process with its stdout lines as they come; `until(holds, ms, what)` waits until
/// `holds(lines)` is true, looked at again on each new line, and `line(pattern, ms)` for a line
/// that matches, among those already said or still to come.
function launch(label, command, args, env = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const lines = [];
  const waiting = new Set();
  createInterface({ input: child.stdout }).on('line', (text) => {
    lines.push(text);
    for (const wake of [...waiting]) wake();
  });
  createInterface({ input: child.stderr }).on('line', (text) => lines.push(`stderr: ${text}`));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const until = (holds, ms, what) => {
    let wake;
    return within(new Promise((resolve, reject) => {
      wake = () => { if (holds(lines)) resolve(); };
      waiting.add(wake);
      exited.then((code) => reject(new Error(`${label} ended (exit ${code}) before ${what}`)));
      wake();
    }), ms, `${label}: ${what}`).finally(() => waiting.delete(wake));
  };
  const line = async (pattern, ms) => {
    await until((seen) => seen.some((text) => pattern.test(text)), ms, `line ${pattern}`);
    return lines.map((text) => text.match(pattern)).find(Boolean);
  };
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return within(exited, START_MS, `${label} exit`);
  };
  return { label, child, lines, until, line, stop };
}

function startNode(folder) {
  return launch('inbox node', inboxNode, ['--listen', `/ip4/${LAN_IP}/tcp/0`, '--listen', `/ip4/${LAN_IP}/udp/0/quic-v1`,
    '--http', `${LAN_IP}:0`, '--data-dir', join(folder, 'data'), '--key-file', join(folder, 'key'),
    '--trace', join(folder, 'trace')]);
}

/// A program on a fresh data folder that knows the node from its two lists and nothing else.
function startProgram(label, work, bootstrap, nerveUrl) {
  const data = join(work, label);
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'bootstrap_nodes.txt'), `${bootstrap}\n`);
  writeFileSync(join(data, 'nerve_nodes.txt'), `${nerveUrl}\n`);
  // Without the marker the first start clears the lists as left over from older versions.
  writeFileSync(join(data, 'peer_filter_v2.done'), 'v2');
  const started = launch(label, program, ['--browser', '--data-dir', data, '--ui-port', '0'],
    { XDG_CONFIG_HOME: join(work, `${label}-config`), SPDLOG_LEVEL: process.env.SPDLOG_LEVEL ?? 'info' });
  started.log = () => { try { return readFileSync(join(data, 'corvetail.log'), 'utf8'); } catch { return ''; } };
  return started;
}

/// The node's own word for the delivery records of `count` distinct addresses over `carrier`.
async function recordsStored(node, carrier, count, ms) {
  const pattern = new RegExp(`^delivery record stored: (\\S+) \\(${carrier}\\)$`);
  const seen = (lines) => new Set(lines.map((text) => text.match(pattern)?.[1]).filter(Boolean));
  await node.until((lines) => seen(lines).size >= count, ms, `${count} delivery record(s) stored over ${carrier}`);
  return seen(node.lines);
}

/// Drops every packet to or from the node's peer-to-peer ports, counting them.
function dropPeerToPeer(tcpPort, udpPort) {
  execFileSync('nft', ['-f', '-'], {
    input: `table inet pchat_inbox_node {
      counter dropped {}
      chain in {
        type filter hook input priority 0;
        tcp dport ${tcpPort} counter name dropped drop
        tcp sport ${tcpPort} counter name dropped drop
        udp dport ${udpPort} counter name dropped drop
        udp sport ${udpPort} counter name dropped drop
      }
    }\n`,
  });
}

function droppedPackets() {
  const listed = JSON.parse(execFileSync('nft', ['-j', 'list', 'counter', 'inet', 'pchat_inbox_node', 'dropped']));
  return listed.nftables.find((entry) => entry.counter).counter.packets;
}

function get(url) {
  return within(new Promise((resolve, reject) => {
    http.get(url, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    }).on('error', reject);
  }), START_MS, `answer to GET ${url}`);
}

/// Every PUT the node traced: signed by the key whose hash names its path, verified by
/// @noble/curves; a stored delivery record is a sealed record within its limit. Answers the
/// stored records' bodies and carriers by address, the last one of each.
function checkTrace(folder) {
  const traced = readFileSync(join(folder, 'trace'), 'utf8').trim().split('\n').map((text) => JSON.parse(text));
  const stored = new Map();
  for (const entry of traced.filter((e) => e.method === 'PUT')) {
    const publicKey = Buffer.from(entry.pk, 'base64url');
    const body = Buffer.from(entry.body, 'base64url');
    assert.ok(ed25519.verify(Buffer.from(entry.sig, 'base64url'), signedText(entry.method, entry.path, entry.ts, body), publicKey),
      `the traced ${entry.carrier} PUT of ${entry.path} at ${entry.ts} does not verify`);
    assert.equal(entry.path.split('/')[2], addressOf(publicKey), `the traced path ${entry.path} does not hash its key`);
    const delivery = entry.path.match(/^\/inbox\/([^/]+)\/delivery$/);
    if (delivery && entry.status === 200) {
      assert.ok(body.length > 0 && body.length <= RECORD_LIMIT && body[0] === 1 && body[1] === 1,
        `the record of ${delivery[1]} is no sealed record: ${body.length} bytes starting ${body.subarray(0, 2).toString('hex')}`);
      stored.set(delivery[1], { body, carrier: entry.carrier });
    }
  }
  return stored;
}

const work = mkdtempSync(join(tmpdir(), 'pchat-inbox-node-'));
const nodeFolder = join(work, 'node');
const programs = [];
let node;
try {
  mkdirSync(nodeFolder);
  node = startNode(nodeFolder);
  const [, peerId] = await node.line(/^peer id: (\S+)$/, START_MS);
  const [, tcpPort] = await node.line(new RegExp(`^listening on /ip4/${LAN_IP.replaceAll('.', '\\.')}/tcp/(\\d+)/p2p/`), START_MS);
  const [, udpPort] = await node.line(new RegExp(`^listening on /ip4/${LAN_IP.replaceAll('.', '\\.')}/udp/(\\d+)/quic-v1/p2p/`), START_MS);
  const [, httpUrl] = await node.line(/^http listening on (http:\/\/\S+)$/, START_MS);
  const bootstrap = `/ip4/${LAN_IP}/tcp/${tcpPort}/p2p/${peerId}`;

  programs.push(startProgram('a', work, bootstrap, httpUrl), startProgram('b', work, bootstrap, httpUrl));
  const overP2p = await recordsStored(node, 'p2p', 2, PUBLISH_MS);

  dropPeerToPeer(tcpPort, udpPort);
  programs.push(startProgram('c', work, bootstrap, httpUrl));
  const overHttp = await recordsStored(node, 'http', 1, PUBLISH_MS);
  assert.ok(droppedPackets() > 0, 'program C never tried the node peer to peer');

  const stored = checkTrace(nodeFolder);
  const addresses = [...overP2p, ...overHttp];
  assert.equal(new Set(addresses).size, 3, `three programs, three addresses: ${addresses.join(' ')}`);
  assert.deepEqual(addresses.map((address) => stored.get(address)?.carrier), ['p2p', 'p2p', 'http']);

  await node.stop();
  node = startNode(nodeFolder);
  const [, samePeer] = await node.line(/^peer id: (\S+)$/, START_MS);
  assert.equal(samePeer, peerId, 'the restarted node keeps its identity');
  const [, newUrl] = await node.line(/^http listening on (http:\/\/\S+)$/, START_MS);
  for (const address of addresses) {
    const kept = await get(`${newUrl}/inbox/${address}/delivery`);
    assert.equal(kept.status, 200, `the restarted node lost the record of ${address}: ${kept.body}`);
    assert.deepEqual(JSON.parse(kept.body), { blob: b64url(stored.get(address).body) });
  }
  console.log(`pchat inbox node: records of ${addresses.length} programs, 2 peer to peer and 1 by HTTP, `
    + `kept across a restart (${droppedPackets()} packets dropped)`);
  console.log('PASS');
} catch (error) {
  console.error(`FAIL: ${error?.stack ?? error}`);
  for (const started of [node, ...programs].filter(Boolean)) {
    console.error(`--- ${started.label}, last lines:\n${started.lines.slice(-30).join('\n')}`);
    if (started.log) console.error(`--- ${started.label}, last log lines:\n${started.log().split('\n').slice(-40).join('\n')}`);
  }
  process.exitCode = 1;
} finally {
  for (const started of [...programs, node].filter(Boolean)) await started.stop().catch(() => started.child.kill('SIGKILL'));
  rmSync(work, { recursive: true, force: true });
}
