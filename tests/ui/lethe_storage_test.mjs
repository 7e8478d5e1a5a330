#!/usr/bin/env node
// Lethe storage between four real programs in browser mode, each with its headless Chromium in
// a network namespace of its own around a bridge (run_lethe_storage.sh makes them). L1, L2 and
// L3 join A's group by invitation; A sends a 20 MB H.264 video made here by ffmpeg. L1–L3 are
// stopped, given the Lethe role with sqlite3 (on, every shard, 1 GB) and started: within 90 s
// each keeps the video and its thumbnail in its Lethe root (each file named by its own SHA-256,
// with its lethe_fragments row) and A's tile shows "Verificado 3", while beside it A's uploads line
// no longer waits for a node and Ajustes counts the three Lethe nodes seen. L3 is stopped, given 1.1 GiB
// of older rows whose files are sparse and started: within 90 s its recorded total fits the
// gibibyte, the oldest rows went with their files and the video stayed. A deletes the message:
// within 30 s no Lethe node keeps a row or file of its pieces, and each holds a verified
// retraction of them by A.
//   run_lethe_storage.sh <node.js> lethe_storage_test.mjs   (it passes --node and --work)
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { createHash, randomBytes } from 'node:crypto';
import { cpSync, createReadStream, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { STEP_TIMEOUT_MS, fail, interfaceAddress, openAddress, startBackend, walkOnboarding } from './harness.mjs';
import { ask, run, sendThroughAdjuntar } from './media_steps.mjs';
import { createGroup, enterGroup, failOnProblems, joinWith, startNode, twoNodeSetup, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Archivo Lethe';
const NAMES = { a: 'Ana', l1: 'Lucas', l2: 'Lidia', l3: 'Lorenzo' };
const VIDEO_BYTES = 20e6;
const HELD_MS = 90000;
const EVICTED_MS = 90000;
const RETRACTED_MS = 30000;
const STOP_MS = 15000;
const GIB = 2 ** 30;
// L3's older rows: eleven tenths of a gibibyte, the oldest a dozen days back.
const OLD_ROWS = 11;
const OLD_ROW_BYTES = Math.floor(GIB / 10);

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function fileSha256(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(path)
      .on('data', (chunk) => hash.update(chunk))
      .on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });
}

// About 20 MB of H.264: noise keeps the encoder from squeezing it below that.
function makeVideo(folder) {
  const video = join(folder, 'travesia.mp4');
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=25', '-t', '40', '-vf', 'noise=alls=20:allf=t',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '4400k', '-maxrate', '4400k', '-bufsize', '4M', '-g', '50', '-pix_fmt', 'yuv420p', video]);
  const size = statSync(video).size;
  if (size < VIDEO_BYTES * 0.9 || size > VIDEO_BYTES * 1.3) fail(`ffmpeg made a ${size}-byte video, not about 20 MB`);
  return video;
}

const database = (node) => join(node.dataDir, 'db', 'corvetail.db');
// With no folder chosen, the Lethe root sits beside the media folder.
const letheRoot = (node) => join(node.dataDir, 'lethe');
const fragmentPath = (node, cid) => join(letheRoot(node), cid.slice(0, 2).toLowerCase(), cid);

// What a program's store answers, read with sqlite3; every value put in a query is hex or a
// fixed key, nothing else reaches it.
function rows(node, sql) {
  return run('sqlite3', ['-readonly', '-separator', '|', database(node), sql])
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split('|'));
}

function write(node, sql) {
  run('sqlite3', [database(node), sql]);
}

const quoted = (cids) => cids.map((cid) => `'${cid}'`).join(',');

// Whether the program ended within STOP_MS of being asked to.
function stopped(backend) {
  if (backend.exitCode !== null || backend.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), STOP_MS);
    backend.once('exit', () => (clearTimeout(timer), resolve(true)));
    backend.kill('SIGTERM');
  });
}

async function stopProgram(node) {
  if (!(await stopped(node.backend))) fail(`${node.label}'s program did not end within ${STOP_MS / 1000} s of SIGTERM`);
}

