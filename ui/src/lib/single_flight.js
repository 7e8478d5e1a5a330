// One run of a task at a time: a trigger while it runs sets a rerun flag, and the task runs
// once more when it returns. A task that throws ends the run without blocking the next one.
export function createSingleFlight(task) {
  let running = false;
  let rerun = false;
  return async function trigger() {
    if (running) {
      rerun = true;
      return;
    }
    running = true;
    try {
      do {
        rerun = false;
        await task();
      } while (rerun);
    } finally {
      running = false;
    }
  };
}
