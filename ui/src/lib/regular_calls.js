// The calls the page makes to its program by itself, to keep what it shows fresh (on a clock, as
// the page is shown again), as against those the person makes (a send, a press). A program that
// does not answer (frozen by a closed lid) keeps every call made to it, each holding one of the
// few connections a browser opens to one address (six, one of them the event stream): calls the
// page went on making by itself would take them all, and the person's next call would wait inside
// the browser behind them until the program wakes, and be dropped with the tab. So these calls
// take a road of their own:
// - at most REGULAR_AT_ONCE of them are out at a time; the others wait their turn, in order, in
//   the page's memory. One not answered in SLOW_CALL_MS gives its place up, so that a command
//   stuck on something of its own cannot hold the others back for good: by then a program that
//   does not answer at all has been silent longer than LOST_AFTER_MS, and the page holds them;
// - while the page knows it lost the program (program_presence.js), none goes out: they wait for
//   it to answer again, and then go REGULAR_AT_ONCE at a time, after whatever the person did;
// - each caller has one call of a kind at a time (every() below, single_flight.js), so what waits
//   is one call of each kind, never a pile of them.
// The person's calls go straight to the program (bridge.js), whatever waits here.
import { LOST_AFTER_MS } from './program_presence.js';
import { systemClock } from './refresher.js';

export const REGULAR_AT_ONCE = 2;
export const SLOW_CALL_MS = 2 * LOST_AFTER_MS;

/**
 * The road over `call(name, args)` (the program's calls, bridge.js invoke): `call` resolves or
 * rejects as that one does, once it went out and was answered; `lost()` and `back()` say when the
 * page loses and finds its program again. `clock`: {setTimeout, clearTimeout}.
 */
export function createRegularCalls(call, clock = systemClock) {
  const waiting = [];
  let out = 0;
  let held = false;

  function send({ name, args, resolve, reject }) {
    let holding = true;
    const giveWay = () => {
      if (!holding) return;
      holding = false;
      out -= 1;
      next();
    };
    out += 1;
    const slow = clock.setTimeout(giveWay, SLOW_CALL_MS);
    // A call that throws before it is out (an unknown name) ends like any other.
    Promise.resolve()
      .then(() => call(name, args))
      .then(resolve, reject)
      .finally(() => {
        clock.clearTimeout(slow);
        giveWay();
      });
  }

  function next() {
    while (!held && out < REGULAR_AT_ONCE && waiting.length > 0) send(waiting.shift());
  }

  return {
    call(name, args = {}) {
      return new Promise((resolve, reject) => {
        waiting.push({ name, args, resolve, reject });
        next();
      });
    },
    lost() {
      held = true;
    },
    back() {
      held = false;
      next();
    },
  };
}

/**
 * `send(value)` (a promise) for each value `say` is given, one at a time in the order given: the
 * road lets two calls out at once, and the program may write the second first. One not settled
 * within SLOW_CALL_MS lets the next one go, so that a call never answered holds none back for
 * good. `clock`: {setTimeout, clearTimeout}.
 */
export function inOrder(send, clock = systemClock) {
  let last = Promise.resolve();
  const settledOrSlow = (promise) =>
    new Promise((resolve) => {
      const slow = clock.setTimeout(resolve, SLOW_CALL_MS);
      promise.catch(() => {}).finally(() => {
        clock.clearTimeout(slow);
        resolve();
      });
    });
  return (value) => {
    last = last.then(() => settledOrSlow(Promise.resolve().then(() => send(value))));
  };
}

/**
 * Runs `run` (which may return a promise) again `ms` after each run has ended, answered or failed,
 * and first at once when `now`; a run that never ends is never joined by another. Returns the
 * action that stops it. `clock`: {setTimeout, clearTimeout}.
 */
export function every(ms, run, { now = false, clock = systemClock } = {}) {
  let timer = null;
  let stopped = false;
  async function tick() {
    timer = null;
    try {
      await run();
    } catch (error) {
      console.warn('[PERIÓDICO] falló:', error);
    }
    if (!stopped) timer = clock.setTimeout(tick, ms);
  }
  if (now) tick();
  else timer = clock.setTimeout(tick, ms);
  return () => {
    stopped = true;
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
}
