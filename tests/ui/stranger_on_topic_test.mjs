#!/usr/bin/env node
// A stranger on a group's topic does not cut a member's catch-up short: four real programs on one
// LAN, no Nerve node. Ana (A) writes in a group that Beto (B) and Dani (D) joined; Carla (C) holds
// no key of it but knows the group's id and joins it by the id, which puts her program on its
// topic: she picks up a partial copy of it, sealed, which her program serves as anyone's. Beto's
// program stops; Dani writes 10 messages, Carla's program hearing only the first 2, Ana's all of
// them; then Dani's program stops and Ana opens another group. So when Beto's starts again, none
// of the 10 waits in an outbox for him: the writer is gone, and Ana, who holds them all, is
// connected to him but not on the topic. While Carla's program goes on and off the topic every
// couple of seconds, Beto opens the group: he holds all 10 of Dani's messages, from Ana.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, on a failure, the logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, waitForSplashToLeave } from './harness.mjs';
import { holdWithin, waitToHold } from './history_steps.mjs';
import { createGroupByIpc, invite, stop } from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { JOIN_TIMEOUT_MS, onboard, runPrograms, startNode, stopKeepingData } from './two_nodes.mjs';

const EARLIER = 10;
// The rows before Dani's 10: Ana's first messages and a greeting from each of Beto and Dani.
const BEFORE = EARLIER + 2;
const WRITTEN = 10;
const HEARD_BY_CARLA = 2;
const CATCH_UP_MS = 60000;
// Longer than gossip keeps recent messages to offer a peer that comes back (5 heartbeats of 1 s).
const GOSSIP_MEMORY_MS = 12000;
// Carla's program on the topic and off it, again and again.
const ON_TOPIC_MS = 1500;
const OFF_TOPIC_MS = 1000;
const CHURN_BEFORE = 4;

const earlierText = (n) => `antes ${String(n).padStart(2, '0')}`;
const writtenText = (n) => `nuevo ${String(n).padStart(2, '0')}`;

// Carla's program's rows of the group and the texts it reads among them, once it holds the rows of
// every message written so far or reads the two she heard, `within` ms at most.
async function carlaHeard(page, groupId, within) {
  const started = Date.now();
  for (;;) {
    const rows = (await pageIpc(page, 'get_messages', { groupId, limit: 1000 }).catch(() => [])) ?? [];
    const heard = { rows: rows.length, texts: rows.filter((row) => row.text?.startsWith('nuevo ')).length };
    if (heard.rows >= BEFORE + HEARD_BY_CARLA || heard.texts >= HEARD_BY_CARLA || Date.now() - started > within) return heard;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// Opens the group and then her own, over and over, until `churning.stop` is set; counts the rounds.
async function churn(page, groupId, ownGroup, churning) {
  while (!churning.stop) {
    await pageIpc(page, 'switch_group', { groupId }).catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, ON_TOPIC_MS));
    await pageIpc(page, 'switch_group', { groupId: ownGroup }).catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, OFF_TOPIC_MS));
    churning.rounds += 1;
  }
}

