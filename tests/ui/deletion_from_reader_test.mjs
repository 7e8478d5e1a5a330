#!/usr/bin/env node
// A member who only reads is heard by a newcomer it never met: four real programs on one LAN
// (tests/isolated_network.sh --lan), no Nerve node. Ana, Beto and Carla share "Club"; Ana writes
// three texts and sends a photo; Beto and Carla never write.
//   1. Carla's program stops; Ana deletes one text and the photo for everyone (Beto's program
//      hears it); Ana's and Beto's programs stop.
//   2. Carla's program starts again, and Dani, a newcomer with Ana's invitation, opens "Club":
//      Carla is his only source and missed the deletion, so his program stores both rows.
//   3. Carla's program stops; Beto's starts again and he opens "Club". Beto never wrote and never
//      asked Dani's program anything before, so nothing there counts him a member until he shows
//      his proof: within 5 s of the two programs meeting with "Club" open on both, Dani's screen
//      and store hold neither deleted row, and keep Ana's other two texts.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { connectedTo, openGroup, startAgain, stop } from './roads_steps.mjs';
import { CLUB, newcomerFilledByStaleMember, pause, stillHeld } from './stale_newcomer_steps.mjs';
import { runPrograms } from './two_nodes.mjs';

const WITHDRAWN = 'Esto lo retiro';
const HEARD_MS = 5000;

runPrograms('deletion-from-reader', ['ffmpeg'], async (run) => {
  let { b, c, d, kept, heldOn } = await newcomerFilledByStaleMember(run, {
    writes: { A: ['Primero', WITHDRAWN, 'Tercero'] },
    withdrawn: WITHDRAWN,
  });
  await stop(c);

  // 3.
  b = await startAgain(run, b);
  await openGroup(b, CLUB);
  await connectedTo(d, [b]);
  const met = Date.now();
  let held = null;
  while (Date.now() - met < HEARD_MS) {
    held = await heldOn(d);
    if (!held.text && !held.photo) {
      if (held.kept.length !== kept.length) fail(`Dani's program lost Ana's other texts with the withdrawn rows: ${JSON.stringify(held)}`);
      console.log(`Dani's screen and store lost the withdrawn text and the photo ${Date.now() - met} ms after meeting Beto, who only reads`);
      await d.page.screenshot({ path: join(run.artifacts, 'deletion-from-reader-D.png') });
      return;
    }
    await pause(100);
  }
  await d.page.screenshot({ path: join(run.artifacts, 'deletion-from-reader-D.png') });
  fail(`${HEARD_MS / 1000} s after meeting Beto, who only reads, Dani still holds ${stillHeld(held)}`);
});
