#!/usr/bin/env node
// A withdrawal reaches whoever holds its row, however the row came and whenever the withdrawal's
// holder comes back: four real programs on one LAN (tests/isolated_network.sh --lan), no Nerve
// node. Ana, Beto and Carla share "Club"; Ana writes a text and sends a photo, Beto asks a
// question.
//   1. Carla's program stops; Ana deletes her text and her photo for everyone (Beto's program
//      hears it); Ana's and Beto's programs stop.
//   2. Carla's program starts again, and Dani, a newcomer with Ana's invitation, opens "Club":
//      Carla is his only source and missed the deletion, so his program stores both rows.
//   3. Beto's program starts again, and he opens nothing: within 30 s Dani's screen and store lose
//      both rows, and keep Beto's question. Ana stays away: her program would send her deletion
//      again from what it keeps until a member takes it, which is not the road under test.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { connectedTo, startAgain } from './roads_steps.mjs';
import { ARRIVAL_MS, newcomerFilledByStaleMember, pause, stillHeld } from './stale_newcomer_steps.mjs';
import { runPrograms } from './two_nodes.mjs';

const TEXT = 'Esto lo retiro';
const QUESTION = '¿Quién viene?';

runPrograms('withdrawal-holder-back', ['ffmpeg'], async (run) => {
  const started = Date.now();
  let { b, d, heldOn } = await newcomerFilledByStaleMember(run, { writes: { A: [TEXT], B: [QUESTION] }, withdrawn: TEXT });

  // 3.
  b = await startAgain(run, b);
  await connectedTo(d, [b]);
  const back = Date.now();
  let held = null;
  while (Date.now() - back < ARRIVAL_MS) {
    held = await heldOn(d);
    if (!held.text && !held.photo) {
      if (!held.kept.includes(QUESTION)) fail("Dani's program lost Beto's question with the withdrawn rows");
      console.log(`Dani's screen and store lost the text and the photo ${Date.now() - back} ms after Beto came back; the whole road took ${Date.now() - started} ms`);
      await d.page.screenshot({ path: join(run.artifacts, 'withdrawal-holder-back-D.png') });
      return;
    }
    await pause(250);
  }
  fail(`${ARRIVAL_MS / 1000} s after Beto came back Dani still holds ${stillHeld(held)}`);
});