// The program again on its data root and the person back in the group: a node keeps only the
// open group's gossip, and the author's deletion reaches a member by it.
async function startProgram(node) {
  node.backend = startBackend(node.dataDir, node.place);
  const address = await interfaceAddress(node.backend).catch((error) => fail(`${node.label} after its restart: ${error.message}`));
  await openAddress(node.page, address);
  // The tab comes back on the group it showed.
  await enterGroup(node.page, GROUP_NAME);
}

// The Lethe role as a person's settings would hold it, written while the program is stopped.
function switchLetheOn(node) {
  write(node, "INSERT OR REPLACE INTO config (key, value) VALUES ('lethe:enabled', 'true'), ('lethe:shard_bits', '0'), ('lethe:capacity_gb', '1')");
}

// The message's pieces as A keeps them: the video, its thumbnail and any HLS pieces made of it,
// read before the deletion removes the rows; with A's peer id bytes in hex and the ids.
function sentMessage(a, videoCid) {
  const [message] = rows(a, `SELECT id, group_id, thumb_cid, hex(sender_peer_id) FROM messages WHERE media_cid = '${videoCid}'`);
  if (!message) fail(`A keeps no message row for the video ${videoCid}`);
  const [id, groupId, thumbCid, author] = message;
  if (!/^[0-9a-f]{64}$/.test(thumbCid)) fail(`A's message of the video names no thumbnail: "${thumbCid}"`);
  const hls = rows(a, `SELECT hls_init_cid, hls_segment_cids FROM media_hls WHERE media_cid = '${videoCid}'`).flat().join(' ');
  const pieces = [...new Set([videoCid, thumbCid, ...(hls.match(/[0-9a-f]{64}/g) ?? [])])];
  return { id, groupId, thumbCid, author, pieces };
}

// What a Lethe node keeps of `cids`: the ids with a lethe_fragments row and those with a file
// (or its .mime beside it) in its Lethe root.
function keptPieces(node, cids) {
  const recorded = rows(node, `SELECT cid FROM lethe_fragments WHERE cid IN (${quoted(cids)})`).map(([cid]) => cid);
  const files = cids.filter((cid) => existsSync(fragmentPath(node, cid)) || existsSync(`${fragmentPath(node, cid)}.mime`));
  return { recorded, files };
}

// Whether the node holds the fragment: its row, and its file whose SHA-256 is its name.
async function holds(node, cid, checked) {
  if (checked.has(cid)) return true;
  if (rows(node, `SELECT count(*) FROM lethe_fragments WHERE cid = '${cid}'`)[0]?.[0] !== '1') return false;
  const path = fragmentPath(node, cid);
  if (!existsSync(path)) return false;
  const digest = await fileSha256(path);
  if (digest !== cid) fail(`${node.label}'s Lethe file ${path} hashes to ${digest}, not its name`);
  checked.add(cid);
  return true;
}

async function expectHeld(lethes, cids) {
  const checked = new Map(lethes.map((node) => [node.label, new Set()]));
  const deadline = Date.now() + HELD_MS;
  for (;;) {
    const missing = [];
    for (const node of lethes) {
      for (const cid of cids) if (!(await holds(node, cid, checked.get(node.label)))) missing.push(`${node.label} ${cid.slice(0, 12)}`);
    }
    if (missing.length === 0) return;
    if (Date.now() > deadline) fail(`${HELD_MS / 1000} s after the Lethe role went on, these are not kept whole in a Lethe root: ${missing.join(', ')}`);
    await pause(1000);
  }
}

async function expectVerified(page, videoCid, count) {
  await page
    .waitForFunction(
      (cid, chip) => [...(document.querySelector(`[data-media-tile="${cid}"]`)?.querySelectorAll('.chip') ?? [])].some((c) => c.textContent.trim() === chip),
      { timeout: HELD_MS, polling: 500 },
      videoCid,
      `Verificado ${count}`,
    )
    .catch(async () => {
      const chips = await page.$$eval(`[data-media-tile="${videoCid}"] .chip`, (all) => all.map((c) => c.textContent.trim())).catch(() => []);
      fail(`A's tile of the video shows ${JSON.stringify(chips)}, not "Verificado ${count}"`);
    });
}

