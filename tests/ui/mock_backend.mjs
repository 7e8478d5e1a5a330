#!/usr/bin/env node
// A stand-in for the node in browser mode, speaking the same loopback protocol: the built page
// under its content-security policy, POST /ipc/<name> with the per-launch key, events as
// Server-Sent Events, with the program's heartbeat ("program-alive" every 5 s, for one start), and
// the proofs the page asks for before it sends anything (GET /hello, the stream's first heartbeat,
// the call token in place of the key; app/shell/browser/page_proofs.hpp), made here with Node's
// own HMAC, and the claim of its one start (POST /claim: the first page, or one that shows the
// start's ticket, gets the port's page secret of an account of its own). It
// answers the commands of the first start (identity, onboarding, the frame's first figures) and
// keeps the composers' drafts; every other listed name answers as a command without a body yet.
// A test raises an event as the program would with POST /emit/<name> (the key in
// X-Corvetail-Key, the payload's JSON as the body); the answer is how many pages it reached.
//   node mock_backend.mjs --dist <built interface>
// Prints "Interfaz: http://127.0.0.1:<port>/#key=<key>" once listening.
import { createHmac, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readCommandNames } from '../../ui/build-tools/command_table_plugin.js';
import { contentSecurityPolicy } from '../../ui/build-tools/content_policy.js';

const root = fileURLToPath(new URL('../../', import.meta.url));
const dist = process.argv[process.argv.indexOf('--dist') + 1];
if (!process.argv.includes('--dist') || !dist) {
  console.error('usage: mock_backend.mjs --dist <built interface>');
  process.exit(2);
}
const commands = readCommandNames(join(root, 'app/commands/command_names.txt'));
const key = randomBytes(32).toString('hex');
const policy = contentSecurityPolicy(readFileSync(join(dist, 'index.html'), 'utf8'));
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml' };

const account = {
  phrase: 'abandon ability able about above absent absorb abstract absurd abuse access accident',
  acknowledged: false,
  name: '',
};
// What the composers hold, by conversation, as the program keeps it for the page.
const drafts = new Map();
const node = () => ({ peer_id: '12D3KooWMockPeer', peer_id_short: 'MockPeer', display_name: account.name, connected_peers: 0, groups_count: 0 });

class Failure extends Error {}
const need = (name, args, field) => {
  if (!(field in args)) throw new Failure(`command ${name} missing required key ${field}`);
  return args[field];
};

const handlers = {
  get_identity_status: () => ({ is_new: !account.acknowledged, seed_acknowledged: account.acknowledged }),
  get_seed_phrase: () => account.phrase,
  acknowledge_seed_phrase: () => ((account.acknowledged = true), null),
  set_display_name: (args) => ((account.name = String(need('set_display_name', args, 'name'))), null),
  get_node_info: node,
  get_app_version: () => 'a1b2c3d4e5',
  js_debug_log: (args) => (console.error(`[JS] ${String(need('js_debug_log', args, 'msg')).replace(/\n/g, '\\n')}`), null),
  list_groups: () => [],
  list_saved_invitations: () => [],
  list_group_gone_notices: () => [],
  get_peers: () => [],
  get_network_status: () => ({ nat_status: 'Desconocido', relay_active: false, bootstrap_entries: [], nerve_entries: [] }),
  get_nostr_status: () => ({ connected_relays: 0, peers_discovered: 0 }),
  take_startup_invitation: () => null,
  take_startup_deep_link: () => null,
  firewall_consent_pending: () => false,
  check_latest_version: () => ({ checked: true, current: 'a1b2c3d4e5', latest: 'a1b2c3d4e5', update_available: false }),
  // A fresh account has sent nothing to back up.
  get_backup_queue: () => [],
  get_composer_draft: (args) => drafts.get(String(need('get_composer_draft', args, 'groupId'))) ?? '',
  set_composer_draft: (args) => {
    const id = String(need('set_composer_draft', args, 'groupId'));
    const text = String(need('set_composer_draft', args, 'text'));
    if (text) drafts.set(id, text);
    else drafts.delete(id);
    return true;
  },
  'plugin:window:set_theme': () => null,
};

const send = (response, status, type, body) => {
  response.writeHead(status, { 'Content-Type': type, 'Content-Security-Policy': policy });
  response.end(body);
};

function serveAsset(request, response) {
  const path = request.url === '/' ? '/index.html' : request.url.split('?')[0];
  const file = normalize(join(dist, path));
  if (!file.startsWith(normalize(dist))) return send(response, 404, 'text/plain', 'not found');
  try {
    send(response, 200, TYPES[extname(file)] ?? 'application/octet-stream', readFileSync(file));
  } catch {
    send(response, 404, 'text/plain', 'not found');
  }
}

function serveCommand(request, response, name) {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    const text = (status, message) => send(response, status, 'text/plain; charset=utf-8', message);
    if (!(name in commands) && !name.startsWith('plugin:')) return text(404, `Command ${name} not found`);
    const handler = handlers[name];
    if (!handler) return text(400, `Función no disponible todavía: ${name}`);
    try {
      const answer = handler(body ? JSON.parse(body) : {});
      send(response, 200, 'application/json', JSON.stringify(answer));
    } catch (error) {
      text(400, error instanceof Failure ? error.message : `invalid args: ${error.message}`);
    }
  });
}

