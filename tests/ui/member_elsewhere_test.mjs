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
import { pageIpc } from './roles_steps.mjs';
import { JOIN_TIMEOUT_MS, onboardBoth, runPrograms, startNode, stopKeepingData } from './two_nodes.mjs';

// What "within seconds" means on a loaded CI machine: a page asked of a connected peer.
const LISTED_MS = 20000;
// Longer than gossip keeps recent messages to offer a peer that comes back (5 heartbeats of 1 s).
const GOSSIP_MEMORY_MS = 12000;
const WHILE_AWAY = 'Mientras no estabas, Beto';

async function texts(page, groupId) {
  const messages = await pageIpc(page, 'get_messages', { groupId, limit: 1000 }).catch(() => []);
  return messages.map((message) => message.text);
}

// Polls until `page` lists `text` in the group; the milliseconds it took, or null after `within`.
async function listedWithin(page, groupId, text, within) {
  const started = Date.now();
  while (Date.now() - started < within) {
    if ((await texts(page, groupId)).includes(text)) return Date.now() - started;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  return null;
}

async function createGroup(page, name) {
  const started = Date.now();
  for (;;) {
    const created = await pageIpc(page, 'create_new_group', { name, description: '', tags: [] }).catch((error) => ({ error }));
    if (!created.error) return created.id;
    // A node still starting refuses with a sentence saying so; a person would try again.
    if (Date.now() - started > JOIN_TIMEOUT_MS) fail(`Ana could not create ${name}: ${created.error.message}`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

runPrograms('member-elsewhere', [], async ({ chromium, puppeteer, artifacts, nodes, problems }) => {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-member-elsewhere-'));
  try {
    const ana = await startNode('A', puppeteer, chromium, nodes, problems);
    const beto = await startNode('B', puppeteer, chromium, nodes, problems);
    await onboardBoth(ana, beto);
    const casa = await createGroup(ana.page, 'Casa');
    const trabajo = await createGroup(ana.page, 'Trabajo');
    await pageIpc(ana.page, 'switch_group', { groupId: casa });
    await pageIpc(ana.page, 'send_message', { groupId: casa, text: 'Bienvenido a Casa', replyToId: null });

    const invitation = join(files, 'invitacion.json');
    await pageIpc(ana.page, 'export_invitation', { groupIds: [casa, trabajo], destPath: invitation, copyToClipboard: false });
    const accepted = await pageIpc(beto.page, 'accept_invitation', { path: invitation, groupIds: [casa, trabajo] });
    for (const entry of accepted) {
      if (entry.error) fail(`Beto could not accept Ana's invitation file: ${JSON.stringify(accepted)}`);
      if (entry.shelved) await pageIpc(beto.page, 'join_saved_invitation', { groupId: entry.group_id });
    }
    await pageIpc(beto.page, 'switch_group', { groupId: casa });
    if ((await listedWithin(beto.page, casa, 'Bienvenido a Casa', JOIN_TIMEOUT_MS)) === null) fail("Ana's first message in Casa never reached Beto");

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
    const listed = await listedWithin(back.page, casa, WHILE_AWAY, LISTED_MS);
    await back.page.screenshot({ path: join(artifacts, 'member-elsewhere-B.png') });
    if (listed === null) {
      const sync = await pageIpc(back.page, 'get_group_sync_state', { groupId: casa }).catch((error) => String(error));
      fail(`${LISTED_MS / 1000} s after opening Casa Beto still lacks what Ana wrote there while he was away (sync: ${JSON.stringify(sync)})`);
    }
    console.log(`Beto listed Ana's message ${listed} ms after opening Casa`);
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
});
