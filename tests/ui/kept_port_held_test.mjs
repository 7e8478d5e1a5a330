#!/usr/bin/env node
// A port someone else held at one start stays the page's kept one, in a real browser against the
// real program in browser mode.
//
// Ana's page is open at her program's first start. She quits, and someone else's listener takes
// the port: her next start cannot have it and serves its page on another port. She quits that one
// too, the listener goes, and she starts once more: this start serves on the first port again,
// follows her browser's credential from the first start (the one in between, on a stand-in port,
// followed nobody and left that record alone), and her tab, open there all along, meets it by
// itself and shows Explorar.
//
// With the port of the start in between kept instead, the last start serves there as well, and
// her tab goes on saying "No hay conexión con el programa…"; with the record of the first start
// forgotten by the one in between, it says "Esta página ya no sigue al programa".
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail, interfaceAddress, pageToken, startBackend, waitForSplashToLeave } from './harness.mjs';
import { holdPort } from './port_holder_steps.mjs';
import { seconds, until } from './program_lost_steps.mjs';
import { exited, onboard, runPrograms, startNode, waitFor } from './two_nodes.mjs';

runPrograms('kept-port-held', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startNode('A', puppeteer, chromium, run.nodes, run.problems);
  await onboard(a, 'Ana');
  // Her tab took the start: its browser holds the credential.
  await pageToken(a.page).catch(() => fail("Ana's tab never took the start"));
  const port = new URL(a.page.url()).port;
  let loads = 0;
  a.page.on('framenavigated', (frame) => frame === a.page.mainFrame() && (loads += 1));

  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  const other = await holdPort(Number(port), (request, response) => {
    response.writeHead(404);
    response.end();
  }).catch((error) => fail(`the listener could not take port ${port}: ${error.message}`));
  run.atEnd.push(() => other.close());
  a.backend = startBackend(a.dataDir);
  const elsewhere = await interfaceAddress(a.backend).catch((error) => fail(`the start beside the listener: ${error.message}`));
  console.log(`with port ${port} held by someone else the program served on ${new URL(elsewhere).port}`);
  if (new URL(elsewhere).port === port) fail(`the program served on port ${port}, which the listener held`);

  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  await other.close();
  a.backend = startBackend(a.dataDir);
  const back = await interfaceAddress(a.backend).catch((error) => fail(`the start after the listener left: ${error.message}`));
  const startedAt = Date.now();
  console.log(`once the listener left the program served on ${new URL(back).port}`);
  if (new URL(back).port !== port) fail(`the program served on ${new URL(back).port}, not on port ${port} where Ana's page lives`);
  await until(() => loads > 0, STEP_TIMEOUT_MS, `Ana's tab never met the start back on port ${port} by itself`);
  await waitForSplashToLeave(a.page);
  await waitFor(a.page, '[data-screen=explorar]', `Ana's tab, back on port ${port}, shows no Explorar`);
  if (a.page.url() !== `http://127.0.0.1:${port}/`) fail(`Ana's tab met the start back at ${a.page.url()}`);
  console.log(`Ana's tab met it by itself ${seconds(Date.now() - startedAt)} after it printed its address`);
  await a.page.screenshot({ path: join(artifacts, 'kept-port-back.png') });
});
