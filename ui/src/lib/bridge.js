// The page's only road to the program. One module, two transports:
// - in the program's window, the WebKit message handler "corvetail": a call is posted as
//   {id, name, args}; the shell answers through window.__corvetailReply(id, ok, value) and pushes
//   events through window.__corvetailEvent(name, payload);
// - in a browser, the loopback server of the page's address: POST /ipc/<name> and Server-Sent
//   Events from /events, with the token of the start this page took (loopback_link.js); neither
//   the address's key nor the page's credential ever goes with a call. A page its program does not
//   take (no key, another start's key, another page took the start, the program follows another
//   page, another name than 127.0.0.1) says why (onAddressTrouble) instead of showing screens it
//   cannot fill.
// Either way a call resolves with the command's JSON answer or rejects with its failure text.
import { COMMAND_KEYS } from 'virtual:command-table';
import { CALL_FAILURES, answerValue, postToProgram, uploadToProgram } from './loopback_calls.js';
import { HELLO_AGAIN_MS, createLoopbackLink } from './loopback_link.js';
import { indexedDbKeyStore } from './key_store.js';
import { createCredentials } from './page_credential.js';
import { pageSeal } from './page_seal_service.js';
import { reloadPage } from './page_reload.js';

// Calls the shell serves itself (window theme, opening a link, update, restart).
const PLUGIN_NAME = /^plugin:[a-z_]+:[a-z_]+$/;

const handlers = new Map(); // event name -> Set of handlers
const streamBreaks = new Set(); // told when the event stream broke
const troubleHeard = new Set(); // told why the address cannot call the program
const followHeard = new Set(); // told whether the program follows this page to its next start
const endsHeard = new Set(); // told when the start a page the program does not follow took is over
let addressTrouble = null; // see onAddressTrouble; null: it can
let follows = true;

function troubleFound(why) {
  if (why === addressTrouble) return;
  const had = addressTrouble;
  addressTrouble = why;
  // A page whose calls all failed and that can call its program now loads again, to show what the
  // program holds.
  if (had && !why) reloadPage();
  for (const told of troubleHeard) told(why);
}

