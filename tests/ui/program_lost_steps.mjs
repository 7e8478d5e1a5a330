// Steps of the tests where a page loses its program for a while (frozen, quit, someone else on
// its port): two people greeting each other in a group first, the page's word that it lost the
// program, and waits told in seconds.
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { createGroup, expectMessage, joinWith, onboardBoth, send } from './two_nodes.mjs';

/** The page's word that it has no answer from its program. */
export const PROGRAM_LOST = '[data-program-lost]';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

/** Waits until `holds()` is true, at most `within` ms; the time it took, or a failure with `what`. */
export async function until(holds, within, what) {
  const since = Date.now();
  while (!(await holds())) {
    if (Date.now() - since > within) fail(what);
    await sleep(200);
  }
  return Date.now() - since;
}

/** Ana on `a` and Beto on `b` through the first start, in a group of hers, each text of theirs seen by the other. */
export async function greetInAGroup(a, b, groupName) {
  await onboardBoth(a, b);
  const invitation = await createGroup(a.page, groupName);
  await joinWith(b.page, invitation);
  await send(a.page, 'Hola, soy Ana');
  await expectMessage(b.page, 'Hola, soy Ana', STEP_TIMEOUT_MS, "Ana's first text never reached Beto");
  await send(b.page, 'Hola, soy Beto');
  await expectMessage(a.page, 'Hola, soy Beto', STEP_TIMEOUT_MS, "Beto's first text never reached Ana");
}