// What A says of the copies, side by side with the tile's "Verificado 3": the uploads line under
// the composer stops waiting for a node and the program confirms the video (the census put the
// signers' copies to the test), and Ajustes counts the three Lethe nodes seen.
async function expectBackupLinesAgree(a, lethes, videoCid, shot) {
  const waiting = /esperan? un nodo Lethe/;
  const deadline = Date.now() + HELD_MS;
  let said = '';
  for (;;) {
    said = await a.page.$eval('[data-figure=network-uploads]', (line) => line.textContent.trim()).catch(() => '');
    const item = (await ask(a.page, 'get_network_uploads'))?.items?.find((entry) => entry.cid === videoCid);
    if (!waiting.test(said) && (item === undefined || item.state === 'confirmed')) break;
    if (Date.now() > deadline) fail(`while the tile shows "Verificado ${lethes.length}", A's uploads line reads "${said}" (the program's list: ${JSON.stringify(item)})`);
    await pause(250);
  }
  console.log(`A's uploads line agrees with the tile: "${said || 'nada pendiente'}"`);
  const expected = (await Promise.all(lethes.map((node) => ask(node.page, 'get_node_info')))).map((info) => info.peer_id).sort();
  const listed = ((await ask(a.page, 'get_lethe_peers')) ?? []).map((peer) => peer.peer_id).sort();
  if (JSON.stringify(listed) !== JSON.stringify(expected)) fail(`A's program lists the Lethe nodes ${JSON.stringify(listed)}, not L1–L3 ${JSON.stringify(expected)}`);
  await a.page.click('button[title=Ajustes]');
  await waitFor(a.page, '[data-screen=ajustes]', 'Ajustes never opened on A');
  const head = await waitFor(a.page, '[data-section=infraestructura] button.head', 'Ajustes has no infrastructure section');
  if ((await head.evaluate((button) => button.getAttribute('aria-expanded'))) !== 'true') await head.click();
  const line = `${lethes.length} nodos Lethe vistos en la última media hora`;
  await a.page
    .waitForFunction((line) => document.querySelector('[data-figure=lethe-peers]')?.textContent.trim() === line, { timeout: STEP_TIMEOUT_MS }, line)
    .catch(async () => fail(`A's Ajustes reads "${await a.page.$eval('[data-figure=lethe-peers]', (figure) => figure.textContent.trim()).catch(() => '')}", not "${line}"`));
  await a.page.$eval('[data-figure=lethe-peers]', (figure) => figure.scrollIntoView({ block: 'center' }));
  await shot(a, 'ajustes-lethe');
  await a.page.click('[data-action=close-settings]');
  await waitFor(a.page, '[data-screen=group]', 'A did not go back to the group from Ajustes');
  console.log(`A's Ajustes reads "${line}"`);
}

// L3's older rows: ids never seen, stored a day apart and never served, each with a sparse file
// of its recorded size, in its own shard.
function addOlderRows(node, videoCid) {
  const [shard] = rows(node, `SELECT shard_prefix, shard_bits FROM lethe_fragments WHERE cid = '${videoCid}'`);
  if (!shard) fail(`${node.label} has no row of the video to take its shard from`);
  const now = Math.floor(Date.now() / 1000);
  const older = Array.from({ length: OLD_ROWS }, (_, at) => ({
    cid: randomBytes(32).toString('hex'),
    storedAt: now - (OLD_ROWS + 1 - at) * 86400,
  }));
  const values = older.map(({ cid, storedAt }) => `('${cid}', 'video/mp4', ${OLD_ROW_BYTES}, ${storedAt}, 0, 0, '${shard[0]}', ${Number(shard[1])})`);
  write(node, `INSERT INTO lethe_fragments (cid, mime_type, size, stored_at, last_served_at, hit_count, shard_prefix, shard_bits) VALUES ${values.join(',')}`);
  for (const { cid } of older) {
    const path = fragmentPath(node, cid);
    mkdirSync(join(path, '..'), { recursive: true });
    run('truncate', ['-s', String(OLD_ROW_BYTES), path]);
    writeFileSync(`${path}.mime`, 'video/mp4');
  }
  return older;
}

