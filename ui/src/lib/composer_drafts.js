// What the person typed in a conversation's composer and has not sent. The program keeps it, in
// the account's own store: the page hands it over a moment after the last keystroke and reads it
// back as the conversation opens, so that a reload, a start of the program on another address and
// its window all find it, and it goes with its conversation and with the account. A text sent
// stays the conversation's draft until the program acknowledged the send, so a send that fails,
// or that a reload cuts short, leaves it to be sent again.
//
// The page's own storage holds a text only while the program has not taken it: a hand-over that
// failed (the program stopped or starting again) or a page left before its hand-over. The next
// hand-over, in this load of the page or the next one, gives it to the program and clears it
// there; what earlier versions of the page kept under the same key goes over the same way. One
// hand-over runs at a time, so the program takes a conversation's texts in the order typed.
//
// Every text goes with the time it was typed, and the program keeps the one typed last: a text
// an earlier load kept while the program was off may be older than one the program took since
// (from a window, another tab), and then the program's stays. So a conversation that opens with
// such a text waits for its hand-over first and shows what the program holds after it; while the
// program does not answer, the page's text is the newest it knows.
export const DRAFTS_KEY = 'composer-drafts';
export const HAND_OVER_AFTER_MS = 400;
export const RETRY_FIRST_MS = 2000;
export const RETRY_LONGEST_MS = 15000;

/**
 * `storage`: the page's local storage (null when there is none); `call(name, args)`: a command
 * to the program, resolving with its answer or rejecting with its failure; `timers`: setTimeout,
 * clearTimeout and, when it has one, now() (else the system's clock).
 */
export function createDrafts({ storage, call, timers = globalThis }) {
  const now = typeof timers.now === 'function' ? () => timers.now() : () => Date.now();
  const unsent = new Map(); // conversation id -> {text, at} the program has not taken ('' empties its draft)
  const restored = new Set(); // conversations whose unsent text an earlier load of the page kept
  const taken = new Map(); // conversation id -> the text the program holds, as this page last saw it
  let stored = false; // whether the page's storage may hold some of them
  let timer = null;
  let running = null; // the hand-over under way
  let again = false;
  let retryMs = RETRY_FIRST_MS;

  const save = () => {
    try {
      if (unsent.size === 0) storage.removeItem(DRAFTS_KEY);
      else storage.setItem(DRAFTS_KEY, JSON.stringify(Object.fromEntries(unsent)));
      stored = unsent.size > 0;
    } catch {
      // No room or no storage: the text lasts as long as the page.
    }
  };

  const schedule = (ms) => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      handOver();
    }, ms);
  };

  async function handOverOnce() {
    let failed = false;
    for (const [id, entry] of [...unsent]) {
      try {
        // False: the conversation takes none any more (left, deleted, blocked), and its text goes too.
        await call('set_composer_draft', { groupId: id, text: entry.text, typedAt: entry.at });
      } catch (error) {
        console.warn('[DRAFT] set_composer_draft:', error);
        failed = true;
        break;
      }
      // A text of an earlier load may have given way to a later one the program holds.
      if (restored.delete(id)) taken.delete(id);
      else taken.set(id, entry.text);
      if (unsent.get(id) === entry) unsent.delete(id);
    }
    if (failed) {
      save();
      schedule(retryMs);
      retryMs = Math.min(retryMs * 2, RETRY_LONGEST_MS);
      return;
    }
    retryMs = RETRY_FIRST_MS;
    if (stored) save();
    if (again || (unsent.size > 0 && timer === null)) {
      again = false;
      schedule(0);
    }
  }

  function handOver() {
    if (running) {
      again = true;
      return running;
    }
    running = handOverOnce().finally(() => (running = null));
    return running;
  }

  // The hand-over under way, or the one waiting for its time, now.
  const handedOver = () => {
    if (running) return running;
    if (timer === null) return Promise.resolve();
    timers.clearTimeout(timer);
    timer = null;
    return handOver();
  };

  const keep = (id, text) => {
    if (id === null || id === undefined) return;
    unsent.set(id, { text, at: now() });
    restored.delete(id);
    if (stored) save();
    schedule(HAND_OVER_AFTER_MS);
  };

  let held = null;
  try {
    held = storage?.getItem(DRAFTS_KEY) ?? null;
  } catch {
    // No storage to read: nothing waits there.
  }
  if (held !== null) {
    // Kept even when unreadable, so that the hand-over below clears it.
    stored = true;
    try {
      const texts = JSON.parse(held);
      if (texts && typeof texts === 'object' && !Array.isArray(texts)) {
        for (const [id, entry] of Object.entries(texts)) {
          // An earlier version of the page kept the text alone: typed at some time long ago.
          if (typeof entry === 'string') unsent.set(id, { text: entry, at: 0 });
          else if (typeof entry?.text === 'string' && Number.isSafeInteger(entry.at) && entry.at >= 0) unsent.set(id, { text: entry.text, at: entry.at });
          else continue;
          restored.add(id);
        }
      }
    } catch {
      // Unreadable: nothing to hand over.
    }
    schedule(0);
  }

  return {
    /** What the composer of `id` shows as it opens: the page's own text not taken yet, else the program's; '' when there is none. */
    async shown(id) {
      if (restored.has(id)) await handedOver();
      if (unsent.has(id)) return unsent.get(id).text;
      let kept = '';
      try {
        const answer = await call('get_composer_draft', { groupId: id });
        if (typeof answer === 'string') kept = answer;
      } catch (error) {
        console.warn('[DRAFT] get_composer_draft:', error);
      }
      if (!taken.has(id)) taken.set(id, kept);
      // Typed while the program answered: that is what the composer holds.
      return unsent.has(id) ? unsent.get(id).text : kept;
    },
    /** The composer of `id` now holds `text`; an empty composer keeps nothing. */
    keep,
    /** The program took `text` from `id`: its draft goes, unless the person wrote another since (taken by the program or not). */
    sent(id, text) {
      const latest = unsent.has(id) ? unsent.get(id).text : taken.get(id);
      if (latest === undefined || latest === text) keep(id, '');
    },
    /**
     * Sent texts of `id` the program refused come back, in the order sent, before what its
     * composer held since; a composer that still holds one of them (it was never emptied of
     * it) adds nothing.
     */
    putBack(id, texts) {
      const latest = unsent.has(id) ? unsent.get(id).text : (taken.get(id) ?? '');
      const kept = texts.some((text) => text === latest.trim()) ? [] : [latest];
      keep(id, [...texts, ...kept].filter((text) => text !== '').join('\n'));
    },
    /** The page is left: what the program has not taken yet waits in the page's storage for the next load. */
    persist() {
      if (unsent.size > 0) save();
    },
  };
}
