#!/usr/bin/env node
// A member who never wrote, on real programs: see each scenario's steps module.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { sendWhileTheMemberLooksElsewhere } from './send_elsewhere_steps.mjs';
import { runPrograms } from './two_nodes.mjs';

runPrograms('reader-member', ['nft'], async (run) => {
  await sendWhileTheMemberLooksElsewhere(run);
});
