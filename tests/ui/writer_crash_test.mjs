#!/usr/bin/env node
// What a program answered as sent survives its being killed: two real programs on one LAN, R in a
// namespace of its own behind a link held to 2 Mbit/s (tc's token bucket), so that what S sends
// waits in S's queues and buffers before it crosses. S creates a group and R joins it and keeps it
// open all along. S sends texts from four callers at once (four concurrent send_message commands,
// as the page's IPC sends them) and is killed with SIGKILL in the middle of it, twice, each time
// started again on its data; after the second start R holds every text S acknowledged, each
// exactly once, and so does S. Then the reader's side, with three programs of its own: one who
// joins late and one killed twice while it catches up each end holding every text
// (reader_crash_steps.mjs).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, both programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail, interfaceAddress, startBackend } from './harness.mjs';
import { farPlace, run as runTool } from './media_steps.mjs';
import { callerOf, ipc, pageIpc } from './roles_steps.mjs';
import { pageClient, partsOf } from './page_client_steps.mjs';
import { readerKilled } from './reader_crash_steps.mjs';
import { createGroup, exited, failOnProblems, joinWith, onboardBoth, removeData, runPrograms, startNode, stopKeepingData } from './two_nodes.mjs';

const GROUP_NAME = 'Sin pérdidas';
const CALLERS = 4;
// Acknowledged texts after which a run of S is killed, one figure a run.
const KILL_AFTER = [1200, 1200];
// R's program is told what S's kept within this much of S's last start.
const DELIVERY_MS = 60000;
const RECONNECT_MS = 60000;
// Slower than S acknowledges: what S said it sent is still in its queues and buffers when it dies.
const RATE = '2mbit';
const NAMESPACE = `cvt-${process.pid}-r`;

const textOf = (round, caller, n) => `r${round} c${caller} n${n}`;

// The texts of the group in the program's store (its data folder `dataDir`), with how many rows
// hold each. Read beside the running program, as the store allows readers.
function storedTexts(dataDir, groupId) {
  const rows = runTool('sqlite3', ['-separator', '\t', join(dataDir, 'db', 'corvetail.db'), `SELECT text, count(*) FROM messages WHERE group_id = '${groupId}' GROUP BY text`]);
  const counts = new Map();
  for (const line of rows.split('\n').filter(Boolean)) {
    const [text, count] = line.split('\t');
    counts.set(text, Number(count));
  }
  return counts;
}

// Where a program runs across the limited link: its program and browser in R's namespace, so
// that the test reaches it through its page.
const farSide = (run) => farPlace(run, NAMESPACE, RATE);

// S here and R across the limited link, onboarded; the group made by S and joined by R, who
// stays in it.
async function pairInGroup(run, far) {
  const { chromium, puppeteer, nodes, problems } = run;
  const s = await startNode('S', puppeteer, chromium, nodes, problems);
  const r = await startNode('R', puppeteer, chromium, nodes, problems, far);
  await onboardBoth(s, r);
  const invitation = await createGroup(s.page, GROUP_NAME);
  const groupId = await s.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  await joinWith(r.page, invitation);
  // The test's own callers send with the token of the start S's page took.
  s.caller = await callerOf(s.page);
  return { s, r, groupId };
}

// `callers` loops send texts to `node` at once until `killAfter` of them were acknowledged, then
// the program is killed with SIGKILL while the others are still in flight. The acknowledged ones.
async function sendUntilKilled(node, groupId, round, callers, killAfter) {
  const acknowledged = [];
  let killed = false;
  const caller = async (c) => {
    for (let n = 0; !killed; n++) {
      const text = textOf(round, c, n);
      try {
        await ipc(node.caller, 'send_message', { groupId, text, replyToId: null });
      } catch {
        if (killed) return;
        fail(`S refused "${text}" before being killed`);
      }
      // An answer that came after the kill was sent was still given: it counts.
      acknowledged.push(text);
      if (!killed && acknowledged.length >= killAfter) {
        killed = true;
        node.backend.kill('SIGKILL');
      }
    }
  };
  const started = Date.now();
  await Promise.all(Array.from({ length: callers }, (_, c) => caller(c)));
  await exited(node.backend, node.label);
  console.log(`round ${round}: ${acknowledged.length} texts acknowledged in ${Date.now() - started} ms, then S killed`);
  return acknowledged;
}

// The killed program started again on its data, without a page: the test's client takes the start
// with the key of its forwarding file; once it is connected to `peerId`.
async function startWithoutPage(node, peerId) {
  node.backend = startBackend(node.dataDir);
  const { port, key } = partsOf(await interfaceAddress(node.backend).catch((error) => fail(`${node.label} after its restart: ${error.message}`)));
  const client = pageClient(port);
  const claimed = await client.claimWithKey(key);
  if (claimed.status !== 200) fail(`${node.label}'s start after its restart refused the test's claim (${claimed.status}): ${claimed.text}`);
  node.caller = client;
  const until = Date.now() + RECONNECT_MS;
  for (;;) {
    const peers = await ipc(node.caller, 'get_peers', {}).catch(() => []);
    if (JSON.stringify(peers).includes(peerId)) return;
    if (Date.now() > until) fail(`the restarted ${node.label} never connected to its peer`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// Every acknowledged text held exactly once by the program of `dataDir`, within `within` ms.
async function holdsEachOnce(label, dataDir, groupId, acknowledged, within) {
  const started = Date.now();
  let missing = [];
  let repeated = [];
  for (;;) {
    const counts = storedTexts(dataDir, groupId);
    missing = acknowledged.filter((text) => !counts.has(text));
    repeated = acknowledged.filter((text) => counts.get(text) > 1);
    if (missing.length === 0 && repeated.length === 0) return Date.now() - started;
    if (Date.now() - started > within) break;
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  return fail(`${label} holds ${acknowledged.length - missing.length} of the ${acknowledged.length} texts S acknowledged: ${missing.length} missing (${missing.slice(0, 5).join(', ')}…), ${repeated.length} held more than once`);
}

// S killed while it sends, twice; R kept the group open all along.
async function writerKilled(run, far) {
  const { s, r, groupId } = await pairInGroup(run, far);
  const rPeer = (await pageIpc(r.page, 'get_node_info')).peer_id;
  await s.browser.close();
  s.browser = null;
  s.page = null;
  const acknowledged = [];
  for (const [round, killAfter] of KILL_AFTER.entries()) {
    acknowledged.push(...(await sendUntilKilled(s, groupId, round, CALLERS, killAfter)));
    await startWithoutPage(s, rPeer);
  }
  const ownMs = await holdsEachOnce('S', s.dataDir, groupId, acknowledged, 0);
  const deliveredMs = await holdsEachOnce('R', r.dataDir, groupId, acknowledged, DELIVERY_MS);
  console.log(`S holds each of the ${acknowledged.length} acknowledged texts once (${ownMs} ms); R holds each once ${deliveredMs} ms after S's last start`);
}

const NAME = 'writer-crash';

runPrograms(NAME, ['sqlite3', 'ip', 'tc'], async (run) => {
  const far = farSide(run);
  await writerKilled(run, far);
  // S and R leave the run's programs to the reader's side, whose S and R take their labels: their
  // logs are kept under a name of their own and their data goes at the end all the same.
  const writers = [...run.nodes];
  await failOnProblems(writers, run.problems);
  run.atEnd.push(() => writers.forEach((node) => removeData(node, run.artifacts, `${NAME}-writer`)));
  await stopKeepingData(run.nodes);
  await readerKilled(run, far);
});
