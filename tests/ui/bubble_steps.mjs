// A group screen's bubbles as a person finds them: by the text they show, and the link buttons
// under each ("♥ n", "Responder", ...).
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';

// The bubble that shows `text` on the group screen of `node` (named `who` in a failure) within
// `within` ms: its message id and its selector.
export async function bubbleOf(node, text, within, who = node.label) {
  const id = await node.page
    .waitForFunction(
      (text) => [...document.querySelectorAll('[data-screen=group] .bubble[data-message-id]')].find((bubble) => bubble.querySelector('.message-text')?.textContent.trim() === text)?.dataset.messageId,
      { timeout: within },
      text,
    )
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`${who}'s screen shows no "${text}"`));
  return { id, selector: `[data-screen=group] .bubble[data-message-id="${id}"]` };
}

// The link button under the bubble `selector` whose label starts with `starts`.
export const linkButton = (page, selector, starts) =>
  page.evaluateHandle((selector, starts) => [...document.querySelectorAll(`${selector} .meta button.link`)].find((button) => button.textContent.trim().startsWith(starts)), selector, starts);

// `node`'s like of the bubble showing `text`, pressed and taken (the button then stays off).
export async function like(node, text, within, who = node.label) {
  const { selector } = await bubbleOf(node, text, within, who);
  await (await linkButton(node.page, selector, '♥')).click();
  await node.page
    .waitForFunction((selector) => [...document.querySelectorAll(`${selector} .meta button.link`)].find((button) => button.textContent.trim().startsWith('♥'))?.disabled, { timeout: STEP_TIMEOUT_MS }, selector)
    .catch(() => fail(`${who}'s like of "${text}" did not take`));
}
