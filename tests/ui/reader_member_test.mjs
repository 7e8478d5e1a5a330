#!/usr/bin/env node
// A member who only reads is a member: three real programs on one LAN, no Nerve node; a reader
// who never wrote catches up 8 groups of 1,500 texts each from their writer, those a second
// member drained first and the others, every group whole within seconds of opening it
// (reader_catch_up_steps.mjs).
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and the programs' logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { readerCatchesUp } from './reader_catch_up_steps.mjs';
import { runPrograms } from './two_nodes.mjs';

runPrograms('reader-member', [], readerCatchesUp);
