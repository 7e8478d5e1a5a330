// Nothing written is lost to one who joins late, nor to a reader that crashes while it catches
// up: three real programs on one LAN, no Nerve node. Each burst is 1,500 texts that S writes as
// fast as its program takes them, so that hundreds share a second, more than a page of history
// holds; a member online receives each burst live, so S's program keeps nothing of it to send
// again and the one who was away has it only from history.
//   - S creates a group and R joins it. Burst A, R online. N, who never was in the group, joins
//     from the invitation and within 120 s holds all of burst A.
//   - R's program stops. Burst B, N online. R's program starts again on its data folder and R
//     opens the group; its program is killed (SIGKILL) as soon as a first part of the catch-up
//     is in (about a third), started again, killed again at the next part (about two thirds)
//     and started a third time: within 120 s of that last opening R holds every text of both
//     bursts, each exactly once.
import { STEP_TIMEOUT_MS, byText, fail, waitForSplashToLeave } from './harness.mjs';
import { pageIpc } from './roles_steps.mjs';
import { createGroup, expectMessage, joinWith, onboard, send, startNode } from './two_nodes.mjs';

const WRITTEN = 1500;
// A page of history for a peer outside the account.
const PAGE_ROWS = 500;
// Sends in flight at once, from the test itself (a browser keeps six connections to a host):
// S's program takes them as fast as it can.
const IN_FLIGHT = 40;
const ARRIVAL_MS = 120000;
// Longer than gossip keeps recent messages to offer a peer that comes (back) into the topic.
const GOSSIP_MEMORY_MS = 12000;
const GROUP_NAME = 'Lectura a golpes';
// Where the catch-up is cut: a page holds a third of a burst, and a catch-up starts again from
// the newest second held, which its first page mostly repeats.
const FIRST_CUT = 0.3;
const SECOND_CUT = 0.6;

const burstText = (burst, n) => `golpe ${burst} ${String(n).padStart(4, '0')}`;

// What `page`'s program holds of `burst`, with the timestamps.
async function heldBurst(page, groupId, burst) {
  const messages = await pageIpc(page, 'get_messages', { groupId, limit: 5000 }).catch(() => []);
  return messages.filter((message) => message.text.startsWith(`golpe ${burst} `));
}

async function tallyOf(node, groupId, burst) {
  const texts = (await heldBurst(node.page, groupId, burst)).map((message) => message.text);
  const distinct = new Set(texts);
  const missing = [];
  for (let n = 1; n <= WRITTEN; n++) if (!distinct.has(burstText(burst, n))) missing.push(n);
  return { burst, held: texts.length, distinct: distinct.size, missing };
}

const describe = ({ burst, held, distinct, missing }) =>
  `${distinct} of ${WRITTEN} of burst ${burst} (${held - distinct} twice), missing ${missing.length}` +
  (missing.length > 0 ? ` from no. ${missing[0]} to no. ${missing[missing.length - 1]}` : '');

// The program's IPC as its page reaches it, with the key of the page's address.
function ipcOf(page) {
  const address = new URL(page.url());
  const key = new URLSearchParams(address.hash.slice(1)).get('key');
  return async (command, args) => {
    const response = await fetch(`${address.origin}/ipc/${command}`, {
      method: 'POST',
      headers: { 'X-Corvetail-Key': key },
      body: JSON.stringify(args),
    });
    const text = await response.text();
    if (!response.ok) fail(`${command}: ${response.status} ${text}`);
    return JSON.parse(text);
  };
}

async function writeBurst(s, groupId, burst) {
  const ipc = ipcOf(s.page);
  const started = Date.now();
  for (let first = 1; first <= WRITTEN; first += IN_FLIGHT) {
    const sends = [];
    for (let n = first; n < first + IN_FLIGHT && n <= WRITTEN; n++) {
      sends.push(ipc('send_message', { groupId, text: burstText(burst, n), replyToId: null }));
    }
    await Promise.all(sends);
  }
  const perSecond = new Map();
  for (const message of await heldBurst(s.page, groupId, burst)) perSecond.set(message.timestamp, (perSecond.get(message.timestamp) ?? 0) + 1);
  const busiest = Math.max(...perSecond.values());
  console.log(`burst ${burst}: S wrote ${WRITTEN} texts in ${Date.now() - started} ms over ${perSecond.size} seconds, ${busiest} in its busiest`);
  if (busiest <= PAGE_ROWS) fail(`burst ${burst}: S's busiest second holds only ${busiest} texts, no more than a page of history`);
}

// Starts `node`'s program again on its data folder and opens the group as a person does.
async function restartAndOpen(node, run) {
  const again = await startNode(node.label, run.puppeteer, run.chromium, [], run.problems, { dataDir: node.dataDir });
  Object.assign(node, { backend: again.backend, browser: again.browser, page: again.page });
  await waitForSplashToLeave(node.page);
  const button = `[data-screen=explorar] button${byText(GROUP_NAME)}`;
  await node.page.waitForSelector(button, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`after its restart ${node.label} does not list the group`));
  await node.page.click(button);
}

