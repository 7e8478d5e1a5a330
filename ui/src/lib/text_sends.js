// The texts the person sent that the program has not answered for yet. A program that is
// frozen (a closed lid, a machine deep in swap) takes the calls the browser handed it and answers
// nothing until it wakes, then carries them out as if nothing happened; the browser keeps the
// calls it has no free connection for (a frozen program holds them all) until the program
// answers; one that is gone refuses. So a text leaves the composer, and its draft, as the
// person presses Enviar, and waits as a bubble of its own until its call is answered: the answer's
// message takes its place, a refusal puts the text back in the composer.
//
// Each text gets a send id of its own as it is sent, and is kept with it (kept_texts.js) until its
// answer: a page that goes meanwhile (a reload, a closed tab), whose call the program may or may
// not have taken, leaves it to the page that comes next, which shows it waiting again and offers
// it under the same id, as does any other tab that finds it; the program answers a send id it
// already sent with the message it made then, so the text goes once whoever offers it, however
// often. A kept text more than OFFERED_AGAIN_MS old is not offered again (the program forgets
// send ids in time): it comes back to its conversation's draft instead.
//
// A call that breaks on its way (the program gone or starting again, its answer cut, or this page
// going: the browser cuts the page's calls as it loads the next one) is made once more under the
// same send id, which sends nothing twice, CALL_AGAIN_MS later; a page that goes never gets there,
// and leaves the text kept for its next load. What fails then, or what the program refuses, is
// refused: the text comes back to the composer, or to its draft when no screen shows its
// conversation, whose next opening says why.
//
// One call runs at a time, so the program takes the texts in the order they were sent. A refused
// text takes back with it the texts of the same conversation sent after it and not handed over
// yet: they would otherwise arrive before it.
//
// The bubble of a text also goes as soon as the list shows its message, which a live event or a
// newest page may bring before the call's answer: each message shown that was not on the list
// when the text was sent stands for one waiting text of the same words.
import { CONNECTION_LOST } from './loopback_calls.js';

export const OFFERED_AGAIN_MS = 7 * 24 * 3600 * 1000;
export const CALL_AGAIN_MS = 1000;
export const TOO_OLD_TEXT = 'No se sabe si este texto, enviado hace más de una semana, llegó a salir: vuelve a estar donde se escribe, por si quieres enviarlo.';
export const LEFT_BEHIND_TEXT =
  'El programa se cerró sin responder, y esta página no lo seguirá: no se sabe si este texto salió. Abre la dirección que escribe el programa y, si no lo ves allí, envíalo de nuevo.';

/**
 * The mark of a waiting text: the program is known not to answer (`lost`), or it just has not
 * yet. `kept`: the page keeps its waiting texts for the next load of its address (a browser that
 * holds the page's secret), so a text still goes if this tab is reloaded or closed meanwhile;
 * `follows`: the program follows this page to its next start, so a text still goes if the program
 * is closed and started again meanwhile.
 */
export function waitingMark(lost, { kept = false, follows = true } = {}) {
  if (!lost) return { text: 'Enviando…', title: 'El programa aún no ha respondido' };
  let title = 'El programa no responde: este texto saldrá una sola vez en cuanto responda, si esta página sigue abierta.';
  if (!follows) {
    title =
      'El programa no responde: este texto saldrá una sola vez en cuanto responda, si solo está parado. Si se cerró, esta página no lo seguirá y el texto volverá a estar donde se escribe.';
  } else if (kept) {
    title =
      'El programa no responde: este texto saldrá una sola vez en cuanto responda, sin escribirlo de nuevo. Si cierras esta página antes, saldrá cuando vuelvas a abrirla.';
  }
  return { text: 'Esperando al programa', title };
}

const hexOf = (bytes) => Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');

// A fresh send id: 32 hexadecimal digits from `random(n)`, n random bytes.
const newSendId = (random) => hexOf(random(16));

// What a waiting text keeps of the message it answers: enough to show it and to send it again.
const replyOf = (message) =>
  message ? { id: message.id, text: message.text ?? '', sender_name: message.sender_name ?? '', media_filename: message.media_filename ?? '' } : null;

/**
 * `call(name, args)`: a command to the program, resolving with its answer or rejecting with its
 * failure; `kept`: where waiting texts outlive the page (kept_texts.js; null: in memory only);
 * `putBack(groupId, texts)`: texts that come back to a conversation no screen shows (its draft);
 * `random(n)`: n random bytes; `now()`: the page's clock in ms; `timers`: setTimeout.
 */
