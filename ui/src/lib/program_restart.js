// The restart after a restored or new identity, bound to the page's bridge and clock.
import { inProgramWindow, invoke } from './bridge.js';
import { reloadPage } from './page_reload.js';
import { restartAndReturn } from './program_return.js';
import { systemClock } from './refresher.js';

/** Restarts the program and meets it again; `onLost` hears when it does not come back. */
export const restartProgram = (onLost) => restartAndReturn({ invoke, clock: systemClock, reload: reloadPage, inProgramWindow, onLost });
