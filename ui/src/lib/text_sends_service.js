// The page's one record of sent texts the program has not answered yet (text_sends.js), shared by
// every conversation it opens: a text still waits, and shows so, when its conversation is opened
// again while the program sleeps.
import { invoke } from './bridge.js';
import { createTextSends } from './text_sends.js';

export const textSends = createTextSends({ call: invoke });
