// The outside reference for sealed account-state objects, from the recovery phrase alone:
// the BIP-39 seed (PBKDF2-HMAC-SHA512 of the NFKD phrase, salt "mnemonic", 2048 rounds), its
// first 32 bytes as the identity secret, HKDF-SHA256 with salt "corvetail/pchat/v1" and info
// "acct-key" + 0x00 for the key, and ChaCha20-Poly1305 with the associated data
// "pchat/v1/acct", 0x00, kind, index (4 bytes big-endian). An object's address on the nodes is
// the URL-safe base64 of the first 24 bytes of SHA-256 of its Ed25519 signing key, whose seed is
// HKDF-SHA256 of the same secret with info "acct-sign" + 0x00 + "root", or + "page" and the
// index (4 bytes big-endian). node:crypto, and protobufjs to read the records.
//
//   node account_objects.mjs open <file>
// reads one JSON object a line, {"phrase", "kind", "index", "sealed"} (hex), and answers
// {"plaintext"} (hex) or {"error"} for each.
//   node account_objects.mjs keys <file>
// reads one JSON object, {"phrase", "sealed": [hex, ...]}, the objects an inbox node keeps in any
// order: the one that opens as a root gives the layout, the others are opened as its pages
// (protobufjs decodes both), and it answers {"root_version", "layout", "pages", "live", "deleted"}
// with the records' keys, or {"error"}. Imported, it lends `openAccountObject` and
// `accountObjectAddress`.
import { createDecipheriv, createHash, createPrivateKey, createPublicKey, hkdfSync, pbkdf2Sync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import protobuf from 'protobufjs';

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

const objects = protobuf.parse(`
syntax = "proto3";
message PageRef { uint32 index = 1; uint64 version = 2; }
message RootV1 { uint64 version = 1; uint32 layout = 2; repeated PageRef pages = 3; int64 updated_at = 4; bytes padding = 15; }
message RecordV1 { string key = 1; uint64 lamport = 2; fixed64 device = 3; int64 wall_s = 4; bool deleted = 5; bytes value = 6; }
message PageV1 { uint32 index = 1; uint32 layout = 2; uint64 version = 3; repeated RecordV1 records = 4; int64 updated_at = 5; bytes padding = 15; }
`).root;

function tryOpen(object) {
  try {
    return openAccountObject(object);
  } catch {
    return null;
  }
}

function keys({ phrase, sealed }) {
  const rootAt = sealed.findIndex((hex) => tryOpen({ phrase, kind: 0, index: 0, sealed: hex }));
  if (rootAt < 0) throw new Error('no object opens as the root');
  const root = objects.lookupType('RootV1').decode(openAccountObject({ phrase, kind: 0, index: 0, sealed: sealed[rootAt] }));
  const answer = { root_version: String(root.version), layout: root.layout, pages: [], live: [], deleted: [] };
  for (const [at, hex] of sealed.entries()) {
    if (at === rootAt) continue;
    for (let index = 0; index < root.layout; ++index) {
      const plain = tryOpen({ phrase, kind: 1, index, sealed: hex });
      if (!plain) continue;
      const page = objects.lookupType('PageV1').decode(plain);
      answer.pages.push({ index, version: String(page.version) });
      for (const record of page.records) (record.deleted ? answer.deleted : answer.live).push(record.key);
      break;
    }
  }
  return answer;
}

function main() {
  const [command, file] = process.argv.slice(2);
  if (!['open', 'keys'].includes(command) || !file) {
    console.error('usage: node account_objects.mjs open|keys <file>');
    process.exit(2);
  }
  // Each answer is one JSON line; `keys` reads the whole file as one request.
  const requests = command === 'keys' ? [readFileSync(file, 'utf8')] : readFileSync(file, 'utf8').split('\n');
  const answer = command === 'keys' ? keys : (object) => ({ plaintext: openAccountObject(object).toString('hex') });
  for (const line of requests) {
    if (!line.trim()) continue;
    try {
      console.log(JSON.stringify(answer(JSON.parse(line))));
    } catch (error) {
      console.log(JSON.stringify({ error: String(error.message ?? error) }));
    }
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
