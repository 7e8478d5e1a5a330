#!/usr/bin/env node
// The member figure of those who were away when someone left, and a group its creator deleted
// under a member's eyes: three real programs on the made LAN (tests/isolated_network.sh --lan), no
// Nerve node (ui.deleted_while_away has the member away at a deletion). Ana (A)
// makes "Trabajo", "Fin", "Cierre", "Nuevo" and "Vuelta"; Beto (B) joins Trabajo, Fin, Cierre and
// Vuelta from her invitation file, Dani (D) Trabajo and Vuelta, and she writes him a file for Nuevo
// that he keeps for later. Everyone's Trabajo reads "3 miembros".
//   1. Dani's program stops (a normal quit). Ana holds "Salir" in Trabajo: within LEFT_MS Beto's
//      header reads "2 miembros".
//   2. Beto has Fin open; Ana deletes it, holding "Borrar": her invitation proved her Fin's
//      creator, so within LEFT_MS his program deletes it too, his screen leaves it and his list
//      lacks it.
//   3. Both open Cierre, which Beto's header counts "2 miembros". His program is killed
//      (SIGKILL) and Ana holds "Salir" there. His program starts again (the leave, said while it
//      was down, never reaches it) and he opens Cierre: within LEARNED_MS his header reads
//      "1 miembro": Ana's program, which said the leave, tells him; and what he sends there says
//      nobody is left to take it, rather than waiting for someone to connect.
//   4. Ana's program stops. Dani's starts again and he opens Trabajo: within LEARNED_MS his header
//      reads "2 miembros": Beto, who saw Ana leave, tells him.
//   5. Dani joins Nuevo from Ana's file, with her program still stopped: his header reads
//      "1 miembro", as nobody else there has shown himself yet, and what he sends waits for someone
//      of the group to connect, rather than saying nobody is in it.
//   6. Ana's program starts again; all three open Vuelta, "3 miembros". Beto holds "Salir" there:
//      within LEFT_MS Dani's header reads "2 miembros". Dani's program stops. Ana invites Beto to
//      Vuelta again (2 s after his leave at the least, as a person comes back), he writes there
//      and she reads it; his program stops. Dani's starts again and he opens Vuelta: within
//      LEARNED_MS his header reads "3 miembros", though nobody heard Beto subscribe while Dani was
//      there: Beto's row, which Ana passes on, counts him again.
// The times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { acceptInvitation, expectLine, exportInvitation, holdInGroup, invite, makeGroup, openGroup, startAgain, startPeople, stop } from './roads_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { expectMembers, expectMessage, runPrograms, send } from './two_nodes.mjs';

// A leave heard on the topic counts at once.
const LEFT_MS = 5000;
// A program back asks those it meets again as soon as they are connected.
const LEARNED_MS = 20000;
const NOBODY_LEFT = '1 envío no tiene quien lo reciba: no hay nadie más en el grupo';
const WAITS_FOR_SOMEONE = '1 envío espera a que se conecte alguien del grupo';
// Rows and leaves are timed in whole seconds, so a row of the same second as its writer's leave
// cannot be told to come after it, and it is not taken to: the one who left comes back as a
// person does, later than that second.
const BACK_AFTER_LEAVE_MS = 2000;

async function expectMembersWithin(node, label, count, within) {
  const started = Date.now();
  await expectMembers(node.page, label, count, within);
  console.log(`${label} reads ${count} ${count === 1 ? 'miembro' : 'miembros'} ${Date.now() - started} ms after`);
}

