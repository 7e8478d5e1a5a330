// One run of a task at a time: a trigger while it runs sets a rerun flag, and the task runs
// once more when it returns. Every trigger resolves once the run that covers it has ended, so
// a caller that waits sees what it asked for. A task that throws ends the run without blocking
// the next one.
export function createSingleFlight(task) {
  let running = null;
  let rerun = false;
  return function trigger() {
    if (running) {
      rerun = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          rerun = false;
          await task();
        } while (rerun);
      } finally {
        running = null;
      }
    })();
    return running;
  };
}
