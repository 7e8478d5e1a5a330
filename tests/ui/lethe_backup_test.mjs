#!/usr/bin/env node
// A sent video backed up on Lethe nodes plays with its author gone. A and B share a group; L1 to
// L3 take the Lethe role (L1 from its Ajustes page at 10 GB, the others by their command) and are
// announced on the tests' relay; B's link is held to about 300 KB/s. A sends a 40 MB video:
// within 60 s L1 to L3 hold it and A's upload list shows its bytes going out, then the copy
// confirmed, while B still lacks half.
// A is stopped and started again in its window; asked to close by a window manager's message, even
// while its page still loads, its window closes and it ends, with no close held. The end is
// awaited, not timed: on a busy machine the work in flight as the close comes takes its time.
// With A gone, B's link is let go (it held B back only while A still served), B's download ends
// from the Lethe nodes (their META answers say "lethe") and B plays the video.
//
// Runs on a display (run_under_xvfb.sh) on the isolated network's LAN.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { filesUnder } from './files_under.mjs';
import { fail, interfaceAddress, startBackend, walkOnboarding } from './harness.mjs';
import { liftFarSide, makeFarSide, removeFarSide, run, sendThroughAdjuntar } from './media_steps.mjs';
import { pageIpc, turnLetheOnInAjustes } from './roles_steps.mjs';
import { createGroup, joinWith, logOf, startNode, stopNodes, twoNodeSetup, waitFor } from './two_nodes.mjs';

const RELAY = fileURLToPath(new URL('../nostr_relay/relay.mjs', import.meta.url));
const relayRequire = createRequire(new URL('../nostr_relay/package.json', import.meta.url));
const HELD_MS = 60000;
const LAN = '10.77.0.1';
// Named netns live machine-wide: the pid keeps a run's apart from a stale one.
const NAMESPACE = `corvetail-lethe-b-${process.pid}`;
const RATE = '2400kbit';
const COMPLETE_MS = 300000;
const PLAY_MS = 60000;
const WINDOW_MS = 60000;
const STOP_MS = 30000;
// What the program writes as a close reaches its window, and as the window goes.
const CLOSE_ASKED = '[VENTANA] se pide cerrar la ventana';
const CLOSED = '[VENTANA] ventana cerrada';
const CLOSE_WINDOW = fileURLToPath(new URL('./close_window.py', import.meta.url));
// Debian's own interpreter: python3-xlib is installed for it.
const SYSTEM_PYTHON = '/usr/bin/python3';

function startRelay(children) {
  const relay = spawn(process.execPath, [RELAY, '--host', '0.0.0.0', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(relay);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test relay printed no port within 10 s')), 10000);
    relay.stdout.setEncoding('utf8');
    relay.stdout.once('data', (line) => {
      clearTimeout(timer);
      const match = /^listening (\d+)/.exec(line);
      if (match) resolve(`ws://${LAN}:${match[1]}`);
      else reject(new Error(`the test relay said "${line.trim()}"`));
    });
  }).catch((error) => fail(error.message));
}

async function dataDirWithRelay(label, relay) {
  const dataDir = mkdtempSync(join(tmpdir(), `corvetail-lethe-${label}-`));
  const first = startBackend(dataDir);
  await interfaceAddress(first).catch((error) => fail(`${label}'s first start: ${error.message}`));
  first.kill('SIGTERM');
  if (!(await exited(first, STOP_MS))) fail(`${label} did not stop within ${STOP_MS} ms of SIGTERM after its first start`);
  run('sqlite3', [join(dataDir, 'db', 'corvetail.db'), `INSERT OR REPLACE INTO config (key, value) VALUES ('nostr:relays', '${relay}')`]);
  return dataDir;
}