// Ana's program (A), Beto's (B) and Dani's (D).
runPrograms('members-away', [], async (run) => {
  const files = mkdtempSync(join(tmpdir(), 'corvetail-members-away-'));
  try {
    const people = await startPeople(run, { A: 'Ana', B: 'Beto', D: 'Dani' });
    const ana = people.A;
    let beto = people.B;
    let dani = people.D;
    const trabajo = await makeGroup(ana, 'Trabajo');
    const fin = await makeGroup(ana, 'Fin');
    const cierre = await makeGroup(ana, 'Cierre');
    const nuevo = await makeGroup(ana, 'Nuevo');
    const vuelta = await makeGroup(ana, 'Vuelta');
    await invite(ana, beto, [trabajo, fin, cierre, vuelta], files);
    await invite(ana, dani, [trabajo, vuelta], files);
    const toNuevo = await exportInvitation(ana, dani, [nuevo], files);
    for (const node of [ana, beto, dani]) await openGroup(node, 'Trabajo');
    await Promise.all([ana, beto, dani].map((node) => expectMembers(node.page, node.label, 3)));

    await stop(dani);
    await holdInGroup(ana, 'Salir', 'Trabajo');
    await expectMembersWithin(beto, 'B in Trabajo, once Ana held "Salir"', 2, LEFT_MS);

    await openGroup(beto, 'Fin');
    await openGroup(ana, 'Fin');
    await expectMembers(beto.page, 'B in Fin', 2);
    const deleted = Date.now();
    await holdInGroup(ana, 'Borrar', 'Fin');
    await beto.page
      .waitForFunction(() => document.querySelector('[data-screen=group] h1')?.textContent !== 'Fin', { timeout: LEFT_MS })
      .catch(() => fail(`B's screen still shows Fin ${LEFT_MS} ms after Ana deleted it`));
    const listed = ((await pageIpc(beto.page, 'list_groups')) ?? []).map((group) => group.id);
    if (listed.includes(fin)) fail(`B's program still lists Fin after Ana deleted it: ${JSON.stringify(listed)}`);
    console.log(`B's program deleted Fin ${Date.now() - deleted} ms after Ana held "Borrar"`);
    await beto.page.screenshot({ path: join(run.artifacts, 'members-away-B-fin.png') });

    await openGroup(ana, 'Cierre');
    await openGroup(beto, 'Cierre');
    await expectMembers(beto.page, 'B in Cierre', 2);
    await stop(beto, { kill: true });
    await holdInGroup(ana, 'Salir', 'Cierre');
    beto = await startAgain(run, beto);
    await openGroup(beto, 'Cierre');
    await expectMembersWithin(beto, 'B in Cierre, back after Ana left it', 1, LEARNED_MS);
    await send(beto.page, '¿sigue aquí alguien?');
    await expectLine(beto.page, 'B in Cierre', NOBODY_LEFT, LEFT_MS);
    await beto.page.screenshot({ path: join(run.artifacts, 'members-away-B-cierre.png') });
    await openGroup(beto, 'Trabajo');
    await expectMembers(beto.page, 'B in Trabajo, after his restart', 2, LEFT_MS);

    await stop(ana);
    dani = await startAgain(run, dani);
    await openGroup(dani, 'Trabajo');
    await expectMembersWithin(dani, 'D in Trabajo, back after Ana left, with only Beto to tell him', 2, LEARNED_MS);
    await dani.page.screenshot({ path: join(run.artifacts, 'members-away-D.png') });

    await acceptInvitation(dani, toNuevo);
    await openGroup(dani, 'Nuevo');
    await expectMembers(dani.page, 'D in Nuevo, joined while Ana is away', 1);
    await send(dani.page, '¿hay alguien?');
    await expectLine(dani.page, 'D in Nuevo', WAITS_FOR_SOMEONE, LEFT_MS);
    await dani.page.screenshot({ path: join(run.artifacts, 'members-away-D-nuevo.png') });

    const anaAgain = await startAgain(run, ana);
    for (const node of [anaAgain, beto, dani]) await openGroup(node, 'Vuelta');
    await Promise.all([anaAgain, beto, dani].map((node) => expectMembers(node.page, `${node.label} in Vuelta`, 3)));
    await holdInGroup(beto, 'Salir', 'Vuelta');
    const betoLeftAt = Date.now();
    await expectMembersWithin(dani, 'D in Vuelta, once Beto held "Salir"', 2, LEFT_MS);
    await stop(dani);
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, betoLeftAt + BACK_AFTER_LEAVE_MS - Date.now())));
    await invite(anaAgain, beto, [vuelta], files);
    await openGroup(beto, 'Vuelta');
    await send(beto.page, 'he vuelto');
    await openGroup(anaAgain, 'Vuelta');
    await expectMessage(anaAgain.page, 'he vuelto', STEP_TIMEOUT_MS, "Ana never reads Beto's \"he vuelto\" in Vuelta");
    await stop(beto);
    dani = await startAgain(run, dani);
    await openGroup(dani, 'Vuelta');
    await expectMembersWithin(dani, 'D in Vuelta, back after Beto left, came back and wrote meanwhile', 3, LEARNED_MS);
    await dani.page.screenshot({ path: join(run.artifacts, 'members-away-D-vuelta.png') });
  } finally {
    rmSync(files, { recursive: true, force: true });
  }
});
