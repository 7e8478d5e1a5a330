#!/usr/bin/env node
// One's own files, freed here, found later on a backup node: three real programs in browser mode
// on one LAN. Made here by ffmpeg: two photos and a short clip.
//  1. Ana makes "Fotos", Beto joins; Ana sends the three and Beto's program fetches each whole.
//  2. Ana frees her three from Ajustes (the clean-up keeps them, and its second hold deletes them):
//     her Baúl's backup tray lists them under "Sin copia", "… no está en este equipo ni en ningún
//     nodo de respaldo", and its header reads "3 piezas sin copia aquí ni en ningún nodo".
//  3. Lucas joins the group and turns Lethe on: his node takes the three, from Beto (Ana holds
//     them no more), keeps each whole in its Lethe folder and signs for each to Ana's program.
//  4. Within one presence pass (45 s) of his folder holding the three, Ana's tray no longer says
//     any of them is nowhere: each is "Con copia", then leaves the list, and the header, which
//     always counts what the rows show, ends at "Todo a salvo".
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  ABSENT,
  freeOwnFiles,
  headerAgrees,
  makeFixtures,
  onDiskHere,
  recordTrayTexts,
  toVault,
  trayHeaderText,
  trayLines,
  until,
} from './backup_tray_steps.mjs';
import { filesUnder } from './files_under.mjs';
import { fail } from './harness.mjs';
import { ask, sendThroughAdjuntar } from './media_steps.mjs';
import { pageIpc } from './roles_steps.mjs';
import { cidOf } from './storage_steps.mjs';
import { createGroup, joinWith, onboard, runPrograms, startNode } from './two_nodes.mjs';

const GROUP_NAME = 'Fotos';
// Beto's background lane fetches what he receives; a Lethe node switched on scans the group's
// messages a second later and fetches each piece from whoever holds it.
const FETCHED_MS = 90000;
const TAKEN_MS = 120000;
// The tray is read every 5 s and 800 ms after a backup event; the presence cycle pauses 45 s.
const TRAY_MS = 45000;
const PRESENCE_PASS_MS = 45000;
// A piece kept shows under "Con copia" for 20 s.
const LEAVES_MS = 30000;
const SAMPLE_MS = 500;

