// The page's link to its program in a browser, over the loopback port the program printed. The
// port outlives the program: while it is off, anyone on the machine may listen there, and the
// browser would send that listener whatever the page sends. So the page sends nothing that opens
// anything, and takes nothing it has not seen proven (page_proofs.js):
// - it asks GET /hello with a fresh nonce, unkeyed, and goes on only when the answer proves the
//   page's key for that nonce; the start it names gives the call token, which stands in for the
//   key on every call and on the event stream, and opens nothing once that start has ended;
// - it opens the event stream with that token and another nonce, and takes no event from it until
//   its first heartbeat proves the key for that nonce: then the connection is the key holder's,
//   and so is everything after on it;
// - once the stream breaks, no call goes out (each is refused as the program not answering) and
//   the page asks /hello again every HELLO_AGAIN_MS until a start proves the key, or until a start
//   with another key proves the port's page secret, which a proven stream handed this page: that
//   start hands over its key under the secret, and the page meets it with that key.
// A bare heartbeat, an answer without proof, and a listener that knows the page's old token all
// get nothing from the page: it neither reloads for them nor hands them its calls or drafts.
import { isHex64, newNonce, proofHolds, proofTexts, hmac, hexOf, bytesOf, unwrappedKey } from './page_proofs.js';

export const HELLO_AGAIN_MS = 2000;
export const HEARTBEAT = 'program-alive';

/**
 * `key`: the launch key from the address, in hex; `port`: the page's port; `hello(nonce)`: GET
 * /hello's JSON (rejects when nothing answers); `openStream(url, {event(name, data), broke()})`:
 * opens the event stream, returning {listen(name), close()}; `subtle`, `random(n)`: WebCrypto and
 * n random bytes; `clock`: {setTimeout}; `deliver(name, payload)`: an event of the proven stream;
 * `broken()`: the stream broke; `meetKey(key)`: a start with another key proved the page's secret;
 * `secretLearned(secret)`: a proven stream handed the port's page secret (32 bytes), which only
 * this account's program holds, so that what the page keeps can be sealed under it (page_seal.js).
 */
export function createLoopbackLink({ key, port, hello, openStream, subtle, random, clock, deliver, broken, meetKey, secretLearned = () => {} }) {
  const keyBytes = isHex64(key?.toLowerCase?.()) ? bytesOf(key) : null;
  const watched = new Set([HEARTBEAT]);
  let proven = null; // {start, token} of the start whose hello proved the key
  let secret = null; // the port's page secret, from a proven stream
  let stream = null;
  let left = false;
  let trying = null;
  // Calls waiting for a start to prove itself, each told once a round of asking has ended.
  const waiting = new Set();
  const settle = () => {
    for (const told of waiting) told();
    waiting.clear();
  };

  async function helloOnce() {
    const nonce = newNonce(random);
    let answer;
    try {
      answer = await hello(nonce);
    } catch {
      return false;
    }
    const start = answer?.start;
    if (!isHex64(start)) return false;
    if (await proofHolds(subtle, keyBytes, proofTexts.hello(port, nonce, start), answer.proof)) {
      proven = { start, token: hexOf(await hmac(subtle, keyBytes, proofTexts.calls(port, start))) };
      openProvenStream();
      return true;
    }
    if (secret && (await proofHolds(subtle, secret, proofTexts.account(port, nonce, start), answer.account))) {
      const next = await unwrappedKey(subtle, secret, proofTexts.keyPad(port, nonce, start), answer.key);
      if (next === null) return false;
      left = true;
      meetKey(next);
      return true;
    }
    return false;
  }

  // Asks until a start proves itself; one round of asking at a time.
  function connect() {
    if (trying) return trying;
    trying = (async () => {
      for (;;) {
        const met = await helloOnce();
        settle();
        if (met) return;
        await new Promise((resolve) => clock.setTimeout(resolve, HELLO_AGAIN_MS));
      }
    })().finally(() => (trying = null));
    return trying;
  }

  // A stream that broke, or that did not prove itself: the page asks again a moment later, so a
  // start that fails its proof is not asked in a loop.
  function drop(which) {
    if (which !== stream) return;
    stream.close();
    stream = null;
    proven = null;
    broken();
    clock.setTimeout(connect, HELLO_AGAIN_MS);
  }

  function openProvenStream() {
    const nonce = newNonce(random);
    const { start, token } = proven;
    let trusted = false;
    let queue = Promise.resolve();
    const opened = openStream(`/events?key=${token}&nonce=${nonce}`, {
      // Events are taken in order; nothing counts before the proof, and a stream without it goes.
      event(name, data) {
        queue = queue.then(async () => {
          if (opened !== stream) return;
          let payload;
          try {
            payload = JSON.parse(data);
          } catch {
            console.error(`[BRIDGE] evento ${name} con datos ilegibles`);
            return;
          }
          if (!trusted) {
            const proof = name === HEARTBEAT && payload?.start === start && (await proofHolds(subtle, keyBytes, proofTexts.stream(port, nonce, start), payload.proof));
            if (!proof) return drop(opened);
            trusted = true;
            const account = bytesOf(payload.account);
            if (account?.length === 32) {
              secret = account;
              secretLearned(account);
            }
            payload = { start };
          }
          if (opened === stream) deliver(name, payload);
        });
      },
      broke: () => drop(opened),
    });
    stream = opened;
    for (const name of watched) stream.listen(name);
  }

  if (keyBytes) connect();

  return {
    /** Events of that name are taken from the stream, now and on every stream after. */
    watch(name) {
      if (watched.has(name)) return;
      watched.add(name);
      stream?.listen(name);
    },
    /**
     * What a call shows in place of the key: the token of the start that proved the key. With none
     * proven (the page just loaded, or its stream broke), the call waits for the next round of
     * asking, at most twice HELLO_AGAIN_MS, and gets null when it proved nobody (the call is then
     * not sent). A stream also breaks as the page itself goes (a reload): a call made then waits
     * with the page rather than fail at once, so what the page keeps for its next load is not
     * undone by a failure that never was.
     */
    async credential() {
      if (keyBytes && !proven && !left) {
        await new Promise((resolve) => {
          waiting.add(resolve);
          clock.setTimeout(() => waiting.delete(resolve) && resolve(), 2 * HELLO_AGAIN_MS);
        });
      }
      return proven && !left ? proven.token : null;
    },
  };
}
