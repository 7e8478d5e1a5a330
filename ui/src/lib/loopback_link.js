// The page's link to its program in a browser, over the loopback port of its address. The port
// outlives the program: while it is off, anyone on the machine may listen there, and the browser
// would send that listener whatever the page sends. So the page sends nothing that opens anything,
// and takes nothing it has not seen proven (page_proofs.js), by one rule (page_trust.hpp):
// - it asks GET /hello with a fresh nonce and goes on only when the answer proves, for that nonce,
//   the credential this browser holds (page_credential.js), or else the key of the page's address
//   (the one the program's forwarding file opened it with);
// - it then claims the start (POST /claim): with its credential's proof, or with the key's proof
//   and a credential of its own, made then. The first page that claims a start takes it. A granted
//   claim's answer counts only when it proves the credential for the claim's nonce; it gives the
//   port's page secret (what the page seals its storage under), and says whether the program
//   follows this page to its next start. The key opens nothing more, and leaves the address;
// - calls, uploads and the event stream then show the start's token, made from the credential,
//   which opens nothing once that start has ended, and the stream counts only once its first
//   heartbeat proves the credential for another fresh nonce;
// - once the stream breaks no call goes out (each is refused as the program not answering), and
//   the page asks /hello again every HELLO_AGAIN_MS until a start proves itself as above.
// A page the program does not take says why (`trouble`): 'missing' (no key, and no credential the
// program knows), 'wrong' (the address's key is not the running start's), 'taken' (another page
// took this start first), 'left' (what answers does not know this page: the program started again
// following another page, or someone else listens on the port). It goes on asking, and a start
// that proves itself later clears it.
import { bytesOf, hexOf, hmac, isHex64, newNonce, proofHolds, proofTexts, someProofHolds } from './page_proofs.js';

export const HELLO_AGAIN_MS = 2000;
export const HEARTBEAT = 'program-alive';
export const UNFOLLOWED = 'page-unfollowed';
// Another tab of this browser took the start with its credential meanwhile: asked again at once.
const AGAIN = 'again';

/**
 * `key`: the launch key from the address, in hex (or anything else: none); `port`: the page's
 * port; `hello(nonce)`: GET /hello's JSON (rejects when nothing answers); `claim(body)`: POST
 * /claim, {status, answer} (rejects when nothing answers); `openStream(url, {event(name, data),
 * broke()})`: opens the event stream, returning {listen(name), close()}; `credentials`
 * (page_credential.js); `subtle`, `random(n)`: WebCrypto and n random bytes; `clock`:
 * {setTimeout}; `deliver(name, payload)`: an event of the proven stream; `broken()`: the stream
 * broke; `took()`: a claim of this page was granted, so the address's key opens nothing now;
 * `secretLearned(secret)`: a granted claim answered the port's page secret (32 bytes), so that
 * what the page keeps can be sealed under it (page_seal.js); `followed(follows)`: whether the
 * program follows this page to its next start, told at each granted claim and when a contested
 * claim makes it stop; `ended()`: the start a page the program does not follow took is over (its
 * stream broke, and nothing answers on the port or another start does), so what waits on this
 * page for it will never go from here; `trouble(why)`: as above, null once a start took this page.
 */