runPrograms('backup-found', ['ffmpeg'], async ({ puppeteer, chromium, artifacts, nodes, problems, atEnd }) => {
  const fixtures = mkdtempSync(join(tmpdir(), 'corvetail-backup-found-'));
  atEnd.push(() => rmSync(fixtures, { recursive: true, force: true }));
  const { sola, playa, clip } = makeFixtures(fixtures);
  const [a, b] = [await startNode('A', puppeteer, chromium, nodes, problems), await startNode('B', puppeteer, chromium, nodes, problems)];
  await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto')]);
  const invitation = await createGroup(a.page, GROUP_NAME);
  await joinWith(b.page, invitation);
  const shot = (page, name) => page.screenshot({ path: join(artifacts, `backup-found-${name}.png`) });

  // 1. Three own files, each whole with Beto too.
  await sendThroughAdjuntar(a.page, [sola, playa, clip], () => {});
  const named = [sola, playa, clip].map((file) => basename(file));
  const cids = {};
  for (const name of named) cids[name] = await cidOf(a.page, GROUP_NAME, name);
  const ids = Object.values(cids);
  await until(() => onDiskHere(b.page, ids), (here) => ids.every((cid) => here[cid]), "Beto's program never held the three", FETCHED_MS);
  console.log(`Beto holds ${named.join(', ')}`);

  // 2. Freed here: nowhere but with Beto, and the tray says they are on no node.
  const { told } = await freeOwnFiles(a.page, a.dataDir, named);
  const here = await onDiskHere(a.page, ids);
  if (ids.some((cid) => here[cid])) fail(`after the second hold, on Ana's disk: ${JSON.stringify(here)}`);
  await a.page.click('[data-action=close-settings]');
  await toVault(a.page);
  await recordTrayTexts(a.page);
  const nowhere = (lines) => named.every((name) => lines.some((line) => line.name === name && line.group === 'absent' && line.detail.endsWith(ABSENT)));
  await until(() => trayLines(a.page), nowhere, "Ana's tray does not say the freed files are neither here nor on a backup node", TRAY_MS);
  const before = await trayHeaderText(a.page);
  if (before !== '3 piezas sin copia aquí ni en ningún nodo') fail(`with the three freed Ana's tray's header reads "${before}"`);
  await shot(a.page, 'nowhere');
  console.log(`the clean-up told "${told}"; Ana's tray reads "${before}"`);

  // 3. Lucas's Lethe node takes them from Beto.
  const l = await startNode('L', puppeteer, chromium, nodes, problems);
  await onboard(l, 'Lucas');
  await joinWith(l.page, invitation);
  for (const name of named) await cidOf(l.page, GROUP_NAME, name);
  await pageIpc(l.page, 'toggle_lethe', { enabled: true });
  const root = (await pageIpc(l.page, 'get_lethe_path_cmd')).resolved_root;
  // Each piece's size in Lethe's folder, 0 until it is there (what lands goes through temporary files first).
  const heldBy = () => {
    const sizes = Object.fromEntries(ids.map((cid) => [cid, 0]));
    for (const path of filesUnder(root).filter((path) => ids.includes(basename(path)))) sizes[basename(path)] = statSync(join(root, path)).size;
    return sizes;
  };
  const held = await until(heldBy, (sizes) => ids.every((cid) => sizes[cid] > 0), "Lucas's Lethe folder never held the three", TAKEN_MS);
  const heldAt = Date.now();
  // Until then, from the Baúl's opening on, the tray said nothing else: not what a queue read
  // before the Baúl opened said ("Todo a salvo" before the send, the three pending before the
  // clean-up).
  const untilFound = await a.page.evaluate(() => window.trayTexts);
  const early = untilFound.slice(0, untilFound.lastIndexOf(before) + 1);
  if (early.some((text) => text !== before)) fail(`with the three on no node Ana's tray read ${JSON.stringify(early)}`);
  console.log(`Lucas's Lethe folder holds ${named.map((name) => `${name} (${held[cids[name]]} B)`).join(', ')}`);

  // 4. Ana's tray follows within one presence pass; header and rows agree at every reading. The
  // readings go on until the three have left the list (20 s after they were kept).
  const timeline = [];
  const groupsSeen = Object.fromEntries(named.map((name) => [name, new Set()]));
  let foundAt = null;
  for (;;) {
    const [header, lines] = [await trayHeaderText(a.page), await trayLines(a.page)];
    const at = Date.now() - heldAt;
    const rows = lines.filter((line) => named.includes(line.name));
    for (const row of rows) groupsSeen[row.name].add(row.group);
    const text = `"${header}" ${JSON.stringify(rows.map((row) => `${row.name} ${row.group}`))}`;
    if (timeline.at(-1)?.text !== text) timeline.push({ at, text });
    const told = () => timeline.map((entry) => `${(entry.at / 1000).toFixed(1)} s: ${entry.text}`).join(' | ');
    if (!headerAgrees(header, lines)) fail(`Ana's tray's header "${header}" does not count its rows: ${JSON.stringify(lines)}`);
    if (foundAt === null && !rows.some((row) => row.group === 'absent')) foundAt = at;
    if (foundAt === null && at > PRESENCE_PASS_MS) {
      const attested = await Promise.all(ids.map((cid) => ask(a.page, 'get_attestations_for', { cid })));
      fail(`${PRESENCE_PASS_MS / 1000} s after Lucas's node held the three, Ana's tray still says they are nowhere; it read ${told()}; the attestations Ana's program holds: ${JSON.stringify(attested)}`);
    }
    if (foundAt !== null && rows.length === 0) {
      console.log(`after Lucas's node held the three, Ana's tray read ${told()}`);
      break;
    }
    if (foundAt !== null && at - foundAt > LEAVES_MS) fail(`the three did not leave Ana's tray ${LEAVES_MS / 1000} s after it found them: ${told()}`);
    await new Promise((resolve) => setTimeout(resolve, SAMPLE_MS));
  }
  for (const name of named) {
    if (!groupsSeen[name].has('done')) fail(`${name} went from "Sin copia" without showing under "Con copia": ${[...groupsSeen[name]].join(', ')}`);
  }
  const header = await trayHeaderText(a.page);
  if (header !== 'Todo a salvo') fail(`with the three on Lucas's node Ana's tray's header reads "${header}"`);
  const seen = await a.page.evaluate(() => window.trayTexts);
  await shot(a.page, 'found');
  console.log(`the tray's header read ${JSON.stringify(seen)}`);
});
