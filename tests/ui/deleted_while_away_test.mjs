#!/usr/bin/env node
// A member whose program was off while the creator deleted the group: four real programs on the
// made LAN (tests/isolated_network.sh --lan), no Nerve node. Ana (A) makes "Cuatro"; Beto (B),
// Carla (C) and Dani (D) join it from her invitation files, and each of the four writes a text
// there.
//   1. Carla holds "Salir": Ana's header reads "3 miembros". Dani's program stops (a normal quit).
//   2. Ana holds "Borrar": Beto, who has Cuatro open, loses it from his screen and his list.
//   3. Ana's and Beto's programs stop: nobody who took the deletion is around. Dani's starts
//      again; he still finds Cuatro in Explorar and opens it, and what he writes there waits
//      for someone of the group to connect.
//   4. Beto's program starts again. Within GONE_MS of it Dani's program has met it and deleted
//      Cuatro on the creator's deletion Beto's program kept: Dani's screen leaves it, Explorar
//      and his program's store hold neither the group nor its texts, and the status line says
//      the group is gone with the send that waited there.
// The times are printed: how long after Beto's program was launched Dani's listed it connected,
// and how long after that the group went from his screen and his store.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { lists, shows, untilGone, whenConnected } from './group_gone_steps.mjs';
import { heldTexts } from './history_steps.mjs';
import { expectLine, holdInGroup, invite, makeGroup, openGroup, startAgain, startPeople, stop } from './roads_steps.mjs';
import { expectMembers, expectMessage, runPrograms, send } from './two_nodes.mjs';

// A deletion heard on the topic counts at once.
const DELETED_MS = 5000;
// A program back asks those it meets again as soon as they are connected.
const GONE_MS = 20000;
const WAITS_FOR_SOMEONE = '1 envío espera a que se conecte alguien del grupo';
const GONE_WORD = '«Cuatro» ya no existe: quien lo creó lo borró, y 1 envío tuyo que esperaba allí se descartó';

runPrograms('deleted-while-away', [], async (run) => {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-deleted-while-away-'));
  try {
    const people = await startPeople(run, { A: 'Ana', B: 'Beto', C: 'Carla', D: 'Dani' });
    const ana = people.A;
    const carla = people.C;
    let beto = people.B;
    let dani = people.D;
    const cuatro = await makeGroup(ana, 'Cuatro');
    for (const member of [beto, carla, dani]) await invite(ana, member, [cuatro], files);
    const everyone = [ana, beto, carla, dani];
    for (const node of everyone) await openGroup(node, 'Cuatro');
    await Promise.all(everyone.map((node) => expectMembers(node.page, `${node.label} in Cuatro`, 4)));
    for (const node of everyone) await send(node.page, `hola de ${node.label}`);
    for (const node of everyone) await expectMessage(dani.page, `hola de ${node.label}`, STEP_TIMEOUT_MS, `D never reads ${node.label}'s text`);
    if ((await heldTexts(dani.page, cuatro, 'hola de ')).length !== 4) fail("D's program does not hold the four texts");

    await holdInGroup(carla, 'Salir', 'Cuatro');
    await expectMembers(ana.page, 'A in Cuatro, once Carla held "Salir"', 3, DELETED_MS);
    await stop(dani);

    await holdInGroup(ana, 'Borrar', 'Cuatro');
    const deleted = Date.now();
    await beto.page
      .waitForFunction(() => document.querySelector('[data-screen=group] h1')?.textContent !== 'Cuatro', { timeout: DELETED_MS })
      .catch(() => fail(`B's screen still shows Cuatro ${DELETED_MS} ms after Ana deleted it`));
    if (await lists(beto, cuatro)) fail("B's program still lists Cuatro after Ana deleted it");
    console.log(`B's program deleted Cuatro ${Date.now() - deleted} ms after Ana held "Borrar"`);

    await stop(ana);
    await stop(beto);
    dani = await startAgain(run, dani);
    await openGroup(dani, 'Cuatro');
    await send(dani.page, '¿seguimos?');
    await expectLine(dani.page, 'D in Cuatro, back with nobody who took the deletion', WAITS_FOR_SOMEONE, DELETED_MS);
    await dani.page.screenshot({ path: join(run.artifacts, 'deleted-while-away-D-waiting.png') });

    // Watched from the moment Beto's program is launched: his page coming up takes longer than
    // the two programs take to meet.
    const launched = Date.now();
    const meeting = whenConnected(dani, beto, GONE_MS);
    const screenGone = untilGone(
      () => shows(dani, 'Cuatro'),
      GONE_MS,
      `D's screen still shows Cuatro ${GONE_MS / 1000} s after Beto's program, which took Ana's deletion, was launched`,
    );
    const storeGone = untilGone(
      async () => (await lists(dani, cuatro)) || (await heldTexts(dani.page, cuatro)).length > 0,
      GONE_MS,
      `D's program still holds Cuatro or its texts ${GONE_MS / 1000} s after Beto's program was launched`,
    );
    let met, fromScreen, fromStore;
    [beto, met, fromScreen, fromStore] = await Promise.all([startAgain(run, beto), meeting, screenGone, storeGone]);
    if (met === null) fail(`D's program never listed B's program connected within ${GONE_MS / 1000} s`);
    const afterMeeting = (ms) => `${launched + ms - met} ms after D's program listed B's program connected`;
    console.log(`D's program listed B's program connected ${met - launched} ms after it was launched`);
    console.log(`D lost Cuatro from his screen ${afterMeeting(fromScreen)} and from his store ${afterMeeting(fromStore)}`);
    await dani.page
      .waitForFunction((word) => [...document.querySelectorAll('[data-group-gone] .status-text')].some((line) => line.textContent === word), { timeout: STEP_TIMEOUT_MS }, GONE_WORD)
      .catch(async () => {
        const shown = await dani.page.$$eval('[data-status-line] .status-text', (lines) => lines.map((line) => line.textContent)).catch(() => []);
        fail(`D's status line reads ${JSON.stringify(shown)}, not "${GONE_WORD}"`);
      });
    await dani.page.screenshot({ path: join(run.artifacts, 'deleted-while-away-D-gone.png') });
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
});