export function createLoopbackLink({
  key,
  port,
  hello,
  claim,
  openStream,
  credentials,
  subtle,
  random,
  clock,
  deliver,
  broken,
  took = () => {},
  secretLearned = () => {},
  followed = () => {},
  ended = () => {},
  trouble = () => {},
}) {
  let keyBytes = isHex64(key?.toLowerCase?.()) ? bytesOf(key.toLowerCase()) : null;
  const watched = new Set([HEARTBEAT, UNFOLLOWED]);
  let credential = null; // {key: CryptoKey, id} this browser holds
  let proven = null; // {start, token} of the start this page took
  let refusedAt = null; // the start whose claim was refused: not claimed again
  let follows = true; // the program follows this page to its next start
  let endedWatch = null; // the start a page the program does not follow lost its stream to
  let said = null;
  let stream = null;
  let trying = null;
  const waiting = new Set(); // calls waiting for a round of asking to end, each told once
  let answered = false; // the program answered this round's /hello: its claim is on its way
  const settle = () => {
    for (const told of waiting) told();
    waiting.clear();
  };
  const say = (why) => {
    if (why === said) return;
    said = why;
    trouble(why);
  };
  const loaded = credentials.held().then((held) => (credential = held));

  async function helloOnce() {
    await loaded;
    // Another tab of this browser may have taken a start with a credential of its own meanwhile.
    credential = (await credentials.held()) ?? credential;
    const nonce = newNonce(random);
    let answer;
    try {
      answer = await hello(nonce);
    } catch {
      // Nothing listens on the port: the start is over, and this page will not meet the next one.
      if (endedWatch) startEnded();
      return false;
    }
    answered = true;
    const start = answer?.start;
    if (!isHex64(start)) return false;
    if (endedWatch && start !== endedWatch) startEnded();
    const knows = (held) => someProofHolds(subtle, held, proofTexts.pageHello(port, nonce, start), answer.pages);
    if (start === refusedAt) return false;
    // A start that proves this browser's credential is met with it alone from then on: the key,
    // which whoever else saw it can prove as well, is shown to nobody again, so no credential goes
    // with it to someone who took the port meanwhile.
    if (credential && (await knows(credential.key))) {
      keyBytes = null;
      return claimWith(start, credential);
    }
    const pending = credentials.pending();
    if (pending && (await knows(bytesOf(pending)))) {
      keyBytes = null;
      return claimWith(start, await credentials.bind(pending));
    }
    if (keyBytes && (await proofHolds(subtle, keyBytes, proofTexts.keyHello(port, nonce, start), answer.key))) return claimWithKey(start);
    // A program answers and takes nothing this page holds.
    if (isHex64(answer.key)) say(keyBytes ? 'wrong' : credential ? 'left' : 'missing');
    return false;
  }

  // The claim with the credential this browser holds.
  async function claimWith(start, held) {
    const nonce = newNonce(random);
    const body = { nonce, page: hexOf(await hmac(subtle, held.key, proofTexts.pageClaim(port, start))) };
    return settled(start, nonce, held, body);
  }

  // The claim with the address's key, and a credential made for it; another tab of this browser
  // may take the start meanwhile, and this one then claims with the credential that tab made.
  function claimWithKey(start) {
    return credentials.exclusively(async () => {
      const held = await credentials.held();
      if (held && held.id !== credential?.id) {
        credential = held;
        return AGAIN;
      }
      const nonce = newNonce(random);
      const made = credentials.begin();
      const body = { nonce, key: hexOf(await hmac(subtle, keyBytes, proofTexts.keyClaim(port, start))), credential: made };
      return settled(start, nonce, { key: bytesOf(made) }, body, made);
    });
  }

  // The claim's outcome: the start taken, refused as another page's, or nothing to tell (nobody
  // answered, or the answer proves nothing), after which the page asks again.
  async function settled(start, nonce, shown, body, made = null) {
    let outcome;
    try {
      outcome = await claim(body);
    } catch {
      return false;
    }
    if (outcome?.status === 409) {
      if (made) credentials.forget();
      refusedAt = start;
      say('taken');
      return false;
    }
    const answer = outcome?.status === 200 ? outcome.answer : null;
    const secret = answer?.secret ?? '';
    if (answer === null || (secret !== '' && !isHex64(secret)) || typeof answer.follows !== 'boolean') return false;
    if (!(await proofHolds(subtle, shown.key, proofTexts.claimed(port, nonce, start, secret, answer.follows), answer.proof))) return false;
    credential = made ? await credentials.bind(made) : shown;
    keyBytes = null;
    proven = { start, token: hexOf(await hmac(subtle, credential.key, proofTexts.calls(port, start))) };
    took();
    say(null);
    if (secret !== '') secretLearned(bytesOf(secret));
    follow(answer.follows);
    openProvenStream();
    return true;
  }

  function follow(value) {
    follows = value;
    followed(value);
  }

  function startEnded() {
    endedWatch = null;
    ended();
  }

  // Asks until a start takes this page; one round of asking at a time.
  function connect() {
    if (trying) return trying;
    trying = (async () => {
      for (;;) {
        const met = await helloOnce();
        if (met === AGAIN) continue;
        answered = false;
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
    if (!follows && proven) endedWatch = proven.start;
    proven = null;
    broken();
    clock.setTimeout(connect, HELLO_AGAIN_MS);
  }

  function openProvenStream() {
    stream?.close();
    const nonce = newNonce(random);
    const { start, token } = proven;
    const held = credential.key;
    let trusted = false;
    let queue = Promise.resolve();
    const opened = openStream(`/events?token=${token}&nonce=${nonce}`, {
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
            trusted =
              name === HEARTBEAT &&
              payload?.start === start &&
              (await proofHolds(subtle, held, proofTexts.stream(port, nonce, start), payload.proof));
            if (!trusted) return drop(opened);
            payload = { start };
          }
          if (opened !== stream) return;
          if (name === UNFOLLOWED) follow(false);
          else deliver(name, payload);
        });
      },
      broke: () => drop(opened),
    });
    stream = opened;
    for (const name of watched) stream.listen(name);
  }

  // Without a key or a credential of any kind the page can be taken by nothing it holds: it says so
  // at once, and goes on asking in case another tab of this browser takes a start meanwhile.
  loaded.then(() => {
    if (!keyBytes && !credential && !credentials.pending()) say('missing');
    connect();
  });

  return {
    /** Events of that name are taken from the stream, now and on every stream after. */
    watch(name) {
      if (watched.has(name)) return;
      watched.add(name);
      stream?.listen(name);
    },
    /**
     * What a call shows: the token of the start this page took. With none (the page just loaded,
     * or its stream broke), the call waits for the next round of asking to end, and gets null when
     * no start took the page (the call is then not sent). It waits at most twice HELLO_AGAIN_MS
     * for a program to answer that round's /hello, so a call to a program that is off or frozen
     * fails as such; once one answered, as long as its claim takes: a loaded machine's program
     * answers, and the page's first calls, made as it loads, must not fail for its slowness.
     */
    async token() {
      if (!proven) {
        await new Promise((resolve) => {
          waiting.add(resolve);
          clock.setTimeout(() => !answered && waiting.delete(resolve) && resolve(), 2 * HELLO_AGAIN_MS);
        });
      }
      return proven ? proven.token : null;
    },
  };
}
