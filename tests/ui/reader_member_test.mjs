#!/usr/bin/env node
// A member who only reads is a member, on real programs on one LAN with no Nerve node: a reader
// who never wrote catches up 8 groups of 1,500 texts each from their writer, those a second
// member drained first and the others, every group whole within seconds of opening it
// (reader_catch_up_steps.mjs); and what a writer sends while such a member looks at another
// group waits for it and shows once it opens the group (send_elsewhere_steps.mjs).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { readerCatchesUp } from './reader_catch_up_steps.mjs';
import { sendWhileTheMemberLooksElsewhere } from './send_elsewhere_steps.mjs';
import { failOnProblems, runPrograms, stopNodes } from './two_nodes.mjs';

runPrograms('reader-member', ['nft'], async (run) => {
  await readerCatchesUp(run);
  // The readers' programs go before the next scene, so that none of them is a peer there.
  await failOnProblems(run.nodes, run.problems);
  await stopNodes(run.nodes.splice(0), run.artifacts, 'reader-catch-up');
  await sendWhileTheMemberLooksElsewhere(run);
});
