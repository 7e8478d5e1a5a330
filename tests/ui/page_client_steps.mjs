// A plain HTTP client of a program's page port, as curl would be, speaking the page's protocol
// (app/shell/browser/page_trust.hpp) with Node's own HMAC: it asks /hello, claims the start with a
// key (the forwarding file's) and a credential of its own, or with a credential it holds, and
// calls, uploads and opens the event stream with the token of the start it took.
import { createHmac, randomBytes } from 'node:crypto';

export const hex = (bytes) => Buffer.from(bytes).toString('hex');
export const mac = (keyHex, text) => createHmac('sha256', Buffer.from(keyHex, 'hex')).update(text).digest('hex');
export const newHex = () => hex(randomBytes(32));
const line = (label, port, nonce, start) => [label, port, nonce, start].join('\n');

/** The texts each proof is made over, as the page makes them (ui/src/lib/page_proofs.js). */
export const texts = {
  keyHello: (port, nonce, start) => line('corvetail hello', port, nonce, start),
  keyClaim: (port, start) => `corvetail claim\n${port}\n${start}`,
  pageHello: (port, nonce, start) => line('corvetail page hello', port, nonce, start),
  pageClaim: (port, start) => `corvetail page claim\n${port}\n${start}`,
  claimed: (port, nonce, start, secret, follows) => `${line('corvetail claimed', port, nonce, start)}\n${secret}\n${follows ? 1 : 0}`,
  calls: (port, start) => `corvetail calls\n${port}\n${start}`,
  stream: (port, nonce, start) => line('corvetail stream', port, nonce, start),
};

/** The port and key of a keyed address "http://127.0.0.1:<port>/#key=<key>". */
export function partsOf(address) {
  const url = new URL(address);
  return { port: url.port, key: new URLSearchParams(url.hash.slice(1)).get('key') };
}

/**
 * A client of `port` (at `origin`). `claimWithKey(key)` and `claimWithCredential()` answer {status,
 * text} and, granted, keep the start's token; `call`, `upload` and `firstBeat` use it (or `token`
 * given).
 */
export function pageClient(port) {
  const base = `http://127.0.0.1:${port}`;
  const client = {
    origin: base,
    credential: newHex(),
    start: null,
    token: null,
    async hello(nonce = newHex()) {
      const answer = await (await fetch(`${base}/hello?nonce=${nonce}`, { cache: 'no-store' })).json();
      client.start = answer.start;
      return { nonce, ...answer };
    },
    async claim(body) {
      const response = await fetch(`${base}/claim`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      return { status: response.status, text: await response.text() };
    },
    async claimWithKey(key, credential = client.credential) {
      const { start } = await client.hello();
      const claimed = await client.claim({ nonce: newHex(), key: mac(key, texts.keyClaim(port, start)), credential });
      if (claimed.status === 200) client.token = mac(credential, texts.calls(port, start));
      return claimed;
    },
    async claimWithCredential(credential = client.credential) {
      const { start } = await client.hello();
      const claimed = await client.claim({ nonce: newHex(), page: mac(credential, texts.pageClaim(port, start)) });
      if (claimed.status === 200) client.token = mac(credential, texts.calls(port, start));
      return claimed;
    },
    async call(name, args = {}, token = client.token) {
      const response = await fetch(`${base}/ipc/${name}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvetail-Token': token ?? '' },
        body: JSON.stringify(args),
      });
      return { status: response.status, text: await response.text() };
    },
    async upload(name, bytes, token = client.token) {
      const response = await fetch(`${base}/upload/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream', 'X-Corvetail-Token': token ?? '' },
        body: bytes,
      });
      return { status: response.status, text: await response.text() };
    },
    // The stream's first heartbeat (its text), or its refusal's status.
    async firstBeat(token = client.token, nonce = newHex()) {
      const response = await fetch(`${base}/events?token=${token ?? ''}&nonce=${nonce}`, { signal: AbortSignal.timeout(20000) });
      if (!response.ok) return { status: response.status, beat: '' };
      const reader = response.body.getReader();
      let text = '';
      while (!/event: program-alive\ndata: [^\n]*\n\n/.test(text)) {
        const { value, done } = await reader.read();
        if (done) break;
        text += Buffer.from(value).toString('utf8');
      }
      await reader.cancel();
      return { status: response.status, beat: /event: program-alive\ndata: ([^\n]*)\n/.exec(text)?.[1] ?? '' };
    },
  };
  return client;
}
