#!/usr/bin/env node
// A member who has another group open still hands over what it wrote: two real programs on one
// LAN, no Nerve node. Ana creates "Casa" and "Trabajo" and Beto joins both from her invitation
// file. Beto's program stops; Ana writes in Casa (so nothing can reach Beto by gossip) and then
// opens Trabajo, which takes her off Casa's topic. Beto's program starts again with Trabajo open;
// he opens Casa, and within seconds lists what Ana wrote there, from Ana, while her program is
// connected to his but only on Trabajo's topic.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, on a failure, the logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, waitForSplashToLeave } from './harness.mjs';
import { holdWithin, waitToHold } from './history_steps.mjs';
import { createGroupByIpc, invite } from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { JOIN_TIMEOUT_MS, onboardBoth, runPrograms, startNode, stopKeepingData } from './two_nodes.mjs';

// What "within seconds" means on a loaded CI machine: a page asked of a connected peer.
const LISTED_MS = 20000;
// Longer than gossip keeps recent messages to offer a peer that comes back (5 heartbeats of 1 s).
const GOSSIP_MEMORY_MS = 12000;
const WHILE_AWAY = 'Mientras no estabas, Beto';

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
    await pageIpc(ana.page, 'send_message', { groupId: casa, text: WHILE_AWAY, replyToId: null });
    await new Promise((resolve) => setTimeout(resolve, GOSSIP_MEMORY_MS));
    await pageIpc(ana.page, 'switch_group', { groupId: trabajo });
    console.log('Beto stopped; Ana wrote in Casa and opened Trabajo');

    const back = await startNode('B', puppeteer, chromium, nodes, problems, { dataDir: beto.dataDir });
    await waitForSplashToLeave(back.page);
    await pageIpc(back.page, 'switch_group', { groupId: trabajo });
    // Connected again: Ana's program answers Beto's before he opens Casa.
    const connected = Date.now();
    while ((await pageIpc(back.page, 'get_peers').catch(() => [])).length < 1) {
      if (Date.now() - connected > JOIN_TIMEOUT_MS) fail("Beto's program never connected to Ana's again");
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    await pageIpc(back.page, 'switch_group', { groupId: casa });
    const listed = await holdWithin(back.page, casa, WHILE_AWAY, 1, LISTED_MS);
    await back.page.screenshot({ path: join(artifacts, 'member-elsewhere-B.png') });
    if (listed.texts.length < 1) {
      const sync = await pageIpc(back.page, 'get_group_sync_state', { groupId: casa }).catch((error) => String(error));
      fail(`${LISTED_MS / 1000} s after opening Casa Beto still lacks what Ana wrote there while he was away (sync: ${JSON.stringify(sync)})`);
    }
    console.log(`Beto listed Ana's message ${listed.ms} ms after opening Casa`);
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
});