// The oldest rows go until the recorded total fits the capacity; the rest stay.
function expectedEvictions(older, usage) {
  let total = usage;
  const gone = [];
  for (const { cid } of older) {
    if (total <= GIB) break;
    gone.push(cid);
    total -= OLD_ROW_BYTES;
  }
  return gone;
}

const recordedTotal = (node) => Number(rows(node, 'SELECT total(size) FROM lethe_fragments')[0][0]);

// `usage`: the recorded total before the program started again, with the older rows in it.
async function expectEviction(node, older, usage, keep) {
  const gone = expectedEvictions(older, usage);
  const deadline = Date.now() + EVICTED_MS;
  for (;;) {
    const total = recordedTotal(node);
    if (total <= GIB) break;
    if (Date.now() > deadline) fail(`${EVICTED_MS / 1000} s after its start ${node.label} records ${total} bytes, over its ${GIB}`);
    await pause(1000);
  }
  const left = new Set(rows(node, 'SELECT cid FROM lethe_fragments').map(([cid]) => cid));
  const wrong = older.filter(({ cid }) => left.has(cid) === gone.includes(cid)).map(({ cid }) => cid.slice(0, 12));
  if (wrong.length > 0) fail(`${node.label} should have dropped its ${gone.length} oldest rows and kept the rest; these are wrong: ${wrong.join(', ')}`);
  const files = gone.filter((cid) => existsSync(fragmentPath(node, cid)));
  if (files.length > 0) fail(`${node.label} dropped the rows but kept the files of ${files.map((cid) => cid.slice(0, 12)).join(', ')}`);
  const lost = keep.filter((cid) => !left.has(cid) || !existsSync(fragmentPath(node, cid)));
  if (lost.length > 0) fail(`${node.label} evicted the newer ${lost.map((cid) => cid.slice(0, 12)).join(', ')} before older rows`);
  return gone.length;
}

async function expectRetracted(lethes, message) {
  const deadline = Date.now() + RETRACTED_MS;
  for (;;) {
    const left = [];
    for (const node of lethes) {
      const { recorded, files } = keptPieces(node, message.pieces);
      if (recorded.length > 0 || files.length > 0) left.push(`${node.label} keeps rows ${recorded.length}, files ${files.length}`);
      const retracted = new Set(
        rows(node, `SELECT cid FROM lethe_retractions WHERE cid IN (${quoted(message.pieces)}) AND hex(by_peer) = '${message.author}' AND verified = 1 AND message_id = '${message.id}'`).map(([cid]) => cid),
      );
      const unretracted = [message.pieces[0], message.thumbCid].filter((cid) => !retracted.has(cid));
      if (unretracted.length > 0) left.push(`${node.label} has no verified retraction by A of ${unretracted.map((cid) => cid.slice(0, 12)).join(', ')}`);
    }
    if (left.length === 0) return;
    if (Date.now() > deadline) fail(`${RETRACTED_MS / 1000} s after A deleted the message: ${left.join('; ')}`);
    await pause(500);
  }
}

function places(values, work, chromium) {
  return values.node.map((entry) => {
    const [label, namespace] = entry.split(':');
    const browser = join(work, `chromium-${label}`);
    writeFileSync(browser, `#!/bin/sh\nexec ip netns exec ${namespace} ${chromium} "$@"\n`, { mode: 0o755 });
    return { label, place: { within: ['ip', 'netns', 'exec', namespace], browser, dataDir: join(work, `data-${label}`) } };
  });
}

