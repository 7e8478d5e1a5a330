// What the interface tests of the storage clean-up share: the content id of a file a group's
// messages carry, Ajustes opened on its storage section, a held button held down as a person
// does, and the section's notice.
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';
import { ask } from './media_steps.mjs';
import { openSection } from './roles_steps.mjs';
import { waitFor } from './two_nodes.mjs';

const DELIVERY_MS = 60000;
const HOLD_MS = 1500;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The content id of the file the messages of `groupName` carry under that name, once the node holds it.
export async function cidOf(page, groupName, filename) {
  const groupId = (await ask(page, 'list_groups'))?.find((group) => group.name === groupName)?.id;
  const until = Date.now() + DELIVERY_MS;
  for (;;) {
    const messages = await ask(page, 'get_messages', { groupId, limit: 100 });
    const found = messages?.find((message) => message.media_filename === filename)?.media_cid;
    if (found) return found;
    if (Date.now() > until) fail(`the node holds no message with ${filename}`);
    await pause(250);
  }
}

export async function toStorage(page) {
  await page.click('button[title=Ajustes]');
  await waitFor(page, '[data-screen=ajustes]', 'Ajustes never opened');
  await openSection(page, 'almacenamiento');
  await waitFor(page, '[data-section=almacenamiento] [data-storage-figures]', 'the storage section shows no figures');
}

// Holds the button down for HOLD_MS. The pointer's events go to the button itself: the banners at
// the top come and go with the connections, and a page that moves under a real pointer lets go.
export async function hold(page, selector) {
  const button = await waitFor(page, selector, `no button ${selector}`);
  await button.evaluate((element) => element.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true })));
  await pause(HOLD_MS);
  await button.evaluate((element) => element.dispatchEvent(new PointerEvent('pointerup', { bubbles: true })));
}

// The storage section's notice once it says something; fails saying `what` when it stays silent.
export const noticeOf = (page, what) =>
  page
    .waitForFunction(() => document.querySelector('[data-section=almacenamiento] [data-notice]')?.textContent.trim() || null, { timeout: STEP_TIMEOUT_MS })
    .then((handle) => handle.jsonValue())
    .catch(() => fail(`${what}: the storage section gave no notice`));
