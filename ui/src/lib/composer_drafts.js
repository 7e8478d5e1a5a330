// What the person typed in a conversation's composer and has not sent. The program keeps it, in
// the account's own store: the page hands it over a moment after the last keystroke and reads it
// back as the conversation opens, so that a reload, a start of the program on another address and
// its window all find it, and it goes with its conversation and with the account. A text sent
// leaves the draft as it is handed to the texts that wait for the program (text_sends.js), which
// keep it until it goes; one the program refuses comes back to the draft from there.
//
// The page keeps in its own storage what the program has not taken yet, sealed under the
// program's secret (page_seal.js) as it is typed, never in the clear: a hand-over that failed (the
// program stopped or starting again) or a page left before its hand-over. A page that holds no
// secret (it has not met a proven start since it loaded) keeps its texts in memory only, and seals
// them as soon as it meets one. What an earlier load kept opens only once the page holds the
// secret again, and is then handed over and cleared; before that the page shows nothing of it. A
// copy in the clear of an earlier version is read at that moment too, kept sealed, and removed.
// In the program's window (no seal: nobody else serves that page) nothing is kept, and such a
// copy is read at once. One hand-over runs at a time, so the program takes a conversation's texts
// in the order typed.
//
// Every text goes with the time it was typed, and the program keeps the one typed last: a text
// an earlier load kept while the program was off may be older than one the program took since
// (from a window, another tab), and then the program's stays. So a conversation that opens with
// such a text waits for its hand-over first and shows what the program holds after it; while the
// program does not answer, the page's text is the newest it knows.
export const DRAFTS_KEY = 'composer-drafts'; // an earlier version's copy, in the clear
export const SEALED_DRAFTS_KEY = 'composer-drafts-sealed';
export const HAND_OVER_AFTER_MS = 400;
export const RETRY_FIRST_MS = 2000;
export const RETRY_LONGEST_MS = 15000;
// How long a conversation that opens waits for the secret of a program that answered, while what
// an earlier load kept is still sealed: the secret comes as the page claims that start.
export const SECRET_WAIT_MS = 5000;

// The texts of a kept copy, {id: {text, at}}; an earlier version kept the text alone (typed at
// some time long ago). Nothing of what cannot be read.
function keptTexts(copy) {
  let texts;
  try {
    texts = JSON.parse(copy);
  } catch {
    return [];
  }
  if (!texts || typeof texts !== 'object' || Array.isArray(texts)) return [];
  const found = [];
  for (const [id, entry] of Object.entries(texts)) {
    if (typeof entry === 'string') found.push([id, { text: entry, at: 0 }]);
    else if (typeof entry?.text === 'string' && Number.isSafeInteger(entry.at) && entry.at >= 0) found.push([id, { text: entry.text, at: entry.at }]);
  }
  return found;
}

/**
 * `storage`: the page's local storage (null when there is none); `seal`: the page's seal
 * (page_seal.js; null in the program's window); `call(name, args)`: a command to the program,
 * resolving with its answer or rejecting with its failure; `timers`: setTimeout, clearTimeout and,
 * when it has one, now() (else the system's clock).
 */
