// The open conversation's composer, as the tests of what it keeps reach it.
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';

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
