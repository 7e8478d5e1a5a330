// Waiting for the program to come back after it restarted (a restored or new identity). In the
// program's window the shell reloads the page itself; in a browser the page outlives the
// program, so it asks again, at growing intervals up to a bound, until the program at the same
// address answers, and then reloads to meet the new start. The restart call itself only ends
// when the program has gone away (it never answers), so an answer after it is the new start's.
import { CONNECTION_LOST } from './loopback_calls.js';

export const RETRY_DELAYS_MS = [250, 500, 1000, 2000, 4000];
export const GIVE_UP_AFTER_MS = 120000;

/** A call that failed because the program could not be reached, not because it refused. */
export const isConnectionFailure = (failure) => String(failure ?? '').startsWith(CONNECTION_LOST);

/**
 * Resolves true once `probe` answers, trying after each delay of RETRY_DELAYS_MS (the last one
 * repeated), or false once GIVE_UP_AFTER_MS have passed without an answer.
 */
export function waitForProgram({ probe, clock }) {
  const started = clock.now();
  return new Promise((resolve) => {
    let attempt = 0;
    const next = () => {
      const delay = RETRY_DELAYS_MS[Math.min(attempt, RETRY_DELAYS_MS.length - 1)];
      attempt += 1;
      if (clock.now() + delay - started > GIVE_UP_AFTER_MS) return resolve(false);
      clock.setTimeout(() => {
        probe().then(
          () => resolve(true),
          () => next(),
        );
      }, delay);
    };
    next();
  });
}

/**
 * Asks the program to restart and, in a browser, reloads the page once it is back. `onLost`
 * is told when the program cannot be found again within the bound (the page then says so);
 * a refusal of the restart itself rejects.
 */
export async function restartAndReturn({ invoke, clock, reload, inProgramWindow, onLost = () => {} }) {
  try {
    await invoke('restart_app');
  } catch (failure) {
    if (inProgramWindow || !isConnectionFailure(failure)) throw failure;
    if (await waitForProgram({ probe: () => invoke('get_app_version'), clock })) reload();
    else onLost(failure);
  }
}