// A failed run keeps each data root beside the screenshots, its Lethe root aside (sparse files
// copied would be written whole).
function keepDataRoots(nodes, artifacts) {
  for (const { dataDir, label } of nodes) {
    try {
      cpSync(dataDir, join(artifacts, `lethe-storage-${label}-data`), { recursive: true, filter: (path) => !path.startsWith(join(dataDir, 'lethe')) });
    } catch (error) {
      console.error(`${label}'s data root was not kept: ${error.message}`);
    }
  }
}

async function main() {
  const { values } = parseArgs({ options: { node: { type: 'string', multiple: true }, work: { type: 'string' } } });
  if (values.node?.length !== 4 || !values.work) fail('run it through run_lethe_storage.sh, which makes the four namespaces');
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['ffmpeg', 'sqlite3', 'truncate', 'ip']);
  const shot = (node, name) => node.page.screenshot({ path: join(artifacts, `lethe-storage-${node.label}-${name}.png`) });
  const problems = [];
  const nodes = [];
  try {
    const video = makeVideo(values.work);
    for (const { label, place } of places(values, values.work, chromium)) {
      mkdirSync(place.dataDir);
      await startNode(label, puppeteer, chromium, nodes, problems, place);
    }
    const [a, ...lethes] = nodes;
    await Promise.all(nodes.map(({ page, label }) => walkOnboarding(page, NAMES[label])));
    await Promise.all(nodes.map(({ page, label }) => waitFor(page, '[data-screen=explorar]', `${label} never reached Explorar`)));
    const invitation = await createGroup(a.page, GROUP_NAME);
    await Promise.all(lethes.map(({ page }) => joinWith(page, invitation)));
    console.log('L1, L2 and L3 joined A\'s group');

    const [videoCid] = await sendThroughAdjuntar(a.page, [video], () => {});
    const message = sentMessage(a, videoCid);
    await shot(a, 'sent');
    console.log(`A sent the video ${videoCid.slice(0, 12)} (${message.pieces.length} pieces)`);

    for (const node of lethes) await stopProgram(node);
    for (const node of lethes) switchLetheOn(node);
    for (const node of lethes) await startProgram(node);
    console.log('L1, L2 and L3 restarted with the Lethe role');
    const wanted = [videoCid, message.thumbCid];
    await expectHeld(lethes, wanted);
    console.log('each Lethe node keeps the video and its thumbnail, checked by their SHA-256');
    await expectVerified(a.page, videoCid, lethes.length);
    await shot(a, 'verified');
    console.log(`A's tile shows "Verificado ${lethes.length}"`);
    await expectBackupLinesAgree(a, lethes, videoCid, shot);

    const l3 = lethes[2];
    await stopProgram(l3);
    const older = addOlderRows(l3, videoCid);
    const usage = recordedTotal(l3);
    await startProgram(l3);
    const evicted = await expectEviction(l3, older, usage, wanted);
    await shot(l3, 'evicted');
    console.log(`L3 dropped its ${evicted} oldest rows with their files and kept the video`);

    const deleted = await ask(a.page, 'delete_media', { messageId: message.id, groupId: message.groupId });
    if (deleted !== null) fail(`A's delete_media answered ${JSON.stringify(deleted)}`);
    await a.page
      .waitForFunction((cid) => !document.querySelector(`[data-media-tile="${cid}"]`), { timeout: STEP_TIMEOUT_MS }, videoCid)
      .catch(() => fail("the video's tile stayed on A's screen"));
    await expectRetracted(lethes, message);
    await shot(a, 'deleted');
    console.log("no Lethe node keeps the message's pieces, and each holds A's verified retraction");

    await failOnProblems(nodes, problems);
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    for (const node of nodes) await node.page?.screenshot({ path: join(artifacts, `lethe-storage-${node.label}-last.png`) }).catch(() => {});
    for (const { browser, backend } of nodes) {
      await browser?.close().catch(() => {});
      if (!(await stopped(backend))) backend.kill('SIGKILL');
    }
    if (process.exitCode === 1) keepDataRoots(nodes, artifacts);
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
