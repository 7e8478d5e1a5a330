// The page's link to its program in a browser, over the loopback port the program printed. The
// port outlives the program: while it is off, anyone on the machine may listen there, and the
// browser would send that listener whatever the page sends. And the printed address may have been
// seen by someone else (in a browser's command line, on a shared screen). So the page sends
// nothing that opens anything, and takes nothing it has not seen proven (page_proofs.js):
// - it asks GET /hello with a fresh nonce, unkeyed, and goes on only when the answer proves the
//   page's key for that nonce, and, when the page holds the ticket of its key's start, that
//   ticket too: whoever else holds the key can prove the key alone. The start it names gives the
//   call token, which stands in for the key on every call and on the event stream, and opens
//   nothing once that start has ended;
// - it opens the event stream with that token and another nonce, and takes no event from it until
//   its first heartbeat proves the key for that nonce, and the ticket too when the page holds it
//   (the program may have gone between the /hello and the stream, and whoever holds the key taken
//   the port): then the connection is the start's, and so is everything after on it;
// - it then claims the start (POST /claim, with a proof of its ticket when it holds one). The
//   first page that claims a start takes it; a granted claim answers, under the ticket or the
//   key, the port's page secret (what the page seals its storage under), the start's ticket (kept
//   in the page's storage, page_tickets.js, so that a reload or another tab of this browser claims
//   again) and the handover secret for the next start, held in memory only. A refused claim (the
//   start was taken by another page) leaves this page to work with this start alone;
// - once the stream breaks, no call goes out (each is refused as the program not answering) and
//   the page asks /hello again every HELLO_AGAIN_MS until a start proves itself as above, or until
//   a start with another key proves the handover secret this page holds: that start hands over its
//   key and its ticket under it, and the page meets it with that key.
// A bare heartbeat, an answer without proof, a listener that knows the page's old token, and one
// that knows only the key, all get nothing from the page: it neither reloads for them nor hands
// them its calls or drafts.
import { isHex64, newNonce, proofHolds, proofTexts, hmac, hexOf, bytesOf, unwrapped } from './page_proofs.js';

export const HELLO_AGAIN_MS = 2000;
export const HEARTBEAT = 'program-alive';

/**
 * `key`: the launch key from the address, in hex; `port`: the page's port; `hello(nonce)`: GET
 * /hello's JSON (rejects when nothing answers); `openStream(url, {event(name, data), broke()})`:
 * opens the event stream, returning {listen(name), close()}; `claim(token, body)`: POST /claim's
 * JSON, null when refused (rejects when nothing answers); `tickets`: the tickets kept in the
 * page's storage (page_tickets.js); `subtle`, `random(n)`: WebCrypto and n random bytes; `clock`:
 * {setTimeout}; `deliver(name, payload)`: an event of the proven stream; `broken()`: the stream
 * broke; `meetKey(key)`: a start with another key proved the handover secret; `secretLearned(secret)`:
 * a granted claim answered the port's page secret (32 bytes), which only this account's program
 * holds, so that what the page keeps can be sealed under it (page_seal.js); `keyRefused(why)`: the
 * page cannot call its program with this address's key, 'missing' (none, or not 64 hex digits)
 * or 'wrong' (a program answers and proves another key), and `keyRefused(null)` once a start
 * proved the key after all.
 */
