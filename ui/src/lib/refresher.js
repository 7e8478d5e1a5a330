// A coalescing refresher: many requests in a burst become one run of the action, and runs are
// spaced. A request schedules the action after max(coalesce, last start + minimum gap − now);
// requests while it is scheduled join that run; a request while it runs sets a rerun flag and
// the action is scheduled again once it ends. Failures are logged with the label and retried at
// the next request.
export const systemClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle),
};

export function createRefresher(action, { label = 'refresco', coalesceMs = 250, minGapMs = 1000, clock = systemClock } = {}) {
  let timer = null;
  let running = false;
  let rerun = false;
  let lastStart = -Infinity;

  function schedule() {
    const delay = Math.max(coalesceMs, lastStart + minGapMs - clock.now());
    timer = clock.setTimeout(run, delay);
  }

  async function run() {
    timer = null;
    running = true;
    lastStart = clock.now();
    try {
      await action();
    } catch (error) {
      console.warn(`[${label}] falló:`, error);
    }
    running = false;
    if (rerun) {
      rerun = false;
      schedule();
    }
  }

  return {
    request() {
      if (running) rerun = true;
      else if (timer === null) schedule();
    },
    stop() {
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
      rerun = false;
    },
  };
}
