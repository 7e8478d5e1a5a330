#!/usr/bin/env node
// A member who has another group open still hands over what it wrote, and a program back from a
// start asks each member it meets for what it missed of every group they share, with none of
// them open: two real programs on one LAN, no Nerve node. Ana creates "Casa" and "Trabajo" and
// Beto joins both from her invitation file. Beto's program stops; Ana writes 20 texts in Casa
// (so nothing can reach Beto by gossip) and then opens Trabajo, which takes her off Casa's topic.
// Beto's program starts again with Trabajo open, and once it is connected to Ana's, whose program
// is only on Trabajo's topic, its store holds all 20 from her, Casa opened nowhere: it asked from
// its last row, not from the instant of its start.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, on a failure, the logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, waitForSplashToLeave } from './harness.mjs';
import { holdsAll, waitToHold, writeMany } from './history_steps.mjs';
import { createGroupByIpc, invite } from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { JOIN_TIMEOUT_MS, logOf, onboardBoth, runPrograms, startNode, stopKeepingData } from './two_nodes.mjs';

// What "within seconds" means on a loaded CI machine: a page asked of a connected peer.
const LISTED_MS = 20000;
// Longer than gossip keeps recent messages to offer a peer that comes back (5 heartbeats of 1 s).
const GOSSIP_MEMORY_MS = 12000;
const WHILE_AWAY = 'Mientras no estabas, Beto';
const WRITTEN = 20;

runPrograms('member-elsewhere', [], async ({ chromium, puppeteer, artifacts, nodes, problems }) => {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-member-elsewhere-'));
  try {
    const ana = await startNode('A', puppeteer, chromium, nodes, problems);
    const beto = await startNode('B', puppeteer, chromium, nodes, problems);
    await onboardBoth(ana, beto);
    const casa = await createGroupByIpc(ana.page, 'Ana', 'Casa');
    const trabajo = await createGroupByIpc(ana.page, 'Ana', 'Trabajo');
    await pageIpc(ana.page, 'switch_group', { groupId: casa });
    await pageIpc(ana.page, 'send_message', { groupId: casa, text: 'Bienvenido a Casa', replyToId: null });

    await invite(ana, beto, [casa, trabajo], files);
    await pageIpc(beto.page, 'switch_group', { groupId: casa });
    await waitToHold(beto, casa, 'Bienvenido a Casa', 1, JOIN_TIMEOUT_MS, "Ana's first message in Casa never reached Beto");

    // Beto's program stops; Ana writes in Casa, and once gossip has forgotten it she opens Trabajo.
    await stopKeepingData(nodes, [beto]);
    const whileAway = Array.from({ length: WRITTEN }, (_, n) => `${WHILE_AWAY} ${n + 1}`);
    await writeMany(ana, casa, whileAway);
    await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));
    await pageIpc(ana.page, 'switch_group', { groupId: trabajo });
    console.log(`Beto stopped; Ana wrote ${WRITTEN} texts in Casa and opened Trabajo`);

    const logBefore = logOf(beto.dataDir).length;
    const startedMs = Date.now();
    const startedAt = Math.floor(startedMs / 1000);
    const back = await startNode('B', puppeteer, chromium, nodes, problems, { dataDir: beto.dataDir });
    await waitForSplashToLeave(back.page);
    await pageIpc(back.page, 'switch_group', { groupId: trabajo });
    const connected = Date.now();
    while ((await pageIpc(back.page, 'get_peers').catch(() => [])).length < 1) {
      if (Date.now() - connected > JOIN_TIMEOUT_MS) fail("Beto's program never connected to Ana's again");
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    // Met again, with Casa open nowhere: its history comes to Beto's store from where it ended.
    // Where Beto's program asked Ana's from, in seconds after its start, from its log.
    const askedFrom = () =>
      [...logOf(beto.dataDir).slice(logBefore).matchAll(/Requesting group (\S+) from \S+ after_ts=(\d+)/g)]
        .filter(([, group]) => casa.startsWith(group))
        .map(([, , after]) => `${Number(after) - startedAt} s`)
        .join(', ') || 'no ask logged';
    await holdsAll(back, casa, whileAway, LISTED_MS, "Met again with Casa open nowhere, Beto's store").catch((failure) => {
      console.log(`Beto's program asked Ana's for Casa after_ts = its start + (${askedFrom()})`);
      throw failure;
    });
    console.log(`Beto's program asked Ana's for Casa after_ts = its start + (${askedFrom()}) and held all ${WRITTEN} ${Date.now() - startedMs} ms after its start`);
    await back.page.screenshot({ path: join(artifacts, 'member-elsewhere-B.png') });
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
});
