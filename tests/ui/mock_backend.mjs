#!/usr/bin/env node
// A stand-in for the node in browser mode, speaking the same loopback protocol and the same rule of
// who may call (app/shell/browser/page_trust.hpp, page_proofs.hpp), with Node's own HMAC:
// - it writes the keyed address "http://127.0.0.1:<port>/#key=<key>" into a forwarding page, 0600
//   in a 0700 folder of its own, prints "Interfaz: file://…/page-<port>.html" naming it, and
//   removes both as it ends;
// - GET /hello proves the key and, once a page took the start, that page's credential;
// - POST /claim with the key and a credential takes the start for that credential (the first one,
//   or the same one again), with a proof of the credential the start took, or is refused (409)
//   for any other credential once taken, which contests the start: "page-unfollowed" then goes to
//   the holder's streams, and later claims answer that this start follows nobody; a granted claim
//   gives the port's page secret of an account of its own;
// - calls, uploads and the event stream open only with the token of the credential that took the
//   start; the stream's first heartbeat proves that credential for the stream's nonce, then
//   "program-alive" every 5 s, for one start.
// It answers the commands of the first start (identity, onboarding, the frame's first figures) and
// keeps the composers' drafts; every other listed name answers as a command without a body yet.
// Uploads are read whole and answered with a made-up staged path.
// A test raises an event as the program would with POST /emit/<name> (the key of the forwarding
// file in X-Corvetail-Key, the payload's JSON as the body): the stand-in's own hook, which the
// program has not; the answer is how many of the start's streams it reached.
//   node mock_backend.mjs --dist <built interface>
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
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

// The start's proofs (page_proofs.hpp), each keyed with the launch key or a credential's bytes.
const start = randomBytes(32).toString('hex');
const port = () => server.address().port;
const mac = (keyHex, text) => createHmac('sha256', Buffer.from(keyHex, 'hex')).update(text).digest('hex');
const line = (label, nonce) => (nonce ? `${label}\n${port()}\n${nonce}\n${start}` : `${label}\n${port()}\n${start}`);
const accountSecret = randomBytes(32);
const portSecret = () => createHmac('sha256', accountSecret).update(`corvetail page\n${port()}`).digest('hex');
const HEX64 = /^[0-9a-f]{64}$/;
const CREDENTIAL = /^[0-9a-fA-F]{64}$/;
const same = (expected, offered) => typeof offered === 'string' && offered.length === expected.length && timingSafeEqual(Buffer.from(expected), Buffer.from(offered));

// Who took this start: the credential's hex, and the token its calls show; and whether another
// page's claim contested it.
let holder = null;
let holderToken = null;
let contested = false;
const allowed = (token) => holder !== null && same(holderToken, token ?? '');

// The start's streams, each opened with the holder's token, and the heartbeat each gets.
const streams = new Set();
const beat = (stream) => stream.write(`event: program-alive\ndata: ${JSON.stringify({ start })}\n\n`);
const emit = (name, body) => streams.forEach((stream) => stream.write(`event: ${name}\ndata: ${body.replace(/\n/g, ' ')}\n\n`));
setInterval(() => streams.forEach(beat), 5000).unref();

function readBody(request, then) {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => then(body));
}

function emitEvent(request, response, name) {
  readBody(request, (body) => {
    if (!/^[a-z-]+$/.test(name)) return send(response, 400, 'text/plain; charset=utf-8', 'no such event name');
    try {
      JSON.parse(body);
    } catch {
      return send(response, 400, 'text/plain; charset=utf-8', 'the payload is no JSON');
    }
    emit(name, body);
    return send(response, 200, 'application/json', String(streams.size));
  });
}