// Stops `node`'s program with `signal` (SIGKILL: as a crash leaves it), keeping its data folder.
async function stop(node, signal) {
  await node.browser.close().catch(() => {});
  node.browser = null;
  const gone = new Promise((resolve) => node.backend.once('exit', resolve));
  node.backend.kill(signal);
  await gone;
}

// Polls until `node` holds more than `above` of `burst`; answers what it holds then.
async function holdsMoreThan(node, groupId, burst, above, within, what) {
  const until = Date.now() + within;
  while (Date.now() < until) {
    const counted = await tallyOf(node, groupId, burst);
    if (counted.distinct > above) return counted;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return fail(`${what}: after ${within / 1000} s ${node.label} holds no more than ${above} of burst ${burst}`);
}

// Polls until `node` holds every text of `bursts`, each once; fails with the figures after `within` ms.
async function holdsAll(node, groupId, bursts, within, what) {
  const started = Date.now();
  let counted = [];
  while (Date.now() - started < within) {
    counted = await Promise.all(bursts.map((burst) => tallyOf(node, groupId, burst)));
    if (counted.every((c) => c.distinct === WRITTEN)) break;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  const ms = Date.now() - started;
  const figures = counted.map(describe).join('; ');
  console.log(`${what}: ${figures} after ${ms} ms`);
  if (!counted.every((c) => c.distinct === WRITTEN && c.held === WRITTEN)) fail(`${what}: ${node.label} holds ${figures} after ${ms / 1000} s`);
  return ms;
}

async function lateJoiner(n, invitation, groupId, run) {
  await joinWith(n.page, invitation);
  const ms = await holdsAll(n, groupId, ['A'], ARRIVAL_MS, 'N, who joined after burst A');
  await n.page.screenshot({ path: `${run.artifacts}/reader-crash-N.png` });
  return ms;
}

async function crashingReader(r, groupId, run) {
  await restartAndOpen(r, run);
  const first = await holdsMoreThan(r, groupId, 'B', Math.floor(WRITTEN * FIRST_CUT) - 1, ARRIVAL_MS, 'the first catch-up');
  await stop(r, 'SIGKILL');
  console.log(`R killed holding ${describe(first)}`);
  if (first.distinct === WRITTEN) fail('the first catch-up brought the whole burst at once: R was never killed in the middle of it');
  await restartAndOpen(r, run);
  // Cut once the second catch-up has brought something of its own, and not before 60 %.
  const cut = Math.max(first.distinct, Math.floor(WRITTEN * SECOND_CUT) - 1);
  const second = await holdsMoreThan(r, groupId, 'B', cut, ARRIVAL_MS, 'the second catch-up');
  await stop(r, 'SIGKILL');
  console.log(`R killed again holding ${describe(second)}`);
  if (second.distinct === WRITTEN) fail('the second catch-up brought the whole burst at once: R was never killed in the middle of it');
  await restartAndOpen(r, run);
  const ms = await holdsAll(r, groupId, ['A', 'B'], ARRIVAL_MS, 'R after two kills in its catch-up');
  await r.page.screenshot({ path: `${run.artifacts}/reader-crash-R.png` });
  return ms;
}

// The late joiner and the crashing reader, in `run` (as runPrograms gives it).
export async function readerKilled(run) {
  const start = (label) => startNode(label, run.puppeteer, run.chromium, run.nodes, run.problems);
  const [s, r, n] = [await start('S'), await start('R'), await start('N')];
  await Promise.all([onboard(s, 'Sara'), onboard(r, 'Rita'), onboard(n, 'Nico')]);
  const invitation = await createGroup(s.page, GROUP_NAME);
  await joinWith(r.page, invitation);
  await send(s.page, 'Hola antes de las tandas');
  await expectMessage(r.page, 'Hola antes de las tandas', STEP_TIMEOUT_MS, "S's first message never reached R");
  const groupId = await s.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);

  await writeBurst(s, groupId, 'A');
  await holdsAll(r, groupId, ['A'], ARRIVAL_MS, 'R, online during burst A');
  await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));
  // Both go to their end, so that a failure shows the figures of each.
  const [joiner] = await Promise.allSettled([lateJoiner(n, invitation, groupId, run)]);

  await stop(r, 'SIGTERM');
  await writeBurst(s, groupId, 'B');
  await holdsAll(n, groupId, ['B'], ARRIVAL_MS, 'N, online during burst B');
  await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));
  const [reader] = await Promise.allSettled([crashingReader(r, groupId, run)]);

  const failures = [joiner, reader].filter((outcome) => outcome.status === 'rejected').map((outcome) => outcome.reason.message);
  if (failures.length > 0) throw new Error(failures.join('\n'));
  console.log(`N held burst A ${joiner.value} ms after joining; R both bursts ${reader.value} ms after its last opening`);
}
