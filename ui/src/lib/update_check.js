// When the frame asks check_latest_version: 8 s after start, then every 20 s until the sixth
// attempt, then every 300 s, until an answer says it could check; each the page's own call
// (regular_road.js), the next asked once the last has answered.
import { regularCall } from './regular_road.js';

export const FIRST_UPDATE_CHECK_MS = 8000;

export function delayAfterAttempt(attempt) {
  return attempt < 6 ? 20000 : 300000;
}

export function startUpdateCheck(onChecked, clock = { setTimeout: (f, ms) => setTimeout(f, ms) }) {
  let attempt = 0;
  async function check() {
    attempt += 1;
    try {
      const record = await regularCall('check_latest_version');
      console.log(`[UPDATE-CHECK] current=${record?.current} latest=${record?.latest} available=${record?.update_available}`);
      if (record?.checked === true) {
        onChecked(record);
        return;
      }
    } catch (error) {
      console.warn('[UPDATE-CHECK] falló:', error);
    }
    clock.setTimeout(check, delayAfterAttempt(attempt));
  }
  clock.setTimeout(check, FIRST_UPDATE_CHECK_MS);
}
