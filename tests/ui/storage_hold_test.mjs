#!/usr/bin/env node
// The clean-up buttons of Ajustes → Almacenamiento in a real browser against the stand-in
// backend, the program's answers given by the page's request interception and the page's frames
// driven by a hand clock (its requestAnimationFrame and performance.now replaced once Ajustes is
// open): a press of 1,000 ms deletes nothing, one of 1,300 ms sends the deletion, and the
// program's refusal of each deletion is told in its own words.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail, leaveConnectionLayers, waitForSplashToLeave } from './harness.mjs';
import { answerCommands, onStandInPage, standInSetup } from './stand_in_page.mjs';

const GROUP = '0123456789abcdef0123456789abcdef';
const ANSWERS = {
  get_identity_status: { seed_acknowledged: true },
  list_groups: [{ id: GROUP, name: 'Fotos', description: '', unread_count: 0, created_at: 1 }],
  get_media_storage_breakdown: {
    total_bytes: 2048,
    total_files: 1,
    total_groups: 1,
    groups: [{ id: GROUP, name: 'Fotos', bytes: 2048, file_count: 1 }],
    kept_own_files: 0,
    kept_own_bytes: 0,
    other_files: 0,
    other_bytes: 0,
    offer: 7340033,
    cleaning: null,
  },
  get_downloads_overview: { active: [], express_queued: 0, background_queued: 0, partials: [], prefetch_enabled: true },
};
// Both deletions fail, as a store error makes them fail.
const REFUSALS = { delete_all_media: 'database is locked', delete_group_media: 'database is locked' };
const DELETIONS = Object.keys(REFUSALS);

const PRESSES = [
  { button: '[data-action=delete-all-media] button.hold', ms: 1000, sends: null },
  { button: '[data-action=delete-all-media] button.hold', ms: 1300, sends: ['delete_all_media', { offer: 7340033 }], notice: 'Error al eliminar el almacenamiento' },
  { button: `[data-storage-group="${GROUP}"] button.hold`, ms: 1000, sends: null },
  { button: `[data-storage-group="${GROUP}"] button.hold`, ms: 1300, sends: ['delete_group_media', { groupId: GROUP, offer: 7340033 }], notice: 'Error al eliminar la media del grupo' },
];

// From now on the page's frames come only when the test moves its clock on, 16 ms at a time.
function installHandClock(page) {
  return page.evaluate(() => {
    const clock = { now: 0, next: 1, frames: new Map() };
    performance.now = () => clock.now;
    window.requestAnimationFrame = (callback) => {
      clock.frames.set(clock.next, callback);
      return clock.next++;
    };
    window.cancelAnimationFrame = (id) => clock.frames.delete(id);
    window.__advanceFrames = (ms) => {
      for (const end = clock.now + ms; clock.now < end; ) {
        clock.now = Math.min(end, clock.now + 16);
        const due = [...clock.frames.values()];
        clock.frames.clear();
        for (const callback of due) callback(clock.now);
      }
    };
  });
}

async function press(page, selector, ms) {
  const button = await page.waitForSelector(`${selector}:not([disabled])`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`no enabled button ${selector}`));
  await button.scrollIntoView();
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.evaluate((ms) => window.__advanceFrames(ms), ms);
  await page.mouse.up();
}

async function main() {
  const setup = standInSetup();
  await onStandInPage(setup, 900, async (page, address) => {
    const sent = [];
    await answerCommands(page, sent, { answers: ANSWERS, refusals: REFUSALS });
    await page.goto(address);
    await waitForSplashToLeave(page);
    await leaveConnectionLayers(page);
    await page.click('button[title=Ajustes]');
    await page.waitForSelector('[data-section=almacenamiento] button.head', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('Ajustes never opened'));
    await page.click('[data-section=almacenamiento] button.head');
    await page.waitForSelector(`[data-storage-group="${GROUP}"] button.hold`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the storage section offers no clean-up'));
    await installHandClock(page);
    for (const { button, ms, sends, notice } of PRESSES) {
      const before = sent.length;
      await press(page, button, ms);
      const what = `a press of ${ms} ms on ${button}`;
      if (!sends) {
        // Whatever it would send is sent at once on the hold's last frame: none came.
        await new Promise((resolve) => setTimeout(resolve, 300));
        const deleted = sent.slice(before).filter((call) => DELETIONS.includes(call.name));
        if (deleted.length > 0) fail(`${what} sent ${JSON.stringify(deleted)}`);
        continue;
      }
      await page
        .waitForFunction(
          (text) => document.querySelector('[data-section=almacenamiento] [data-notice]')?.textContent.trim() === text,
          // The page's frames are the hand clock's now: the check runs on a timer instead.
          { timeout: STEP_TIMEOUT_MS, polling: 100 },
          notice,
        )
        .catch(async () => fail(`${what}: the notice reads "${await page.$eval('[data-notice]', (n) => n.textContent).catch(() => '')}", not "${notice}"`));
      const deleted = sent.slice(before).filter((call) => DELETIONS.includes(call.name));
      if (JSON.stringify(deleted) !== JSON.stringify([{ name: sends[0], args: sends[1] }])) fail(`${what} sent ${JSON.stringify(deleted)}`);
    }
    await page.screenshot({ path: join(setup.artifacts, 'storage-hold.png') });
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