// A Lethe node's announcement, signed by a key of the test's own, published on the relay.
async function announceLethe(relay, peerId, multiaddrs) {
  const { finalizeEvent, generateSecretKey } = relayRequire('nostr-tools/pure');
  const WebSocket = relayRequire('ws');
  const tags = [['d', 'crvt3'], ['role', 'lethe'], ['peer_id', peerId], ['shard_bits', '0'], ['lethe_capacity_gb', '10'], ...multiaddrs.map((address) => ['multiaddr', address])];
  const event = finalizeEvent({ kind: 10100, created_at: Math.floor(Date.now() / 1000), tags, content: '' }, generateSecretKey());
  const socket = new WebSocket(relay.replace(LAN, '127.0.0.1'));
  await new Promise((resolve, reject) => socket.on('open', resolve).on('error', reject));
  const accepted = new Promise((resolve) => socket.on('message', (data) => resolve(String(data))));
  socket.send(JSON.stringify(['EVENT', event]));
  const answer = await Promise.race([accepted, new Promise((resolve) => setTimeout(() => resolve('no answer'), 5000))]);
  socket.close();
  if (!answer.includes('true')) fail(`the relay refused ${peerId}'s announcement: ${answer}`);
}

const fileNamesUnder = (folder) => filesUnder(folder).map((path) => basename(path));

function exited(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

// A stopped, started again with its interface in its window, and closed from the window
// manager's side as soon as its window shows: its window closes and it ends, its close not held by
// an upload left uncopied.
async function restartAndCloseWindow(a) {
  await a.browser.close();
  a.browser = null;
  a.page = null;
  a.backend.kill('SIGTERM');
  if (!(await exited(a.backend, STOP_MS))) fail(`A did not stop within ${STOP_MS} ms of SIGTERM`);
  const before = logOf(a.dataDir).length;
  const windowed = spawn(process.env.CORVETAIL_BIN, ['--data-dir', a.dataDir], { stdio: ['ignore', 'ignore', 'inherit'] });
  a.backend = windowed;
  const since = () => logOf(a.dataDir).slice(before);
  await until(() => since().includes('[VENTANA] interfaz en su ventana') || windowed.exitCode !== null, WINDOW_MS, `A's window never opened; A's log: ${since().slice(-2000)}`);
  if (windowed.exitCode !== null) fail(`A ended (exit ${windowed.exitCode}) instead of opening its window; A's log: ${since().slice(-2000)}`);
  const sent = execFileSync(SYSTEM_PYTHON, [CLOSE_WINDOW, String(windowed.pid), String(WINDOW_MS / 1000)], { stdio: ['ignore', 'pipe', 'inherit'], timeout: WINDOW_MS + 5000, encoding: 'utf8' });
  const asked = Number(sent.trim().split(' ')[1]);
  if (!Number.isFinite(asked)) fail(`close_window.py said "${sent.trim()}"`);
  const closingLines = () => since().split('\n').filter((line) => /SUBIDA|VENTANA|cierre|\[INIT\]/.test(line)).join('\n');
  if (!(await exited(windowed, STOP_MS))) {
    windowed.kill('SIGTERM');
    const where = since().includes(CLOSED)
      ? 'its window closed, but it did not end'
      : since().includes(CLOSE_ASKED) ? 'its window was asked and stayed' : 'the close never reached its window';
    fail(`A, asked to close, was still running ${STOP_MS} ms later: ${where}; A's log: ${closingLines()}`);
  }
  const ended = Date.now() - asked;
  if (since().includes('[SUBIDA] cierre parado')) fail(`A held its close for an upload without a copy: ${since().split('\n').filter((line) => line.includes('[SUBIDA]')).join('\n')}`);
  const closed = since().split('\n').find((line) => line.includes(CLOSED));
  if (!closed) fail(`A ended without its window closing, not as a closed window ends it; A's log: ${closingLines()}`);
  console.log(`A, restarted in its window, closed it ${loggedAt(closed) - asked} ms after the close was asked and ended ${ended} ms after`);
}

// The time a log line carries ("[2027-01-02 22:12:38.374] …", local time), in milliseconds.
function loggedAt(line) {
  const [, date, time] = /^\[(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}\.\d{3})\]/.exec(line) ?? [];
  return date ? new Date(`${date}T${time}`).getTime() : NaN;
}