export function createTextSends({ call, kept = null, putBack = () => {}, random, now = () => Date.now(), timers = globalThis }) {
  let waiting = []; // {key, sendId, groupId, text, typed, reply, at, known, cancelled}, in the order sent
  let nextKey = 1;
  let chain = Promise.resolve();
  const listeners = new Set();
  const followers = new Set();
  const changed = () => listeners.forEach((told) => told());

  const leave = (entries) => {
    waiting = waiting.filter((held) => !entries.includes(held));
    changed();
  };

  // A refusal goes to the screen that shows its conversation, else back to its draft, its words
  // kept for the conversation's next opening (the last ones of each, as long as the page lasts).
  const untold = new Map();
  const refused = (groupId, refusal) => {
    const shown = [...followers].some((follower) => follower.refused?.(groupId, refusal) === true);
    if (shown || refusal.texts.length === 0) return;
    putBack(groupId, refusal.texts);
    untold.set(groupId, refusal.failure);
  };

  async function deliver(entry) {
    const args = { groupId: entry.groupId, text: entry.text, replyToId: entry.reply?.id ?? null, sendId: entry.sendId };
    try {
      return await call('send_message', args);
    } catch (failure) {
      if (!String(failure).startsWith(CONNECTION_LOST)) throw failure;
    }
    await new Promise((resolve) => timers.setTimeout(resolve, CALL_AGAIN_MS));
    return call('send_message', args);
  }

  // Gives `entries` back to the person, with `failure`: each leaves the list and its kept record,
  // and the texts of one conversation come back together, in the order sent.
  function giveBack(entries, failure) {
    for (const held of entries) {
      held.cancelled = failure;
      kept?.drop(held.sendId);
    }
    leave(entries);
    for (const groupId of new Set(entries.map((held) => held.groupId))) {
      const own = entries.filter((held) => held.groupId === groupId);
      refused(groupId, { failure, texts: own.map((held) => held.text), reply: own[0].reply });
    }
  }

  function queue(entry) {
    chain = chain.then(async () => {
      if (entry.cancelled !== null) return;
      let message;
      try {
        message = await deliver(entry);
      } catch (failure) {
        if (entry.cancelled !== null) return;
        const behind = waiting.filter((held) => held !== entry && held.groupId === entry.groupId && held.key > entry.key);
        giveBack([entry, ...behind], failure);
        return;
      }
      // Given back meanwhile: the person has it, and the answer changes nothing on screen.
      if (entry.cancelled !== null) return;
      kept?.drop(entry.sendId);
      leave([entry]);
      for (const follower of followers) follower.sent?.(entry.groupId, message);
    });
  }

  function enter(fields) {
    const entry = { key: nextKey++, cancelled: null, known: new Set(), ...fields };
    waiting = [...waiting, entry];
    queue(entry);
    return entry;
  }

  return {
    /**
     * Sends `text` (the composer held `typed`) to `groupId`, replying to `reply` (a message or
     * null); `shown` are the messages on the list now. Its outcome goes to the followers.
     */
    send(groupId, { text, typed = text, reply = null, shown = [] }) {
      const entry = enter({
        sendId: newSendId(random),
        groupId,
        text,
        typed,
        reply: replyOf(reply),
        at: now(),
        known: new Set(shown.filter((message) => message.is_own && message.text === text).map((message) => message.id)),
      });
      kept?.put({ sendId: entry.sendId, groupId, text, typed, reply: entry.reply, at: entry.at });
      changed();
    },
    /**
     * The texts an earlier load of the page or another tab kept and this page does not hold:
     * each waits here too, in the order sent, and is offered again under its send id.
     */
    async offerKept() {
      const records = (await kept?.list()) ?? [];
      const held = new Set(waiting.map((entry) => entry.sendId));
      for (const record of records.sort((one, other) => one.at - other.at)) {
        if (held.has(record.sendId)) continue;
        held.add(record.sendId);
        if (now() - record.at > OFFERED_AGAIN_MS) {
          kept.drop(record.sendId);
          refused(record.groupId, { failure: TOO_OLD_TEXT, texts: [record.text], reply: record.reply });
        } else enter(record);
      }
      changed();
    },
    /**
     * Every text still waiting comes back to the person with `failure`: the start they wait for is
     * over and this page will not meet the next one.
     */
    giveBackAll(failure) {
      giveBack([...waiting], failure);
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
    /**
     * Why texts of `groupId` came back to its draft while no screen showed it (the words of the
     * last refusal), once: the screen that opens it says so. Null when none came back since.
     */
    takeUntold(groupId) {
      const failure = untold.get(groupId) ?? null;
      untold.delete(groupId);
      return failure;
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
    /**
     * `sent(groupId, message)` hears each text answered (message: the program's, or null when it
     * was sent and withdrawn since); `refused(groupId, {failure, texts, reply})` each refusal,
     * with the texts that come back in the order sent and the first one's reply, and answers true
     * when its screen puts them in its composer (else they go back to the draft). Answers the
     * action that stops it.
     */
    follow(follower) {
      followers.add(follower);
      return () => followers.delete(follower);
    },
  };
}
