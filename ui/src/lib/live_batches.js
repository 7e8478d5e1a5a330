// The open group's live messages taken in batches. A burst of thousands would otherwise be
// merged into the list, painted and marked read once per message, and the screen would stop
// answering until it ended; here what arrives within `batchMs` of a batch's first message is
// merged and painted at once, and read once. Read marks go one at a time: those asked while one
// runs become a single mark after it, whoever asked (a batch, a newest page, the opening).
import { createSingleFlight } from './single_flight.js';
import { systemClock } from './refresher.js';

export const LIVE_BATCH_MS = 100;

/**
 * `onBatch(messages)` gets each batch in arrival order; `markRead()` marks the open group read
 * (a promise). `add(message)` queues a live message, `markRead()` asks for a mark, and `drop()`
 * forgets what is queued (another group opened).
 */
export function createLiveBatches({ onBatch, markRead, batchMs = LIVE_BATCH_MS, clock = systemClock }) {
  let queued = [];
  let timer = null;
  const mark = createSingleFlight(() => markRead().catch((error) => console.warn('[READ] mark_group_read:', error)));

  function flush() {
    timer = null;
    const batch = queued;
    queued = [];
    if (batch.length === 0) return;
    onBatch(batch);
    mark();
  }

  return {
    add(message) {
      queued.push(message);
      if (timer === null) timer = clock.setTimeout(flush, batchMs);
    },
    markRead: () => mark(),
    drop() {
      queued = [];
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
    },
  };
}
