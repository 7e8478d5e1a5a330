// What the page and its program show each other, in the program's own terms
// (app/shell/browser/page_proofs.hpp): HMAC-SHA256 over ASCII lines joined by '\n', keyed with
// the launch key of the page's address or with the page's credential (page_credential.js).
// Whoever listens on the page's port without them can make none of these, and the page sends none
// that opens anything once its start has ended. `subtle` is WebCrypto's (the page's
// crypto.subtle, Node's webcrypto.subtle in tests); a key is its 32 bytes or a CryptoKey for HMAC.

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
  keyHello: (port, nonce, start) => line('corvetail hello', port, nonce, start),
  keyClaim: (port, start) => `corvetail claim\n${port}\n${start}`,
  pageHello: (port, nonce, start) => line('corvetail page hello', port, nonce, start),
  pageClaim: (port, start) => `corvetail page claim\n${port}\n${start}`,
  claimed: (port, nonce, start, secret, follows) => `${line('corvetail claimed', port, nonce, start)}\n${secret}\n${follows ? 1 : 0}`,
  calls: (port, start) => `corvetail calls\n${port}\n${start}`,
  stream: (port, nonce, start) => line('corvetail stream', port, nonce, start),
};

const isCryptoKey = (key) => typeof key === 'object' && key !== null && !(key instanceof Uint8Array) && 'algorithm' in key;
const usable = (subtle, key, use) => (isCryptoKey(key) ? key : subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, [use]));
const encoded = (text) => new TextEncoder().encode(text);

/** HMAC-SHA256 of `text` keyed with `key`. */
export async function hmac(subtle, key, text) {
  return new Uint8Array(await subtle.sign('HMAC', await usable(subtle, key, 'sign'), encoded(text)));
}

/** Whether `proofHex` is the HMAC-SHA256 of `text` keyed with `key`; false for anything malformed. */
export async function proofHolds(subtle, key, text, proofHex) {
  if (!key || !isHex64(proofHex)) return false;
  return subtle.verify('HMAC', await usable(subtle, key, 'verify'), bytesOf(proofHex), encoded(text));
}

/** Whether one of `proofs` (an array, else none) holds for `text` keyed with `key`. */
export async function someProofHolds(subtle, key, text, proofs) {
  for (const proof of Array.isArray(proofs) ? proofs : []) {
    if (await proofHolds(subtle, key, text, proof)) return true;
  }
  return false;
}
