// A small NIP-01 relay for the tests: events in memory, filters with tag queries ("#d"),
// replaceable kinds (0, 3, 10000-19999) and addressable kinds (30000-39999) kept newest per
// author (and identifier), ephemeral kinds (20000-29999) passed on and never stored. It refuses
// every event that nostr-tools' verifyEvent refuses, so a node's own events are checked by an
// implementation that is not the node's.
//
//   node relay.mjs [--host 127.0.0.1] [--port 0]     # prints "listening <port>" once ready
//   node relay.mjs --lying ...                        # keeps and passes on forged events too:
//                                                     # a relay that lies, for the node's checks
//   node relay.mjs --endless ...                      # answers every connection with one text
//                                                     # message that never ends (below)
// SIGTERM or SIGINT stops it.
import { WebSocketServer } from 'ws';
import { verifyEvent } from 'nostr-tools/pure';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const isReplaceable = (kind) => kind === 0 || kind === 3 || (kind >= 10000 && kind < 20000);
const isEphemeral = (kind) => kind >= 20000 && kind < 30000;
const isAddressable = (kind) => kind >= 30000 && kind < 40000;
const identifierOf = (event) => (event.tags.find((tag) => tag[0] === 'd') ?? [])[1] ?? '';

// The slot an event competes for: newer events of the same slot replace older ones.
function slotOf(event) {
  if (isReplaceable(event.kind)) return `${event.pubkey}:${event.kind}`;
  if (isAddressable(event.kind)) return `${event.pubkey}:${event.kind}:${identifierOf(event)}`;
  return null;
}

// NIP-01: the newer wins; at equal times the lower id stays.
const newer = (a, b) => a.created_at > b.created_at || (a.created_at === b.created_at && a.id < b.id);

function matches(filter, event) {
  if (filter.ids && !filter.ids.includes(event.id)) return false;
  if (filter.authors && !filter.authors.includes(event.pubkey)) return false;
  if (filter.kinds && !filter.kinds.includes(event.kind)) return false;
  if (filter.since !== undefined && event.created_at < filter.since) return false;
  if (filter.until !== undefined && event.created_at > filter.until) return false;
  for (const [key, values] of Object.entries(filter)) {
    if (!key.startsWith('#') || key.length !== 2) continue;
    const tagged = event.tags.some((tag) => tag[0] === key[1] && values.includes(tag[1]));
    if (!tagged) return false;
  }
  return true;
}

const lying = process.argv.includes('--lying');
const stored = new Map(); // id -> event
const slots = new Map(); // slot -> id
const subscriptions = new Set(); // { socket, id, filters }

function store(event) {
  if (stored.has(event.id)) return 'duplicate: already have this event';
  const slot = slotOf(event);
  if (slot !== null) {
    const holder = stored.get(slots.get(slot));
    if (holder && !newer(event, holder)) return 'duplicate: have a newer event';
    if (holder) stored.delete(holder.id);
    slots.set(slot, event.id);
  }
  stored.set(event.id, event);
  return '';
}

function stored_matching(filters) {
  const found = new Map();
  for (const filter of filters) {
    const hits = [...stored.values()]
      .filter((event) => matches(filter, event))
      .sort((a, b) => b.created_at - a.created_at || (a.id < b.id ? -1 : 1));
    const limited = filter.limit !== undefined ? hits.slice(0, filter.limit) : hits;
    for (const event of limited) found.set(event.id, event);
  }
  return [...found.values()].sort((a, b) => b.created_at - a.created_at || (a.id < b.id ? -1 : 1));
}

function send(socket, message) {
  if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(message));
}

function onEvent(socket, event) {
  const id = event && typeof event.id === 'string' ? event.id : '';
  if (!event || typeof event !== 'object' || (!lying && !verifyEvent(event))) {
    return send(socket, ['OK', id, false, 'invalid: bad id or signature']);
  }
  const note = isEphemeral(event.kind) ? '' : store(event);
  if (note === '') {
    for (const subscription of subscriptions) {
      if (subscription.filters.some((filter) => matches(filter, event))) {
        send(subscription.socket, ['EVENT', subscription.id, event]);
      }
    }
  }
  send(socket, ['OK', event.id, true, note]);
}

function onMessage(socket, text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return send(socket, ['NOTICE', 'invalid: not JSON']);
  }
  if (!Array.isArray(message)) return send(socket, ['NOTICE', 'invalid: not an array']);
  const [verb, ...rest] = message;
  if (verb === 'EVENT') return onEvent(socket, rest[0]);
  if (verb === 'REQ') {
    const [id, ...filters] = rest;
    for (const subscription of subscriptions) {
      if (subscription.socket === socket && subscription.id === id) subscriptions.delete(subscription);
    }
    for (const event of stored_matching(filters)) send(socket, ['EVENT', id, event]);
    send(socket, ['EOSE', id]);
    subscriptions.add({ socket, id, filters });
    return;
  }
  if (verb === 'CLOSE') {
    for (const subscription of subscriptions) {
      if (subscription.socket === socket && subscription.id === rest[0]) subscriptions.delete(subscription);
    }
    return;
  }
  send(socket, ['NOTICE', `invalid: unknown message ${verb}`]);
}

// The endless relay: fragments of 16 KiB, none of them the last, one every 10 ms, up to 8 MiB
// (a bound for the machine the test runs on; past it the message is held open, unsent). When
// the client closes the connection it prints "closed after <bytes> bytes".
const endless = process.argv.includes('--endless');
const kFragment = Buffer.alloc(16 * 1024, 'a');
const kEndlessBound = 8 * 1024 * 1024;

function sendEndless(socket) {
  let sent = 0;
  socket.send('["EVENT","x",{"content":"', { fin: false });
  const timer = setInterval(() => {
    if (socket.readyState !== socket.OPEN || sent >= kEndlessBound) return;
    socket.send(kFragment, { fin: false, binary: false });
    sent += kFragment.length;
  }, 10);
  socket.on('close', () => {
    clearInterval(timer);
    console.log(`closed after ${sent} bytes`);
  });
}

const server = new WebSocketServer({ host: option('--host', '127.0.0.1'), port: Number(option('--port', '0')) });
server.on('listening', () => console.log(`listening ${server.address().port}`));
server.on('connection', (socket) => {
  if (endless) return sendEndless(socket);
  socket.on('message', (data) => onMessage(socket, data.toString('utf8')));
  socket.on('close', () => {
    for (const subscription of subscriptions) {
      if (subscription.socket === socket) subscriptions.delete(subscription);
    }
  });
});
const stop = () => {
  for (const socket of server.clients) socket.terminate();
  server.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
