// The road of the calls the page makes to its program by itself (regular_calls.js), over the
// page's one road to the program (bridge.js); program_link.svelte.js tells it when the program is
// lost and found again.
import { invoke } from './bridge.js';
import { createRegularCalls } from './regular_calls.js';

export const regularRoad = createRegularCalls(invoke);

/** A call the page makes by itself, not for a press of the person: it resolves as invoke does. */
export const regularCall = regularRoad.call;