// A's upload list, read more often than the program renews it (every 500 ms) while the Lethe
// nodes pull the video: the state and the bytes of its one file, until a node's copy is
// confirmed. Each chunk a Lethe node takes is counted by the swarm's serving and shown here.
function watchUploads(page) {
  const readings = [];
  let over = false;
  const watching = (async () => {
    while (!over) {
      const item = (await pageIpc(page, 'get_network_uploads').catch(() => null))?.items?.[0];
      if (item) readings.push({ state: item.state, bytes: item.bytes_confirmed });
      if (item?.state === 'confirmed') return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  })();
  return { readings, stop: () => ((over = true), watching) };
}

// The bytes went out as the list shows them: some answer while uploading shows bytes, and no
// later answer shows fewer.
function checkBytesGrew(readings) {
  const text = readings.map(({ state, bytes }) => `${state} ${bytes}`).join(', ');
  if (!readings.some(({ state, bytes }) => state === 'uploading' && bytes > 0)) fail(`A's upload list never showed the video's bytes going out: ${text}`);
  if (readings.some(({ bytes }, i) => i > 0 && (bytes ?? 0) < (readings[i - 1].bytes ?? 0))) fail(`A's upload list showed the video's bytes going down: ${text}`);
  console.log(`A's upload list while the Lethe nodes took the video: ${text}`);
}

async function until(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > deadline) fail(what);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['sqlite3', 'ffmpeg', 'ip', 'tc']);
  if (!process.env.DISPLAY) fail("A's window needs a display: run the test under run_under_xvfb.sh");
  try {
    execFileSync(SYSTEM_PYTHON, ['-c', 'import Xlib'], { stdio: 'ignore' });
  } catch {
    fail(`${SYSTEM_PYTHON} cannot import Xlib: scripts/install-deps installs python3-xlib`);
  }
  const work = mkdtempSync(join(tmpdir(), 'corvetail-lethe-backup-'));
  const children = [];
  const problems = [];
  const nodes = [];
  try {
    const relay = await startRelay(children);
    const video = join(work, 'marea.mp4');
    // The fastest preset makes the same 40 MB for a sixth of the processor time, which a loaded
    // machine would otherwise spend before the first node starts.
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=25', '-t', '40', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '8M', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', video]);
    makeFarSide(NAMESPACE, RATE);
    const browserThere = join(work, 'chromium-b');
    writeFileSync(browserThere, `#!/bin/sh\nexec ip netns exec ${NAMESPACE} ${chromium} "$@"\n`, { mode: 0o755 });
    const labels = ['A', 'B', 'L1', 'L2', 'L3'];
    const started = {};
    for (const label of labels) {
      const place = { dataDir: await dataDirWithRelay(label, relay) };
      if (label === 'B') Object.assign(place, { within: ['ip', 'netns', 'exec', NAMESPACE], browser: browserThere });
      started[label] = await startNode(label, puppeteer, chromium, nodes, problems, place);
    }
    await Promise.all(labels.map((label) => walkOnboarding(started[label].page, label)));
    const [a, b, l1, l2, l3] = labels.map((label) => started[label]);
    await l1.page.click('button[title=Ajustes]');
    await waitFor(l1.page, '[data-screen=ajustes]', 'Ajustes never opened on L1');
    await turnLetheOnInAjustes(l1.page, 10);
    for (const node of [l2, l3]) await pageIpc(node.page, 'toggle_lethe', { enabled: true });
    const roots = {};
    for (const node of [l1, l2, l3]) {
      const info = await pageIpc(node.page, 'get_node_info');
      const addresses = (info.listeners ?? []).filter((text) => text.startsWith(`/ip4/${LAN}/`)).map((text) => (text.includes('/p2p/') ? text : `${text}/p2p/${info.peer_id}`));
      if (addresses.length === 0) fail(`${node.label} lists no address on the test's LAN: ${JSON.stringify(info)}`);
      await announceLethe(relay, info.peer_id, addresses);
      roots[node.label] = (await pageIpc(node.page, 'get_lethe_path_cmd')).resolved_root;
    }
    await until(async () => (await pageIpc(a.page, 'get_lethe_peers')).length === 3, 60000, "A never listed the three Lethe nodes");
    console.log('A lists the three Lethe nodes');

    await joinWith(b.page, await createGroup(a.page, 'Respaldo'));
    await until(async () => (await pageIpc(b.page, 'get_lethe_peers')).length === 3, 60000, 'B never listed the three Lethe nodes');
    const [videoTile] = await sendThroughAdjuntar(a.page, [video], () => console.log('A sends the video'), 1);
    const uploadsWatch = watchUploads(a.page);
    const opener = `[data-media-tile="${videoTile}"] :is(button.press, [data-open-viewer])`;
    await waitFor(b.page, opener, 'B shows no tile of the video', 60000);
    await b.page.click(opener);
    const sentAt = Date.now();
    const uploads = await until(async () => {
      const list = await pageIpc(a.page, 'get_network_uploads');
      return list.items?.length > 0 && list;
    }, 20000, "A's upload list never showed the video");
    const cid = uploads.items[0].cid;
    console.log(`video ${cid}`);
    for (const node of [l1, l2, l3]) {
      await until(() => fileNamesUnder(roots[node.label]).includes(cid), HELD_MS - (Date.now() - sentAt), `${node.label} did not hold the video within ${HELD_MS} ms (its Lethe folder: ${fileNamesUnder(roots[node.label]).join(', ')})`);
      console.log(`${node.label} holds it after ${Date.now() - sentAt} ms`);
    }
    await until(async () => (await pageIpc(a.page, 'get_network_uploads')).items?.find((item) => item.cid === cid)?.state === 'confirmed', HELD_MS - (Date.now() - sentAt), "A's upload list never showed the video confirmed");
    console.log(`A's upload list shows it confirmed after ${Date.now() - sentAt} ms`);
    await uploadsWatch.stop();
    checkBytesGrew(uploadsWatch.readings);
    await a.page.screenshot({ path: join(artifacts, 'lethe-backup-A.png') });
    const onB = (await pageIpc(b.page, 'get_downloads_overview')).active?.find((entry) => entry.cid === cid);
    if (!onB || onB.bytes_received * 2 >= onB.total_size) fail(`B holds half the video or more already, or fetches none of it: ${JSON.stringify(onB ?? null)}`);
    console.log(`B has ${onB.bytes_received} of ${onB.total_size} bytes`);

    await restartAndCloseWindow(a);
    liftFarSide(NAMESPACE);
    const bLines = (pattern) => logOf(b.dataDir).split('\n').filter((line) => pattern.test(line));
    // The object is moved into place under its file's own name: the completion line names it.
    const completed = `[MEDIA-SWARM] Download complete: ${cid.slice(0, 16)}`;
    await until(() => bLines(/Download complete/).some((line) => line.includes(completed)), COMPLETE_MS, `B's download did not complete from the Lethe nodes; B's log: ${bLines(/MEDIA-SWARM|EXPRESS|FUENTES|LETHE|lethe|rescate|DOWNLOAD|FETCH/).slice(-40).join('\n')}`);
    const metas = bLines(/Received META .*from=lethe/);
    if (metas.length === 0) fail(`no META answer on B said "lethe"; B's log: ${bLines(/meta|MEDIA-SWARM/).slice(-40).join('\n')}`);
    console.log(`B's download completed from the Lethe nodes (${metas.length} META answers say "lethe") after ${Date.now() - sentAt} ms`);
    const selector = `[data-viewer-video="${videoTile}"]`;
    await b.page
      .waitForFunction(
        (selector) => {
          const element = document.querySelector(selector);
          if (element?.paused && element.readyState >= 2) {
            element.muted = true;
            element.play().catch(() => {});
          }
          return element?.currentTime > 2;
        },
        { timeout: PLAY_MS, polling: 250 },
        selector,
      )
      .catch(() => fail('B did not play the video'));
    await b.page.screenshot({ path: join(artifacts, 'lethe-backup-B.png') });
    console.log('PASS');
  } finally {
    await stopNodes(nodes, artifacts, 'lethe-backup');
    for (const child of children) child.kill('SIGTERM');
    removeFarSide(NAMESPACE);
    rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
