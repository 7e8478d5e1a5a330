// One command kept fresh by an event: it runs now, again when the event arrives (whose payload
// goes to onState directly), when the page becomes visible, when the window gains focus and when
// a phone host reports that the app came to the foreground. One
// call is in flight; a request meanwhile sets a rerun flag and the call repeats when it returns.
// The calls are the page's own (regular_road.js): none goes out while the program is lost.
import { listen } from './bridge.js';
import { regularCall } from './regular_road.js';
import { createSingleFlight } from './single_flight.js';

export function startPoller({ command, event, onState, label }) {
  const refresh = createSingleFlight(async () => {
    try {
      onState(await regularCall(command));
    } catch (error) {
      console.warn(`[${label}] falló:`, error);
    }
  });
  const onVisible = () => {
    if (document.visibilityState === 'visible') refresh();
  };
  const unlisteners = [];
  let stopped = false;
  const keep = (off) => (stopped ? off() : unlisteners.push(off));
  listen(event, onState).then(keep);
  listen('mobile-app-state', (state) => state?.foreground === true && refresh()).then(keep);
  document.addEventListener('visibilitychange', onVisible);
  window.addEventListener('focus', refresh);
  const firstRead = refresh();
  return {
    refresh,
    /** Settles once the first call has answered or failed. */
    firstRead,
    stop() {
      stopped = true;
      unlisteners.forEach((off) => off());
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('focus', refresh);
    },
  };
}
