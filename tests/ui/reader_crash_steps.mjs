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
//     bursts, each exactly once. R runs across a limited link (the place its caller gives), so
//     that its catch-up takes seconds: a member's pages come back to back, and on the LAN the
//     whole burst is in before a kill can land in its middle.
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { describeTally, holdsAll, tally, writeMany } from './history_steps.mjs';
import { openGroup, restart, startAgain, stop } from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { createGroup, expectMessage, joinWith, onboard, send, startNode } from './two_nodes.mjs';

const WRITTEN = 1500;
// A page of history for a peer outside the account.
const PAGE_ROWS = 500;
const ARRIVAL_MS = 120000;
// Longer than gossip keeps recent messages to offer a peer that comes (back) into the topic.
const GOSSIP_MEMORY_MS = 12000;
const GROUP_NAME = 'Lectura a golpes';
// Where the catch-up is cut: a page holds a third of a burst, and a catch-up starts again from
// the newest second held, which its first page mostly repeats.
const FIRST_CUT = 0.3;
const SECOND_CUT = 0.6;

const burstText = (burst, n) => `golpe ${burst} ${String(n).padStart(4, '0')}`;
const burstTexts = (burst) => Array.from({ length: WRITTEN }, (_, n) => burstText(burst, n + 1));

async function writeBurst(s, groupId, burst) {
  const ms = await writeMany(s, groupId, burstTexts(burst));
  const perSecond = new Map();
  const messages = await pageIpc(s.page, 'get_messages', { groupId, limit: 5000 }).catch(() => []);
  for (const message of messages.filter((message) => message.text.startsWith(`golpe ${burst} `))) {
    perSecond.set(message.timestamp, (perSecond.get(message.timestamp) ?? 0) + 1);
  }
  const busiest = Math.max(...perSecond.values());
  console.log(`burst ${burst}: S wrote ${WRITTEN} texts in ${ms} ms over ${perSecond.size} seconds, ${busiest} in its busiest`);
  if (busiest <= PAGE_ROWS) fail(`burst ${burst}: S's busiest second holds only ${busiest} texts, no more than a page of history`);
}

// Polls until `node` holds more than `above` of `burst`; answers what it holds then.
async function holdsMoreThan(node, groupId, burst, above, within, what) {
  const until = Date.now() + within;
  while (Date.now() < until) {
    const counted = await tally(node, groupId, burstTexts(burst));
    if (counted.distinct > above) return counted;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return fail(`${what}: after ${within / 1000} s ${node.label} holds no more than ${above} of burst ${burst}`);
}

async function lateJoiner(n, invitation, groupId, run) {
  await joinWith(n.page, invitation);
  const ms = await holdsAll(n, groupId, burstTexts('A'), ARRIVAL_MS, 'N, who joined after burst A');
  await n.page.screenshot({ path: `${run.artifacts}/reader-crash-N.png` });
  return ms;
}

// R, stopped, started again and killed twice in its catch-up.
async function crashingReader(r, groupId, run) {
  r = await startAgain(run, r);
  await openGroup(r, GROUP_NAME);
  const first = await holdsMoreThan(r, groupId, 'B', Math.floor(WRITTEN * FIRST_CUT) - 1, ARRIVAL_MS, 'the first catch-up');
  r = await restart(run, r, { kill: true });
  console.log(`R killed holding ${describeTally(first)}`);
  if (first.distinct === WRITTEN) fail('the first catch-up brought the whole burst at once: R was never killed in the middle of it');
  await openGroup(r, GROUP_NAME);
  // Cut once the second catch-up has brought something of its own, and not before 60 %.
  const cut = Math.max(first.distinct, Math.floor(WRITTEN * SECOND_CUT) - 1);
  const second = await holdsMoreThan(r, groupId, 'B', cut, ARRIVAL_MS, 'the second catch-up');
  r = await restart(run, r, { kill: true });
  console.log(`R killed again holding ${describeTally(second)}`);
  if (second.distinct === WRITTEN) fail('the second catch-up brought the whole burst at once: R was never killed in the middle of it');
  await openGroup(r, GROUP_NAME);
  const ms = await holdsAll(r, groupId, [...burstTexts('A'), ...burstTexts('B')], ARRIVAL_MS, 'R after two kills in its catch-up');
  await r.page.screenshot({ path: `${run.artifacts}/reader-crash-R.png` });
  return ms;
}

// The late joiner and the crashing reader, in `run` (as runPrograms gives it), R's program and
// browser started at `far` (startNode's place).
export async function readerKilled(run, far) {
  const start = (label, place) => startNode(label, run.puppeteer, run.chromium, run.nodes, run.problems, place);
  const [s, r, n] = [await start('S'), await start('R', far), await start('N')];
  await Promise.all([onboard(s, 'Sara'), onboard(r, 'Rita'), onboard(n, 'Nico')]);
  const invitation = await createGroup(s.page, GROUP_NAME);
  await joinWith(r.page, invitation);
  await send(s.page, 'Hola antes de las tandas');
  await expectMessage(r.page, 'Hola antes de las tandas', STEP_TIMEOUT_MS, "S's first message never reached R");
  const groupId = await s.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);

  await writeBurst(s, groupId, 'A');
  await holdsAll(r, groupId, burstTexts('A'), ARRIVAL_MS, 'R, online during burst A');
  await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));
  // Both go to their end, so that a failure shows the figures of each.
  const [joiner] = await Promise.allSettled([lateJoiner(n, invitation, groupId, run)]);

  await stop(r);
  await writeBurst(s, groupId, 'B');
  await holdsAll(n, groupId, burstTexts('B'), ARRIVAL_MS, 'N, online during burst B');
  await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));
  const [reader] = await Promise.allSettled([crashingReader(r, groupId, run)]);

  const failures = [joiner, reader].filter((outcome) => outcome.status === 'rejected').map((outcome) => outcome.reason.message);
  if (failures.length > 0) throw new Error(failures.join('\n'));
  console.log(`N held burst A ${joiner.value} ms after joining; R both bursts ${reader.value} ms after its last opening`);
}
