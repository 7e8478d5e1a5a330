// Node's WebCrypto for the page's logic, with a way to wait for it: its answers come on a thread
// of its own, after the hand clock's settling (hand_clock.mjs), so a step of a test waits until
// none is pending.
//
//   const { subtle, clock } = trackedWebCrypto(handClock());
//   await clock.advanceTo(2000); // time moved in steps of 100 ms, every answer settled at each
import { webcrypto } from 'node:crypto';

export function trackedWebCrypto(hand) {
  let pending = 0;
  const tracked = (promise) => {
    pending++;
    return promise.finally(() => pending--);
  };
  const subtle = new Proxy(webcrypto.subtle, { get: (target, name) => (...args) => tracked(target[name](...args)) });
  const quiet = async () => {
    for (let rounds = 0; rounds < 1000; rounds++) {
      await new Promise((resolve) => setTimeout(resolve, pending > 0 ? 1 : 0));
      if (pending === 0) return;
    }
    throw new Error('WebCrypto never answered');
  };
  const clock = {
    ...hand,
    async advanceTo(time) {
      await quiet();
      for (let at = hand.now(); at < time; at = Math.min(time, at + 100)) {
        await hand.advanceTo(Math.min(time, at + 100));
        await quiet();
      }
      await hand.advanceTo(time);
      await quiet();
    },
  };
  return { subtle, quiet, clock };
}
