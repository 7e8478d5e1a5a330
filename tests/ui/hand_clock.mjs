// A hand-driven clock for the interface's logic tests: timers fire only when the test moves
// time on, and each firing (and the end of a move) lets pending promises settle.
//
//   const clock = handClock();
//   store = createStore({ setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: clock.now });
//   await clock.advanceTo(2000);
export const settle = () => new Promise((resolve) => setImmediate(resolve));

export function handClock() {
  let now = 0;
  let timers = [];
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const timer = { at: now + ms, fn };
      timers.push(timer);
      return timer;
    },
    clearTimeout(timer) {
      timers = timers.filter((t) => t !== timer);
    },
    async advanceTo(time) {
      await settle();
      for (;;) {
        const due = timers.filter((t) => t.at <= time).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
        await settle();
      }
      now = time;
      await settle();
    },
  };
}
