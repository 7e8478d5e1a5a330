#!/usr/bin/env node
// Three people who each look at a different group while another writes: three real programs on
// one LAN (tests/isolated_network.sh --lan), no Nerve node. Ana, Beto and Carla share "Los tres";
// each pair shares a group of its own ("Ana y Beto", "Beto y Carla", "Carla y Ana"). Each writes
// in a group where nobody else is looking, then they move on:
//   1. Carla writes in "Carla y Ana" while Ana has "Ana y Beto" open; Ana writes in "Los tres"
//      while Beto has "Beto y Carla" open and Carla "Carla y Ana"; Ana then opens "Carla y Ana".
//   2. Beto writes in "Ana y Beto" (nobody there), then opens "Los tres".
//   3. Carla writes in "Beto y Carla" (Beto is on "Los tres") and her program is killed
//      (SIGKILL) as soon as her screen shows her last text; it starts again.
//   4. Beto writes in "Los tres" with Carla there and is killed; he starts again and opens
//      "Beto y Carla". Ana's program is stopped and started again.
//   5. Each opens each of their groups: every text written there is on screen within 30 s, once,
//      each writer's in the order written; the header counts the group's members and the sync
//      state says "synced" (the time each took is printed).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writeInOpenChat } from './pchat_steps.mjs';
import { connectedTo, expectConversation, invite, makeGroup, openGroup, restart, startPeople } from './roads_steps.mjs';
import { runPrograms } from './two_nodes.mjs';

const TRIO = 'Los tres';
const AB = 'Ana y Beto';
const BC = 'Beto y Carla';
const CA = 'Carla y Ana';
const MEMBERS = { [TRIO]: 3, [AB]: 2, [BC]: 2, [CA]: 2 };
const texts = (prefix, count) => Array.from({ length: count }, (_, n) => `${prefix} ${n + 1}`);

runPrograms('road-three-groups', [], async (run) => {
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-road-three-groups-'));
  run.atEnd.push(() => rmSync(folder, { recursive: true, force: true }));
  let { A: a, B: b, C: c } = await startPeople(run, { A: 'Ana', B: 'Beto', C: 'Carla' });

  const ids = {};
  for (const name of [TRIO, AB, CA]) ids[name] = await makeGroup(a, name);
  ids[BC] = await makeGroup(b, BC);
  await invite(a, b, [ids[TRIO], ids[AB]], folder);
  await invite(a, c, [ids[TRIO], ids[CA]], folder);
  await invite(b, c, [ids[BC]], folder);
  console.log('four groups made and joined');

  // What each wrote in each group, in the order written.
  const written = { [TRIO]: {}, [AB]: {}, [BC]: {}, [CA]: {} };
  const writeIn = async (node, group, lines) => {
    await openGroup(node, group);
    await writeInOpenChat(node, lines);
    (written[group][node.label] ??= []).push(...lines);
  };

  // 1. Each looks somewhere the writer is not.
  await openGroup(a, AB);
  await openGroup(b, BC);
  await writeIn(c, CA, texts('Carla a Ana', 3));
  await writeIn(a, TRIO, texts('Ana a los tres', 3));
  await openGroup(a, CA);
  // 2.
  await writeIn(b, AB, texts('Beto a Ana', 3));
  await openGroup(b, TRIO);
  // 3. Carla's texts are on her screen and nowhere else when her program dies.
  await writeIn(c, BC, texts('Carla a Beto', 3));
  c = await restart(run, c, { kill: true });
  await connectedTo(c, [a, b]);
  await openGroup(c, TRIO);
  console.log('Carla killed after writing in "Beto y Carla", started again on "Los tres"');
  // 4.
  await writeIn(b, TRIO, texts('Beto a los tres', 2));
  b = await restart(run, b, { kill: true });
  await connectedTo(b, [a, c]);
  a = await restart(run, a);
  await connectedTo(a, [b, c]);
  console.log('Beto killed after writing in "Los tres", Ana restarted');

  // 5. Everyone looks everywhere.
  const visits = [
    [b, BC], [a, AB], [c, CA], [a, TRIO], [b, AB], [c, BC], [a, CA], [b, TRIO], [c, TRIO],
  ];
  for (const [node, group] of visits) await expectConversation(node, group, written[group], { members: MEMBERS[group] });
  for (const node of [a, b, c]) await node.page.screenshot({ path: join(run.artifacts, `road-three-groups-${node.label}.png`) });
});
