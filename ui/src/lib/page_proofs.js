// What the page asks its program to show before it hands it anything, in the program's own terms
// (app/shell/browser/page_proofs.hpp): HMAC-SHA256 over ASCII lines joined by '\n', keyed with the
// 32 bytes of the launch key's hex digits, with the ticket of the start the page took, or with the
// handover secret that start answered for the next one. Whoever listens on the page's port without
// the key can make none of them, whoever holds only the key (someone who saw the printed address)
// none but the key's, and the page sends neither anything they could use: no key, no ticket, only
// proofs and a token that open nothing once that start has ended. `subtle` is WebCrypto's (the
// page's crypto.subtle, Node's webcrypto.subtle in tests).

const HEX64 = /^[0-9a-f]{64}$/;

/** The bytes of an even run of hex digits (either case); null for any other text. */
export function bytesOf(hex) {
  if (typeof hex !== 'string' || hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) return null;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

export function hexOf(bytes) {
  return [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** Whether `text` is 64 lower-case hex digits, as a start's id, a nonce and every proof are. */
export const isHex64 = (text) => typeof text === 'string' && HEX64.test(text);

/** 64 fresh hex digits from `random(n)` (n random bytes). */
export const newNonce = (random) => hexOf(random(32));

const line = (label, port, nonce, start) => `${label}\n${port}\n${nonce}\n${start}`;

/** The texts each value is made over. */
export const proofTexts = {
  hello: (port, nonce, start) => line('corvetail hello', port, nonce, start),
  calls: (port, start) => `corvetail calls\n${port}\n${start}`,
  stream: (port, nonce, start) => line('corvetail stream', port, nonce, start),
  ticket: (port, nonce, start) => line('corvetail ticket', port, nonce, start),
  streamTicket: (port, nonce, start) => line('corvetail stream ticket', port, nonce, start),
  claim: (port, start) => `corvetail claim\n${port}\n${start}`,
  account: (port, nonce, start) => line('corvetail account', port, nonce, start),
  keyPad: (port, nonce, start) => line('corvetail key', port, nonce, start),
  ticketPad: (port, nonce, start) => line('corvetail ticket pad', port, nonce, start),
  claimed: (port, nonce, start, { secret, handover, ticket }) => `${line('corvetail claimed', port, nonce, start)}\n${secret}\n${handover}\n${ticket}`,
};

const importKey = (subtle, keyBytes, use) => subtle.importKey('raw', keyBytes, { name: 'HMAC', hash: 'SHA-256' }, false, [use]);
const encoded = (text) => new TextEncoder().encode(text);

/** HMAC-SHA256 of `text` keyed with `keyBytes`. */
export async function hmac(subtle, keyBytes, text) {
  return new Uint8Array(await subtle.sign('HMAC', await importKey(subtle, keyBytes, 'sign'), encoded(text)));
}

/** Whether `proofHex` is the HMAC-SHA256 of `text` keyed with `keyBytes`; false for anything malformed. */
export async function proofHolds(subtle, keyBytes, text, proofHex) {
  if (!keyBytes || !isHex64(proofHex)) return false;
  return subtle.verify('HMAC', await importKey(subtle, keyBytes, 'verify'), bytesOf(proofHex), encoded(text));
}

/** The 32 bytes (a launch key, a ticket) a start handed over under the handover secret, in hex; null when `wrappedHex` is no such value. */
export async function unwrapped(subtle, secret, text, wrappedHex) {
  if (!isHex64(wrappedHex)) return null;
  const pad = await hmac(subtle, secret, text);
  return hexOf(bytesOf(wrappedHex).map((byte, i) => byte ^ pad[i]));
}
