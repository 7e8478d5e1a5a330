// The sent texts the program has not answered for yet, kept in the page's storage until their
// answer, so that the page that comes back after a reload, the address opened again after the tab
// was closed, or another tab of it, offers each again under its own send id (text_sends.js), and
// the program, which knows the ids it sent, sends none twice. One record a text, named after its
// send id, so that tabs that add and drop texts at once never write over each other's.
//
// The texts are hers: they are kept sealed under the page's secret (page_seal.js), never in the
// clear, as the drafts are (composer_drafts.js). A text sent while the page holds no secret waits
// in memory and is sealed as soon as one comes. A record that does not open under the secret held
// (another account's on this port, or damaged) is dropped as it is read.
export const KEPT_TEXT_PREFIX = 'corvetail.waiting-text.';

const nameOf = (sendId) => `${KEPT_TEXT_PREFIX}${sendId}`;

// A record as the page wrote it, or null.
function recordOf(text) {
  let record;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  const { sendId, groupId, text: words, typed, at, reply } = record ?? {};
  if (typeof sendId !== 'string' || typeof groupId !== 'string' || typeof words !== 'string' || typeof typed !== 'string') return null;
  if (!Number.isSafeInteger(at) || (reply !== null && typeof reply?.id !== 'string')) return null;
  return { sendId, groupId, text: words, typed, at, reply };
}

/** `storage`: the page's local storage; `seal`: the page's seal. */
export function createKeptTexts({ storage, seal }) {
  const unsealed = new Map(); // send id -> record waiting for a secret
  const dropped = new Set(); // send ids answered: a seal that ends after it writes nothing

  async function write(record) {
    const name = nameOf(record.sendId);
    let sealed;
    try {
      sealed = await seal.sealText(name, JSON.stringify(record));
    } catch {
      unsealed.set(record.sendId, record);
      return;
    }
    if (dropped.has(record.sendId)) return;
    unsealed.delete(record.sendId);
    try {
      storage.setItem(name, sealed);
    } catch {
      // No room: the text lasts as long as the page.
    }
  }

  seal.onSecret(() => [...unsealed.values()].forEach(write));

  return {
    /** Keeps `record` ({sendId, groupId, text, typed, at, reply}) until it is dropped. */
    put(record) {
      if (!seal.holds()) unsealed.set(record.sendId, record);
      else write(record);
    },
    /** The text sent as `sendId` was answered for: it is kept no more. */
    drop(sendId) {
      dropped.add(sendId);
      unsealed.delete(sendId);
      try {
        storage.removeItem(nameOf(sendId));
      } catch {
        // No storage: nothing there.
      }
    },
    /** Every record kept in the storage that opens under the secret held; none without one. */
    async list() {
      const records = [];
      if (!seal.holds()) return records;
      try {
        const names = Array.from({ length: storage.length }, (_, at) => storage.key(at)).filter((name) => name?.startsWith(KEPT_TEXT_PREFIX));
        for (const name of names) {
          const held = storage.getItem(name);
          if (held === null) continue;
          const record = recordOf(await seal.openText(name, held));
          if (record === null || nameOf(record.sendId) !== name) storage.removeItem(name);
          else if (!dropped.has(record.sendId)) records.push(record);
        }
      } catch {
        // Storage the browser refuses: what was read is all there is.
      }
      return records;
    },
  };
}
