// Whether the page still has its program, told by the program's heartbeat: "program-alive"
// every 5 s with the id of the program's start, on the events' road (the browser's event stream,
// the window's script). No heartbeat for a while (the program stopped, frozen or gone), or a
// stream that broke, and the page says it lost the program; a heartbeat of the same start again
// and it says nothing more, the page as it was. A heartbeat of another start (the program started
// again, on the same address) or one after a broken stream (events went missing meanwhile) and
// the page loads again, to meet the program as it is now: what waits to be handed over (a draft)
// is already kept, sealed, in the page's storage.
import { CONNECTION_LOST } from './loopback_calls.js';

/** Three heartbeats missed, and a moment for a busy program. */
export const LOST_AFTER_MS = 15000;

export const PROGRAM_LOST_TEXT = `${CONNECTION_LOST}. Si sigue abierto, esta página vuelve sola en cuanto responda; si lo cerraste, ábrelo y entra por la dirección que escribe.`;

/** The same, on a page the program will not follow to its next start (bridge.js onFollowed). */
export const PROGRAM_LOST_UNFOLLOWED_TEXT = `${CONNECTION_LOST}. Si solo está parado, esta página vuelve en cuanto responda. Si se cerró, esta página ya no lo seguirá: cuando vuelva a arrancar, abre la dirección que escribe.`;

/**
 * `onLost()` and `onBack()` say when the page loses and finds the program; `reload()` loads the
 * page again. `clock`: {setTimeout, clearTimeout}.
 */
export function createPresence({ clock, onLost, onBack, reload }) {
  let start = null;
  let lost = false;
  let broken = false;
  let timer = null;

  const markLost = () => {
    if (lost) return;
    lost = true;
    onLost();
  };
  const arm = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = clock.setTimeout(() => {
      timer = null;
      markLost();
    }, LOST_AFTER_MS);
  };
  arm();

  return {
    /** A heartbeat, {start}. */
    alive(payload) {
      const id = payload?.start;
      if (typeof id !== 'string' || id === '') return;
      arm();
      if (start !== null && (id !== start || broken)) {
        reload();
        return;
      }
      start = id;
      broken = false;
      if (lost) {
        lost = false;
        onBack();
      }
    },
    /** The event stream broke: the program went away, or at least its stream did. */
    streamBroken() {
      broken = true;
      markLost();
    },
  };
}