export function createLoopbackLink({
  key,
  port,
  hello,
  openStream,
  claim,
  tickets,
  subtle,
  random,
  clock,
  deliver,
  broken,
  meetKey,
  secretLearned = () => {},
  keyRefused = () => {},
}) {
  const keyHex = isHex64(key?.toLowerCase?.()) ? key.toLowerCase() : null;
  const keyBytes = keyHex && bytesOf(keyHex);
  const watched = new Set([HEARTBEAT]);
  let proven = null; // {start, token} of the start whose hello proved the key
  let ticket = null; // the ticket of this key's start, from a claim or from the page's storage
  let handover = null; // the handover secret a claim answered, for the next start
  let met = false; // a start proved itself to this page since it loaded
  let refused = false;
  let stream = null;
  let left = false;
  let trying = null;
  // Calls waiting for a start to prove itself, each told once a round of asking has ended.
  const waiting = new Set();
  const settle = () => {
    for (const told of waiting) told();
    waiting.clear();
  };
  const keptTicket = keyHex
    ? tickets.get(keyHex).then(
        (kept) => {
          const bytes = bytesOf(kept);
          if (!ticket && bytes?.length === 32) ticket = bytes;
        },
        () => {},
      )
    : null;

  async function helloOnce() {
    await keptTicket;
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
      // The key's start was taken by this browser: only that start proves the ticket, whoever else
      // holds the key.
      if (ticket && !(await proofHolds(subtle, ticket, proofTexts.ticket(port, nonce, start), answer.ticket_proof))) return false;
      met = true;
      if (refused) {
        refused = false;
        keyRefused(null);
      }
      proven = { start, token: hexOf(await hmac(subtle, keyBytes, proofTexts.calls(port, start))) };
      openProvenStream();
      return true;
    }
    const next = await handedOver(nonce, answer);
    if (next) {
      await tickets.keep(next.key, next.ticket);
      left = true;
      meetKey(next.key);
      return true;
    }
    // A program answers, and proves another key: an address of another start, or mistyped. A page
    // that met its program at this address since it loaded says only that it lost it.
    if (!met && !refused && isHex64(answer.proof)) {
      refused = true;
      keyRefused('wrong');
    }
    return false;
  }

  // The key and ticket a start with another key hands over under the handover secret this page
  // holds, in hex; null when it proves no such secret.
  async function handedOver(nonce, answer) {
    const start = answer?.start;
    if (!handover || !isHex64(start) || !(await proofHolds(subtle, handover, proofTexts.account(port, nonce, start), answer.account))) return null;
    const key = await unwrapped(subtle, handover, proofTexts.keyPad(port, nonce, start), answer.key);
    const ticket = await unwrapped(subtle, handover, proofTexts.ticketPad(port, nonce, start), answer.ticket);
    return key === null || ticket === null ? null : { key, ticket };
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

  // One claim at a time: a stream that broke while its claim was out is followed by another whose
  // claim must show the ticket the first one's answer brings, or it is refused as another page's.
  let claiming = Promise.resolve();
  function claimStart(proven) {
    claiming = claiming.catch(() => {}).then(() => claimOnce(proven));
    return claiming;
  }

  // Takes the proven start, or goes on with it untaken when another page took it first; its
  // answer counts only under the ticket the claim showed, or the key, for the claim's nonce.
  async function claimOnce({ start, token }) {
    const nonce = newNonce(random);
    const shown = ticket;
    const body = { nonce };
    if (shown) body.ticket = hexOf(await hmac(subtle, shown, proofTexts.claim(port, start)));
    let answer;
    try {
      answer = await claim(token, body);
    } catch {
      return;
    }
    const values = { secret: answer?.secret, handover: answer?.handover, ticket: answer?.ticket };
    if (!Object.values(values).every(isHex64)) return;
    if (shown && values.ticket !== hexOf(shown)) return;
    if (!(await proofHolds(subtle, shown ?? keyBytes, proofTexts.claimed(port, nonce, start, values), answer.proof))) return;
    ticket = bytesOf(values.ticket);
    handover = bytesOf(values.handover);
    await tickets.keep(keyHex, values.ticket);
    secretLearned(bytesOf(values.secret));
  }

  function openProvenStream() {
    const nonce = newNonce(random);
    const { start, token } = proven;
    const held = ticket; // the one the hello proved, if any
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
            const proof =
              name === HEARTBEAT &&
              payload?.start === start &&
              (await proofHolds(subtle, keyBytes, proofTexts.stream(port, nonce, start), payload.proof)) &&
              (!held || (await proofHolds(subtle, held, proofTexts.streamTicket(port, nonce, start), payload.ticket_proof)));
            if (!proof) return drop(opened);
            trusted = true;
            await claimStart({ start, token });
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
  else keyRefused('missing');

  return {
    /**
     * The page is about to load again at `nextKey` (the address of a new start opened in its tab):
     * what it holds in memory goes with it, so a start of that key that proves this page's
     * handover secret hands over its ticket first, kept for the page that loads. Resolves once
     * asked, whatever the answer.
     */
    async keepTicketOf(nextKey) {
      if (!handover) return;
      const nonce = newNonce(random);
      let answer;
      try {
        answer = await hello(nonce);
      } catch {
        return;
      }
      const next = await handedOver(nonce, answer);
      if (next && next.key === nextKey?.toLowerCase?.()) await tickets.keep(next.key, next.ticket);
    },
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