function deliver(name, payload) {
  for (const handler of handlers.get(name) ?? []) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[BRIDGE] el manejador de ${name} falló:`, error);
    }
  }
}

function windowTransport(channel) {
  const pending = new Map();
  let nextId = 1;
  window.__corvetailReply = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(typeof value === 'string' ? value : JSON.stringify(value));
  };
  window.__corvetailEvent = deliver;
  return {
    call(name, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        channel.postMessage(JSON.stringify({ id, name, args }));
      });
    },
    watch() {},
  };
}

const keyInAddress = () => new URLSearchParams(location.hash.slice(1)).get('key') ?? '';

function sessionStorageOrNull() {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function followedNow(value) {
  if (value === follows) return;
  follows = value;
  for (const told of followHeard) told(value);
}

// The page at another name of this machine than the one the program prints (localhost): the
// program takes calls only from its own origin, so every call would be refused. The page asks
// nothing there.
function strayTransport() {
  troubleFound('host');
  const unreachable = () => Promise.reject(CALL_FAILURES.unreachable);
  return { call: unreachable, upload: unreachable, watch() {} };
}

function browserTransport() {
  const key = keyInAddress();
  if (location.hostname !== '127.0.0.1') {
    window.addEventListener('hashchange', () => keyInAddress() !== key && reloadPage());
    return strayTransport();
  }
  const post = (url, init) => fetch(url, init);
  const link = createLoopbackLink({
    key,
    port: location.port,
    async hello(nonce) {
      const response = await fetch(`/hello?nonce=${nonce}`, { cache: 'no-store', credentials: 'omit' });
      if (!response.ok) throw new Error(`hello ${response.status}`);
      return response.json();
    },
    async claim(body) {
      const response = await fetch('/claim', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        cache: 'no-store',
        credentials: 'omit',
      });
      return { status: response.status, answer: response.ok ? await response.json() : null };
    },
    // The browser would open a broken stream again by itself, with the same token: the link
    // opens the next one itself, once a start has taken the page.
    openStream(url, { event, broke }) {
      const source = new EventSource(url);
      source.addEventListener('error', broke);
      return {
        listen: (name) => source.addEventListener(name, (message) => event(name, message.data)),
        close: () => source.close(),
      };
    },
    credentials: createCredentials({
      keys: indexedDbKeyStore(window.indexedDB, 'page-credential'),
      session: sessionStorageOrNull(),
      subtle: crypto.subtle,
      random: (n) => crypto.getRandomValues(new Uint8Array(n)),
      locks: navigator.locks ?? null,
    }),
    subtle: crypto.subtle,
    random: (n) => crypto.getRandomValues(new Uint8Array(n)),
    clock: globalThis,
    deliver,
    broken: () => streamBreaks.forEach((told) => told()),
    // The key opens nothing once the start is taken: it leaves the address, so that neither a
    // bookmark nor the browser's history keeps it.
    took: () => history.replaceState(history.state, '', location.pathname + location.search),
    secretLearned: (secret) => pageSeal.learn(secret),
    followed: followedNow,
    ended: () => endsHeard.forEach((told) => told()),
    trouble: troubleFound,
  });
  // Another address of the program opened in this tab changes only the fragment, which loads
  // nothing: the page loads again to take its key.
  window.addEventListener('hashchange', () => keyInAddress() !== key && reloadPage());
  const keyed = async () => {
    const token = await link.token();
    if (token === null) throw CALL_FAILURES.unreachable;
    return token;
  };
  return {
    async call(name, args) {
      return answerValue(await postToProgram(post, `/ipc/${name}`, { token: await keyed(), contentType: 'application/json', body: JSON.stringify(args) }));
    },
    // The file streams to the program, which keeps it in its upload folder and answers its path.
    async upload(file) {
      const text = await uploadToProgram(post, `/upload/${encodeURIComponent(file.name)}`, { token: await keyed(), file });
      return answerValue(text)?.path;
    },
    watch: (name) => link.watch(name),
  };
}

const channel = window.webkit?.messageHandlers?.corvetail;
const transport = channel ? windowTransport(channel) : browserTransport();

/** True in the program's own window, false in a browser (no file dialogs there). */
export const inProgramWindow = Boolean(channel);

/** Calls a command by name with one object of camelCase arguments. */
export function invoke(name, args = {}) {
  if (!Object.hasOwn(COMMAND_KEYS, name) && !PLUGIN_NAME.test(name)) {
    return Promise.reject(`Command ${name} not found`);
  }
  return transport.call(name, args);
}

/** In a browser: hands a picked file to the program and resolves with the path it may send. */
export function uploadFile(file) {
  if (!transport.upload) return Promise.reject('Las subidas solo existen en el navegador');
  return transport.upload(file);
}

/**
 * `told(why)` hears now, and at each change, why the page cannot call its program: 'missing' (its
 * address has no key, and the program knows no credential of this browser), 'wrong' (its program
 * proves another key), 'taken' (another page took this start first), 'left' (what answers on the
 * port does not know this page), 'host' (it is not at 127.0.0.1), or null when it can (and always
 * in the program's window).
 */
export function onAddressTrouble(told) {
  troubleHeard.add(told);
  told(addressTrouble);
}

/**
 * `told(follows)` hears now, and at each change, whether the program follows this page to its next
 * start: false once a contested claim made it follow nobody, or on a stand-in port (always true in
 * the program's window, which goes with the program).
 */
export function onFollowed(told) {
  followHeard.add(told);
  told(follows);
}

/**
 * `told()` hears when the start this page took is over while the program does not follow this
 * page to the next one: what waits here for it will never go from this page.
 */
export function onStartEnded(told) {
  endsHeard.add(told);
}

/** `told()` hears each time the event stream breaks (in a browser; the window has none). */
export function onStreamBroken(told) {
  streamBreaks.add(told);
}

/** Subscribes to an event; resolves with the action that unsubscribes. */
export async function listen(name, handler) {
  if (!handlers.has(name)) handlers.set(name, new Set());
  handlers.get(name).add(handler);
  transport.watch(name);
  return () => handlers.get(name)?.delete(handler);
}
