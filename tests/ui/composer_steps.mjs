// The open conversation's composer, as the tests of what it keeps reach it.
import { DRAFTS_KEY, SEALED_DRAFTS_KEY } from '../../ui/src/lib/composer_drafts.js';
import { STEP_TIMEOUT_MS, fail, leaveConnectionLayers } from './harness.mjs';
import { openGroupNamed } from './live_album_steps.mjs';

export const COMPOSER = '[data-screen=group] textarea[name=composer]';

/** The open conversation's composer, once its draft has been read back. */
export async function composerText(page) {
  await page.waitForSelector(`${COMPOSER}:not([aria-busy=true])`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the composer never got its draft back'));
  return page.$eval(COMPOSER, (field) => field.value);
}

/** The open composer's text replaced by `text`, typed as a person does. */
export async function typeOver(page, text) {
  await page.focus(COMPOSER);
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyA');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  await page.type(COMPOSER, text);
}

/** Waits until the page's storage keeps, in whatever form, the draft its program has not taken. */
export async function keptInPage(page) {
  await page
    .waitForFunction((names) => names.some((name) => localStorage.getItem(name) !== null), { timeout: STEP_TIMEOUT_MS }, [SEALED_DRAFTS_KEY, DRAFTS_KEY])
    .catch(() => fail('with the program off the page never kept the draft'));
}

/** The composer of `group`, opened again after the page loaded, holds `text`; fails saying `when`. */
export async function draftIsBack(page, group, text, when) {
  await leaveConnectionLayers(page);
  await openGroupNamed(page, group);
  const shown = await composerText(page);
  if (shown !== text) fail(`${when} the composer reads "${shown}", not the draft "${text}"`);
}
