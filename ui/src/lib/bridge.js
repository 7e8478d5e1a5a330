// The page's only road to the program. One module, two transports:
// - in the program's window, the WebKit message handler "corvetail": a call is posted as
//   {id, name, args}; the shell answers through window.__corvetailReply(id, ok, value) and pushes
//   events through window.__corvetailEvent(name, payload);
// - in a browser, the loopback server the program printed: POST /ipc/<name> and Server-Sent
//   Events from /events, with the token of a start that proved it holds the key of the address's
//   fragment (loopback_link.js); the key itself never leaves the page. A page whose address
//   cannot call its program (no key, another start's key, another name than 127.0.0.1) says why
//   (onAddressTrouble) instead of showing screens it cannot fill.
// Either way a call resolves with the command's JSON answer or rejects with its failure text.
import { COMMAND_KEYS } from 'virtual:command-table';
import { CALL_FAILURES, answerValue, postToProgram } from './loopback_calls.js';
import { HELLO_AGAIN_MS, createLoopbackLink } from './loopback_link.js';
import { pageSeal } from './page_seal_service.js';
import { createTickets } from './page_tickets.js';
import { reloadPage } from './page_reload.js';

// Calls the shell serves itself (window theme, opening a link, update, restart).
const PLUGIN_NAME = /^plugin:[a-z_]+:[a-z_]+$/;

const handlers = new Map(); // event name -> Set of handlers
const streamBreaks = new Set(); // told when the event stream broke
const troubleHeard = new Set(); // told why the address cannot call the program
let addressTrouble = null; // 'missing', 'wrong' or 'host' (see onAddressTrouble); null: it can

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

function localStorageOrNull() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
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
    // The browser would open a broken stream again by itself, with the same token: the link
    // opens the next one itself, once a start has proved the key.
    openStream(url, { event, broke }) {
      const source = new EventSource(url);
      source.addEventListener('error', broke);
      return {
        listen: (name) => source.addEventListener(name, (message) => event(name, message.data)),
        close: () => source.close(),
      };
    },
    async claim(token, body) {
      const response = await fetch('/claim', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvetail-Key': token },
        body: JSON.stringify(body),
        cache: 'no-store',
      });
      return response.ok ? response.json() : null;
    },
    tickets: createTickets({ storage: localStorageOrNull(), subtle: crypto.subtle }),
    subtle: crypto.subtle,
    random: (n) => crypto.getRandomValues(new Uint8Array(n)),
    clock: globalThis,
    deliver,
    broken: () => streamBreaks.forEach((told) => told()),
    secretLearned: (secret) => pageSeal.learn(secret),
    keyRefused: troubleFound,
    // A later start of this account, with a key of its own: the page takes its address.
    meetKey(next) {
      history.replaceState(null, '', `#key=${next}`);
      reloadPage();
    },
  });
  // The program started again by the person serves the page where it did, with a key of its own:
  // its new address opened in this tab only changes the fragment, which loads nothing, so the
  // page loads again to take the new key, once it has asked that start for the ticket the load
  // would otherwise go without (at most a round of asking).
  window.addEventListener('hashchange', async () => {
    const next = keyInAddress();
    if (next === key) return;
    await Promise.race([link.keepTicketOf(next), new Promise((resolve) => setTimeout(resolve, HELLO_AGAIN_MS))]);
    reloadPage();
  });
  const keyed = async () => {
    const token = await link.credential();
    if (token === null) throw CALL_FAILURES.unreachable;
    return token;
  };
  return {
    async call(name, args) {
      return answerValue(await postToProgram(post, `/ipc/${name}`, { key: await keyed(), contentType: 'application/json', body: JSON.stringify(args) }));
    },
    // The file streams to the program, which keeps it in its upload folder and answers its path.
    async upload(file) {
      const text = await postToProgram(post, `/upload/${encodeURIComponent(file.name)}`, { key: await keyed(), contentType: 'application/octet-stream', body: file });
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
 * `told(why)` hears now, and at each change, why the page's address cannot call its program:
 * 'missing' (it has no key), 'wrong' (its program proves another key), 'host' (it is not at
 * 127.0.0.1), or null when it can (and always in the program's window).
 */
export function onAddressTrouble(told) {
  troubleHeard.add(told);
  told(addressTrouble);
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
