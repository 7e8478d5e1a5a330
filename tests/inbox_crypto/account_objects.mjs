// The outside reference for sealed account-state objects, from the recovery phrase alone:
// the BIP-39 seed (PBKDF2-HMAC-SHA512 of the NFKD phrase, salt "mnemonic", 2048 rounds), its
// first 32 bytes as the identity secret, HKDF-SHA256 with salt "corvetail/pchat/v1" and info
// "acct-key" + 0x00 for the key, and ChaCha20-Poly1305 with the associated data
// "pchat/v1/acct", 0x00, kind, index (4 bytes big-endian). An object's address on the nodes is
// the URL-safe base64 of the first 24 bytes of SHA-256 of its Ed25519 signing key, whose seed is
// HKDF-SHA256 of the same secret with info "acct-sign" + 0x00 + "root", or + "page" and the
// index (4 bytes big-endian). Only node:crypto.
//
//   node account_objects.mjs open <file>
// reads one JSON object a line, {"phrase", "kind", "index", "sealed"} (hex), and answers
// {"plaintext"} (hex) or {"error"} for each. Imported, it lends `openAccountObject` and
// `accountObjectAddress`.
import { createDecipheriv, createHash, createPrivateKey, createPublicKey, hkdfSync, pbkdf2Sync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const SALT = Buffer.from('corvetail/pchat/v1');
// The DER prefix of a PKCS #8 Ed25519 private key, followed by its 32-byte seed (RFC 8410).
const ED25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

function identitySecret(phrase) {
  return pbkdf2Sync(Buffer.from(phrase.normalize('NFKD'), 'utf8'), 'mnemonic', 2048, 64, 'sha512').subarray(0, 32);
}

const subkey = (phrase, label, context) =>
  Buffer.from(hkdfSync('sha256', identitySecret(phrase), SALT, Buffer.concat([Buffer.from(label), Buffer.from([0]), context]), 32));

const accountKey = (phrase) => subkey(phrase, 'acct-key', Buffer.alloc(0));

function bigEndian(index) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32BE(index);
  return bytes;
}

/** The {key} of the "/index/" routes of the root (kind 0) or of page `index` (kind 1). */
export function accountObjectAddress(phrase, kind, index = 0) {
  const context = kind === 0 ? Buffer.from('root') : Buffer.concat([Buffer.from('page'), bigEndian(index)]);
  const seed = subkey(phrase, 'acct-sign', context);
  const privateKey = createPrivateKey({ key: Buffer.concat([ED25519_PKCS8_PREFIX, seed]), format: 'der', type: 'pkcs8' });
  const publicKey = Buffer.from(createPublicKey(privateKey).export({ format: 'jwk' }).x, 'base64url');
  return createHash('sha256').update(publicKey).digest().subarray(0, 24).toString('base64url');
}

/** The plaintext of a sealed root (kind 0) or page `index` (kind 1); throws when it does not open. */
export function openAccountObject({ phrase, kind, index, sealed }) {
  const bytes = Buffer.from(sealed, 'hex');
  if (bytes.length < 30 || bytes[0] !== 1 || bytes[1] !== 1) throw new Error('not a sealed object');
  const aad = Buffer.alloc(19);
  aad.write('pchat/v1/acct');
  aad[14] = kind;
  aad.writeUInt32BE(kind === 1 ? index : 0, 15);
  const decipher = createDecipheriv('chacha20-poly1305', accountKey(phrase), bytes.subarray(2, 14), {
    authTagLength: 16,
  });
  const ciphertext = bytes.subarray(14, bytes.length - 16);
  decipher.setAAD(aad, { plaintextLength: ciphertext.length });
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  return Buffer.concat([decipher.update(ciphertext), decipher.final()]);
}

function main() {
  const [command, file] = process.argv.slice(2);
  if (command !== 'open' || !file) {
    console.error('usage: node account_objects.mjs open <file>');
    process.exit(2);
  }
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (!line.trim()) continue;
    try {
      console.log(JSON.stringify({ plaintext: openAccountObject(JSON.parse(line)).toString('hex') }));
    } catch (error) {
      console.log(JSON.stringify({ error: String(error.message ?? error) }));
    }
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