// The claim, by the one rule: the key takes the untaken start for the credential it hands over, or
// again for the same one; the credential's proof claims the start it took; any other page's claim
// once taken is refused and contests the start, which then follows nobody.
function claimStart(request, response) {
  readBody(request, (text) => {
    const refuse = (status, why) => send(response, status, 'text/plain; charset=utf-8', why);
    let asked;
    try {
      asked = JSON.parse(text);
    } catch {
      return refuse(400, 'La petición no es JSON válido');
    }
    if (!HEX64.test(asked?.nonce ?? '')) return refuse(400, 'Nonce mal escrito');
    let claimed;
    if (typeof asked.key === 'string' && asked.key !== '') {
      if (!CREDENTIAL.test(asked.credential ?? '')) return refuse(400, 'Credencial mal escrita');
      if (!same(mac(key, line('corvetail claim')), asked.key)) return refuse(403, 'Acceso denegado');
      claimed = asked.credential.toLowerCase();
    } else if (typeof asked.page === 'string' && asked.page !== '') {
      if (holder === null || !same(mac(holder, line('corvetail page claim')), asked.page)) return refuse(403, 'Acceso denegado');
      claimed = holder;
    } else {
      return refuse(400, 'Falta la clave o la credencial');
    }
    if (holder !== null && claimed !== holder) {
      if (!contested) {
        contested = true;
        emit('page-unfollowed', '{}');
      }
      return refuse(409, 'Otra página tomó ya este arranque del programa');
    }
    if (holder === null) {
      holder = claimed;
      holderToken = mac(holder, line('corvetail calls'));
    }
    const secret = portSecret();
    const follows = !contested;
    const proof = mac(holder, `${line('corvetail claimed', asked.nonce)}\n${secret}\n${follows ? 1 : 0}`);
    response.setHeader('Cache-Control', 'no-store');
    return send(response, 200, 'application/json', JSON.stringify({ secret, follows, proof }));
  });
}

function openEvents(request, response, url) {
  if (!allowed(url.searchParams.get('token'))) return send(response, 403, 'text/plain', 'Acceso denegado');
  const nonce = url.searchParams.get('nonce') ?? '';
  if (!HEX64.test(nonce)) return send(response, 400, 'text/plain', 'Nonce mal escrito');
  response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
  response.write(': connected\n\n');
  response.write(`event: program-alive\ndata: ${JSON.stringify({ start, proof: mac(holder, line('corvetail stream', nonce)) })}\n\n`);
  streams.add(response);
  request.on('close', () => streams.delete(response));
  return undefined;
}

const server = createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const origin = request.headers.origin;
  const foreign = origin !== undefined && origin !== `http://127.0.0.1:${port()}`;
  const token = request.headers['x-corvetail-token'];
  const denied = () => send(response, 403, 'text/plain', 'Acceso denegado');
  if (request.method === 'POST' && url.pathname.startsWith('/ipc/')) {
    if (foreign || !allowed(token)) return denied();
    return serveCommand(request, response, decodeURIComponent(url.pathname.slice(5)));
  }
  if (request.method === 'POST' && url.pathname.startsWith('/upload/')) {
    if (foreign || !allowed(token)) return denied();
    const name = decodeURIComponent(url.pathname.slice(8));
    return readBody(request, () => send(response, 200, 'application/json', JSON.stringify({ path: join(folder, 'staging', name) })));
  }
  if (request.method === 'GET' && url.pathname === '/hello') {
    if (foreign) return denied();
    const nonce = url.searchParams.get('nonce') ?? '';
    if (!HEX64.test(nonce)) return send(response, 400, 'text/plain', 'Nonce mal escrito');
    const pages = holder === null ? [] : [mac(holder, line('corvetail page hello', nonce))];
    response.setHeader('Cache-Control', 'no-store');
    return send(response, 200, 'application/json', JSON.stringify({ start, key: mac(key, line('corvetail hello', nonce)), pages }));
  }
  if (request.method === 'GET' && url.pathname === '/events') {
    if (foreign) return denied();
    return openEvents(request, response, url);
  }
  if (request.method === 'POST' && url.pathname === '/claim') {
    if (foreign) return denied();
    return claimStart(request, response);
  }
  if (request.method === 'POST' && url.pathname.startsWith('/emit/')) {
    if (request.headers['x-corvetail-key'] !== key) return denied();
    return emitEvent(request, response, decodeURIComponent(url.pathname.slice(6)));
  }
  if (request.method === 'GET') return serveAsset(request, response);
  return send(response, 405, 'text/plain', 'method not allowed');
});

// The forwarding page, readable by this user alone, as the program writes it (page_file.hpp).
const folder = mkdtempSync(join(tmpdir(), 'corvetail-stand-in-'));
process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));

server.listen(0, '127.0.0.1', () => {
  const address = `http://127.0.0.1:${port()}/#key=${key}`;
  const file = join(folder, `page-${port()}.html`);
  writeFileSync(
    file,
    `<!doctype html>\n<html lang="es">\n<head>\n<meta charset="utf-8">\n<meta http-equiv="refresh" content="0;url=${address}">\n<title>Corvetail</title>\n</head>\n<body><p><a href="${address}">Abrir Corvetail</a></p></body>\n</html>\n`,
    { mode: 0o600 },
  );
  console.log(`Interfaz: ${pathToFileURL(file).href}`);
});