// The pages' event streams open now, and the heartbeat each gets, as the program's.
const streams = new Set();
const start = randomBytes(32).toString('hex');
const beat = (stream) => stream.write(`event: program-alive\ndata: ${JSON.stringify({ start })}\n\n`);
const proof = (text) => createHmac('sha256', Buffer.from(key, 'hex')).update(text).digest('hex');
const port = () => server.address().port;
const token = () => proof(`corvetail calls\n${port()}\n${start}`);
const accountSecret = randomBytes(32);
const portSecret = () => createHmac('sha256', accountSecret).update(`corvetail page\n${port()}`).digest('hex');
const ticket = randomBytes(32);
const handover = randomBytes(32).toString('hex');
const ticketMac = (text) => createHmac('sha256', ticket).update(text).digest('hex');
let taken = false;
const keyed = (offered) => offered === key || offered === token();
const NONCE = /^[0-9a-f]{64}$/;
setInterval(() => streams.forEach(beat), 5000).unref();

function emitEvent(request, response, name) {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    if (!/^[a-z-]+$/.test(name)) return send(response, 400, 'text/plain; charset=utf-8', 'no such event name');
    try {
      JSON.parse(body);
    } catch {
      return send(response, 400, 'text/plain; charset=utf-8', 'the payload is no JSON');
    }
    for (const stream of streams) stream.write(`event: ${name}\ndata: ${body.replace(/\n/g, ' ')}\n\n`);
    return send(response, 200, 'application/json', String(streams.size));
  });
}

// The first claim takes the start; after it, only one that shows the ticket it answered.
function claimStart(request, response) {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    let asked;
    try {
      asked = JSON.parse(body);
    } catch {
      return send(response, 400, 'text/plain', 'no JSON');
    }
    if (!NONCE.test(asked?.nonce ?? '')) return send(response, 400, 'text/plain', 'bad nonce');
    const withTicket = asked.ticket !== undefined;
    if (withTicket && asked.ticket !== ticketMac(`corvetail claim\n${port()}\n${start}`)) return send(response, 403, 'text/plain', 'forbidden');
    if (taken && !withTicket) return send(response, 409, 'text/plain', 'taken');
    taken = true;
    const answer = { secret: portSecret(), handover, ticket: ticket.toString('hex') };
    const text = [`corvetail claimed\n${port()}\n${asked.nonce}\n${start}`, answer.secret, answer.handover, answer.ticket].join('\n');
    answer.proof = withTicket ? ticketMac(text) : proof(text);
    return send(response, 200, 'application/json', JSON.stringify(answer));
  });
}

const server = createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const origin = request.headers.origin;
  if (origin !== undefined && origin !== `http://127.0.0.1:${server.address().port}`) return send(response, 403, 'text/plain', 'forbidden');
  if (request.method === 'POST' && url.pathname.startsWith('/ipc/')) {
    if (!keyed(request.headers['x-corvetail-key'])) return send(response, 403, 'text/plain', 'forbidden');
    return serveCommand(request, response, decodeURIComponent(url.pathname.slice(5)));
  }
  if (request.method === 'GET' && url.pathname === '/hello') {
    const nonce = url.searchParams.get('nonce') ?? '';
    if (!NONCE.test(nonce)) return send(response, 400, 'text/plain', 'bad nonce');
    const line = (label) => `${label}\n${port()}\n${nonce}\n${start}`;
    return send(response, 200, 'application/json', JSON.stringify({ start, proof: proof(line('corvetail hello')), ticket_proof: ticketMac(line('corvetail ticket')) }));
  }
  if (request.method === 'GET' && url.pathname === '/events') {
    if (!keyed(url.searchParams.get('key'))) return send(response, 403, 'text/plain', 'forbidden');
    const nonce = url.searchParams.get('nonce');
    response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    response.write(': ping\n\n');
    if (nonce && NONCE.test(nonce)) {
      const line = (label) => `${label}\n${port()}\n${nonce}\n${start}`;
      const first = { start, proof: proof(line('corvetail stream')), ticket_proof: ticketMac(line('corvetail stream ticket')) };
      response.write(`event: program-alive\ndata: ${JSON.stringify(first)}\n\n`);
    } else beat(response);
    streams.add(response);
    request.on('close', () => streams.delete(response));
    return undefined;
  }
  if (request.method === 'POST' && url.pathname === '/claim') {
    if (!keyed(request.headers['x-corvetail-key'])) return send(response, 403, 'text/plain', 'forbidden');
    return claimStart(request, response);
  }
  if (request.method === 'POST' && url.pathname.startsWith('/emit/')) {
    if (!keyed(request.headers['x-corvetail-key'])) return send(response, 403, 'text/plain', 'forbidden');
    return emitEvent(request, response, decodeURIComponent(url.pathname.slice(6)));
  }
  if (request.method === 'GET') return serveAsset(request, response);
  return send(response, 405, 'text/plain', 'method not allowed');
});

server.listen(0, '127.0.0.1', () => {
  console.log(`Interfaz: http://127.0.0.1:${server.address().port}/#key=${key}`);
});
process.on('SIGTERM', () => process.exit(0));