export function createDrafts({ storage, seal, call, timers = globalThis }) {
  const now = typeof timers.now === 'function' ? () => timers.now() : () => Date.now();
  const unsent = new Map(); // conversation id -> {text, at} the program has not taken ('' empties its draft)
  const restored = new Set(); // conversations whose unsent text an earlier load of the page kept
  const taken = new Map(); // conversation id -> the text the program holds, as this page last saw it
  let timer = null;
  let running = null; // the hand-over under way
  let again = false;
  let retryMs = RETRY_FIRST_MS;

  const read = (name) => {
    try {
      return storage?.getItem(name) ?? null;
    } catch {
      return null;
    }
  };
  const remove = (name) => {
    try {
      storage?.removeItem(name);
    } catch {
      // No storage: nothing there.
    }
  };

  // What an earlier load kept, not opened yet (null once opened, or when there was nothing).
  let kept = { sealed: read(SEALED_DRAFTS_KEY), clear: read(DRAFTS_KEY) };
  if (kept.sealed === null && kept.clear === null) kept = null;
  let keptOpen;
  const keptOpened = new Promise((resolve) => (keptOpen = resolve));
  let opening = null;
  let secretLate = false; // a program answered and its secret did not come: conversations no longer wait for it

  // The sealed copy follows what the program has not taken, one seal at a time: a change while one
  // is sealed seals again after it. Nothing is written without the secret, nor over a kept copy
  // not opened yet.
  let writing = null;
  let dirty = false;
  function store() {
    if (!storage || !seal?.holds() || kept !== null) return writing;
    dirty = true;
    writing ??= (async () => {
      while (dirty) {
        dirty = false;
        try {
          if (unsent.size === 0) storage.removeItem(SEALED_DRAFTS_KEY);
          else storage.setItem(SEALED_DRAFTS_KEY, await seal.sealText(SEALED_DRAFTS_KEY, JSON.stringify(Object.fromEntries(unsent))));
        } catch {
          // No room or no storage: the text lasts as long as the page.
        }
      }
    })().finally(() => (writing = null));
    return writing;
  }

  // The kept copies open under the secret (a sealed one that does not, another account's or
  // damaged, is dropped), join what this load typed (always later) and go to the program.
  function openKept() {
    if (kept === null || (seal && !seal.holds())) return opening;
    opening ??= (async () => {
      const { sealed, clear } = kept;
      const texts = [];
      if (sealed !== null && seal) texts.push(...keptTexts(await seal.openText(SEALED_DRAFTS_KEY, sealed)));
      if (clear !== null) texts.push(...keptTexts(clear));
      for (const [id, entry] of texts) {
        if (unsent.has(id)) continue;
        unsent.set(id, entry);
        restored.add(id);
      }
      kept = null;
      if (seal) await store();
      else remove(SEALED_DRAFTS_KEY);
      remove(DRAFTS_KEY);
      keptOpen();
      schedule(0);
    })().finally(() => (opening = null));
    return opening;
  }

  // Whether a program answers; if it does, its secret is on its way, and the kept copy opens.
  async function keptOpens(id) {
    if (secretLate) return;
    const answers = call('get_composer_draft', { groupId: id }).then(
      () => true,
      () => false,
    );
    if ((await Promise.race([keptOpened, answers])) !== true) return;
    let wait = null;
    await Promise.race([keptOpened, new Promise((resolve) => (wait = timers.setTimeout(resolve, SECRET_WAIT_MS)))]);
    timers.clearTimeout(wait);
    if (kept !== null) secretLate = true;
  }

  const schedule = (ms) => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      handOver();
    }, ms);
  };

  async function handOverOnce() {
    let failed = false;
    let handed = false;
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
      if (unsent.get(id) === entry) {
        unsent.delete(id);
        handed = true;
      }
    }
    if (handed) store();
    if (failed) {
      schedule(retryMs);
      retryMs = Math.min(retryMs * 2, RETRY_LONGEST_MS);
      return;
    }
    retryMs = RETRY_FIRST_MS;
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
    store();
    schedule(HAND_OVER_AFTER_MS);
  };

  // A secret, the first or another start's: what was kept opens, what waits is sealed under it.
  seal?.onSecret(() => {
    openKept();
    store();
  });
  if (kept === null) keptOpen();
  else openKept();

  return {
    /** What the composer of `id` shows as it opens: the page's own text not taken yet, else the program's; '' when there is none. */
    async shown(id) {
      if (kept !== null) await keptOpens(id);
      if (restored.has(id)) await handedOver();
      if (unsent.has(id)) return unsent.get(id).text;
      let held = '';
      try {
        const answer = await call('get_composer_draft', { groupId: id });
        if (typeof answer === 'string') held = answer;
      } catch (error) {
        console.warn('[DRAFT] get_composer_draft:', error);
      }
      if (!taken.has(id)) taken.set(id, held);
      // Typed while the program answered: that is what the composer holds.
      return unsent.has(id) ? unsent.get(id).text : held;
    },
    /** The composer of `id` now holds `text`; an empty composer keeps nothing. */
    keep,
    /**
     * Sent texts of `id` the program refused come back, in the order sent, before what its
     * composer held since; a composer that still holds one of them (it was never emptied of
     * it) adds nothing.
     */
    putBack(id, texts) {
      const latest = unsent.has(id) ? unsent.get(id).text : (taken.get(id) ?? '');
      const stays = texts.some((text) => text === latest.trim()) ? [] : [latest];
      keep(id, [...texts, ...stays].filter((text) => text !== '').join('\n'));
    },
  };
}
