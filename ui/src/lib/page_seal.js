// What the page keeps in its origin's storage for its program, sealed so that nobody else reads
// it. Anyone who serves a page on the page's port while the program is off (another user of the
// machine) has a page of the same origin, which reads that storage whole; and a page loaded at the
// tab's address reads the launch key in it. So the seal is keyed with what only the program hands
// over, to a page that proved it (loopback_link.js): the port's page secret, held in memory. Until a
// proven start handed it, the page seals nothing and opens nothing.
//
// The key is AES-256-GCM's, the HMAC-SHA256 of "corvetail page storage" keyed with the secret; each
// seal draws a fresh 12-byte nonce and binds the record's name as additional data, so that one
// record cannot pass as another. A sealed text is kept as the JSON {"iv": hex, "sealed": base64}.
// `subtle` is WebCrypto's, `random(n)` n random bytes.
import { bytesOf, hexOf, hmac } from './page_proofs.js';

export const STORAGE_KEY_TEXT = 'corvetail page storage';
const IV_BYTES = 12;

const encoded = (text) => new TextEncoder().encode(text);

function base64Of(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function bytesOfBase64(text) {
  try {
    return Uint8Array.from(atob(text), (char) => char.charCodeAt(0));
  } catch {
    return null;
  }
}

/** The AES-GCM key the page seals under, from the port's page secret (32 bytes). */
export async function storageKey(subtle, secret) {
  const raw = await hmac(subtle, secret, STORAGE_KEY_TEXT);
  return subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

export function createPageSeal({ subtle, random }) {
  let key = null; // the CryptoKey under the secret last handed over
  let secretHex = null;
  let learning = Promise.resolve();
  const told = new Set();

  async function sealBytes(name, bytes) {
    if (!key) throw new Error('sin secreto de la página');
    const iv = random(IV_BYTES);
    const sealed = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: encoded(name) }, key, bytes);
    return { iv, sealed: new Uint8Array(sealed) };
  }

  async function openBytes(name, record) {
    if (!key || !(record?.iv instanceof Uint8Array) || record.iv.length !== IV_BYTES || !(record.sealed instanceof Uint8Array)) return null;
    try {
      return new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: record.iv, additionalData: encoded(name) }, key, record.sealed));
    } catch {
      return null;
    }
  }

  return {
    /**
     * A proven start handed the port's page secret (32 bytes): from now on the page seals under
     * it. The listeners hear each secret other than the one held before, once its key is ready.
     */
    learn(secret) {
      if (!(secret instanceof Uint8Array) || secret.length !== 32 || hexOf(secret) === secretHex) return learning;
      secretHex = hexOf(secret);
      learning = learning.then(async () => {
        key = await storageKey(subtle, secret);
        for (const listener of told) listener();
      });
      return learning;
    },
    /** Whether the page holds a secret to seal under. */
    holds: () => key !== null,
    /** `listener()` hears each new secret; answers the action that stops it. */
    onSecret(listener) {
      told.add(listener);
      return () => told.delete(listener);
    },
    /** `text` sealed under `name`, as the text the storage keeps. Rejects without a secret. */
    async sealText(name, text) {
      const { iv, sealed } = await sealBytes(name, encoded(text));
      return JSON.stringify({ iv: hexOf(iv), sealed: base64Of(sealed) });
    },
    /** The text `kept` seals under `name`; null when it is no seal or does not open under the secret held. */
    async openText(name, kept) {
      let record;
      try {
        record = JSON.parse(kept);
      } catch {
        return null;
      }
      if (typeof record?.iv !== 'string' || typeof record?.sealed !== 'string') return null;
      const bytes = await openBytes(name, { iv: bytesOf(record.iv), sealed: bytesOfBase64(record.sealed) });
      if (bytes === null) return null;
      try {
        return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      } catch {
        return null;
      }
    },
  };
}