runPrograms('stranger-on-topic', [], async ({ chromium, puppeteer, artifacts, nodes, problems }) => {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-stranger-'));
  const churning = { stop: false, rounds: 0, done: Promise.resolve() };
  try {
    const a = await startNode('A', puppeteer, chromium, nodes, problems);
    const b = await startNode('B', puppeteer, chromium, nodes, problems);
    const c = await startNode('C', puppeteer, chromium, nodes, problems);
    const d = await startNode('D', puppeteer, chromium, nodes, problems);
    await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(c, 'Carla'), onboard(d, 'Dani')]);
    const elsewhere = await createGroupByIpc(a.page, 'Ana', 'Trabajo');
    const groupId = await createGroupByIpc(a.page, 'Ana', 'Barrio');
    await pageIpc(a.page, 'switch_group', { groupId });
    for (let n = 1; n <= EARLIER; n++) await pageIpc(a.page, 'send_message', { groupId, text: earlierText(n), replyToId: null });

    for (const [member, name] of [[b, 'Beto'], [d, 'Dani']]) {
      const accepted = await invite(a, member, [groupId], files);
      if (accepted.length !== 1) fail(`${name} could not accept Ana's invitation file: ${JSON.stringify(accepted)}`);
      await pageIpc(member.page, 'switch_group', { groupId });
      await waitToHold(member, groupId, 'antes ', EARLIER, JOIN_TIMEOUT_MS, `${name} lacks Ana's ${EARLIER} first messages`);
      await pageIpc(member.page, 'send_message', { groupId, text: `Aquí ${name}`, replyToId: null });
      await waitToHold(a, groupId, `Aquí ${name}`, 1, JOIN_TIMEOUT_MS, `${name}'s message never reached Ana`);
    }

    // Carla joins the group by its id alone, with no key: her program joins its topic and takes
    // what it hears there, sealed.
    const carlasOwn = await createGroupByIpc(c.page, 'Carla', 'Lo mío');
    const joined = await pageIpc(c.page, 'join_group', { groupId });
    if (joined?.id !== groupId) fail(`Carla could not join the group by its id: ${JSON.stringify(joined)}`);
    await pageIpc(c.page, 'switch_group', { groupId });
    await new Promise((resolve) => setTimeout(resolve, 3000));

    await stopKeepingData(nodes, [b]);
    for (let n = 1; n <= HEARD_BY_CARLA; n++) await pageIpc(d.page, 'send_message', { groupId, text: writtenText(n), replyToId: null });
    // Her rows stay sealed: she holds no key, so what she picked up is counted in rows (were her
    // texts readable, the two she heard would do).
    const heard = await carlaHeard(c.page, groupId, JOIN_TIMEOUT_MS);
    if (heard.rows < BEFORE + HEARD_BY_CARLA && heard.texts < HEARD_BY_CARLA) fail(`Carla's program picked up ${heard.rows} rows of the group`);
    await pageIpc(c.page, 'switch_group', { groupId: carlasOwn });
    for (let n = HEARD_BY_CARLA + 1; n <= WRITTEN; n++) await pageIpc(d.page, 'send_message', { groupId, text: writtenText(n), replyToId: null });
    await waitToHold(a, groupId, 'nuevo ', WRITTEN, JOIN_TIMEOUT_MS, `Ana lacks Dani's ${WRITTEN} messages`);
    await stop(d);
    await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));
    await pageIpc(a.page, 'switch_group', { groupId: elsewhere });
    const carlaHolds = (await pageIpc(c.page, 'get_messages', { groupId, limit: 1000 }).catch(() => [])).length;
    console.log(`Beto stopped; Dani wrote ${WRITTEN} and stopped, Carla's program holds ${carlaHolds} rows of the group; Ana opened another group`);

    churning.done = churn(c.page, groupId, carlasOwn, churning);
    const back = await startNode('B', puppeteer, chromium, nodes, problems, { dataDir: b.dataDir });
    await waitForSplashToLeave(back.page);
    const connected = Date.now();
    while ((await pageIpc(back.page, 'get_peers').catch(() => [])).length < 2) {
      if (Date.now() - connected > JOIN_TIMEOUT_MS) fail("Beto's program never connected to both others again");
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    // Beto's program meets Carla's coming and going for a while before he opens the group.
    const meeting = Date.now();
    while (churning.rounds < CHURN_BEFORE) {
      if (Date.now() - meeting > JOIN_TIMEOUT_MS) fail(`Carla's program went on and off the topic only ${churning.rounds} times`);
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    await pageIpc(back.page, 'switch_group', { groupId });
    const caught = await holdWithin(back.page, groupId, 'nuevo ', WRITTEN, CATCH_UP_MS);
    churning.stop = true;
    await churning.done;
    await back.page.screenshot({ path: join(artifacts, 'stranger-on-topic-B.png') });
    if (caught.texts.length < WRITTEN) {
      const sync = await pageIpc(back.page, 'get_group_sync_state', { groupId }).catch((error) => String(error));
      fail(`${CATCH_UP_MS / 1000} s after opening the group Beto holds ${caught.texts.length} of Dani's ${WRITTEN} (sync: ${JSON.stringify(sync)})`);
    }
    console.log(`Beto held all ${WRITTEN} of Dani's messages ${caught.ms} ms after opening the group, while Carla went on and off its topic ${churning.rounds} times`);
  } finally {
    churning.stop = true;
    await churning.done;
    rmSync(files, { recursive: true, force: true });
  }
});
