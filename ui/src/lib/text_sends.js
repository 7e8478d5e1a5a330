// The texts the person sent that the program has not answered for yet. A program that is
// frozen (a closed lid, a machine deep in swap) takes the call and answers nothing until it wakes,
// then sends the text as if nothing happened; one that is gone refuses at once. So a text leaves
// the composer as the person presses Enviar and waits as a bubble of its own until its one call is
// answered: the answer's message takes its place, a refusal puts the text back in the composer.
// No call is ever made twice, since a call the program took while it was frozen is carried out
// once it wakes, answered or not.
//
// One call runs at a time, so the program takes the texts in the order they were sent. A refused
// text takes back with it the texts of the same conversation sent after it and not handed over
// yet: they would otherwise arrive before it.
//
// The bubble of a text also goes as soon as the list shows its message, which a live event or a
// newest page may bring before the call's answer: each message shown that was not on the list
// when the text was sent stands for one waiting text of the same words.

/** The mark of a waiting text: the program is known not to answer (`lost`), or it just has not yet. */
export function waitingMark(lost) {
  return lost
    ? { text: 'Esperando al programa', title: 'El programa no responde: este texto se enviará en cuanto responda, sin escribirlo de nuevo' }
    : { text: 'Enviando…', title: 'El programa aún no ha respondido' };
}

/**
 * `call(name, args)`: a command to the program, resolving with its answer or rejecting with its
 * failure; `now()`: the page's clock in ms.
 */
export function createTextSends({ call, now = () => Date.now() }) {
  let waiting = []; // {key, groupId, text, typed, reply, at, known, cancelled}, in the order sent
  let nextKey = 1;
  let chain = Promise.resolve();
  const listeners = new Set();
  const changed = () => listeners.forEach((told) => told());

  const leave = (entry) => {
    waiting = waiting.filter((held) => held !== entry);
    changed();
  };

  return {
    /**
     * Sends `text` (the composer held `typed`) to `groupId`, replying to `reply` (a message or
     * null); `shown` are the messages on the list now. Resolves with the program's message;
     * rejects with {failure, texts, reply}: the failure text, the texts that come back to the
     * composer in the order sent (none for a text that came back with an earlier one) and the
     * first one's reply.
     */
    send(groupId, { text, typed = text, reply = null, shown = [] }) {
      const entry = {
        key: nextKey++,
        groupId,
        text,
        typed,
        reply,
        at: now(),
        known: new Set(shown.filter((message) => message.is_own && message.text === text).map((message) => message.id)),
        cancelled: null,
      };
      waiting = [...waiting, entry];
      changed();
      const run = chain.then(async () => {
        if (entry.cancelled !== null) {
          leave(entry);
          throw { failure: entry.cancelled, texts: [], reply: null };
        }
        try {
          return await call('send_message', { groupId, text, replyToId: reply?.id ?? null });
        } catch (failure) {
          const behind = waiting.filter((held) => held !== entry && held.groupId === groupId && held.key > entry.key);
          for (const held of behind) held.cancelled = failure;
          waiting = waiting.filter((held) => !behind.includes(held));
          throw { failure, texts: [entry, ...behind].map((held) => held.text), reply };
        } finally {
          leave(entry);
        }
      });
      chain = run.catch(() => {});
      return run;
    },
    /** The texts of `groupId` still waiting, minus those whose message `messages` already shows. */
    waitingIn(groupId, messages = []) {
      const used = new Set();
      return waiting.filter((entry) => {
        if (entry.groupId !== groupId) return false;
        const since = Math.floor(entry.at / 1000) - 1;
        const stand = messages.find(
          (message) => message.is_own && message.text === entry.text && !entry.known.has(message.id) && !used.has(message.id) && (message.timestamp ?? 0) >= since,
        );
        if (!stand) return true;
        used.add(stand.id);
        return false;
      });
    },
    /** Whether `typed` is what the composer of `groupId` held as one of its waiting texts was sent. */
    holds(groupId, typed) {
      return typed !== '' && waiting.some((entry) => entry.groupId === groupId && entry.typed === typed);
    },
    /** `told()` hears every change of the waiting texts; answers the action that stops it. */
    watch(told) {
      listeners.add(told);
      return () => listeners.delete(told);
    },
  };
}
