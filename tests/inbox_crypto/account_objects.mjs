// The outside reference for sealed account-state objects, from the recovery phrase alone:
// the BIP-39 seed (PBKDF2-HMAC-SHA512 of the NFKD phrase, salt "mnemonic", 2048 rounds), its
// first 32 bytes as the identity secret, HKDF-SHA256 with salt "corvetail/pchat/v1" and info
// "acct-key" + 0x00 for the key, and ChaCha20-Poly1305 with the associated data
// "pchat/v1/acct", 0x00, kind, index (4 bytes big-endian). Only node:crypto.
//
//   node account_objects.mjs open <file>
// reads one JSON object a line, {"phrase", "kind", "index", "sealed"} (hex), and answers
// {"plaintext"} (hex) or {"error"} for each.
//   node account_objects.mjs keys <file>
// reads one JSON object, {"phrase", "sealed": [hex, ...]}, the objects an inbox node keeps in any
// order: the one that opens as a root gives the layout, the others are opened as its pages
// (protobufjs decodes both), and it answers {"root_version", "layout", "pages", "live", "deleted"}
// with the records' keys, or {"error"}.
import { createDecipheriv, hkdfSync, pbkdf2Sync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import protobuf from 'protobufjs';

function accountKey(phrase) {
  const seed = pbkdf2Sync(Buffer.from(phrase.normalize('NFKD'), 'utf8'), 'mnemonic', 2048, 64, 'sha512');
  const info = Buffer.concat([Buffer.from('acct-key'), Buffer.from([0])]);
  return Buffer.from(hkdfSync('sha256', seed.subarray(0, 32), Buffer.from('corvetail/pchat/v1'), info, 32));
}

function open({ phrase, kind, index, sealed }) {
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
    return open(object);
  } catch {
    return null;
  }
}

function keys({ phrase, sealed }) {
  const rootAt = sealed.findIndex((hex) => tryOpen({ phrase, kind: 0, index: 0, sealed: hex }));
  if (rootAt < 0) throw new Error('no object opens as the root');
  const root = objects.lookupType('RootV1').decode(open({ phrase, kind: 0, index: 0, sealed: sealed[rootAt] }));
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

const [command, file] = process.argv.slice(2);
if (!['open', 'keys'].includes(command) || !file) {
  console.error('usage: node account_objects.mjs open|keys <file>');
  process.exit(2);
}
// Each answer is one JSON line; `keys` reads the whole file as one request.
const requests = command === 'keys' ? [readFileSync(file, 'utf8')] : readFileSync(file, 'utf8').split('\n');
const answer = command === 'keys' ? keys : (object) => ({ plaintext: open(object).toString('hex') });
for (const line of requests) {
  if (!line.trim()) continue;
  try {
    console.log(JSON.stringify(answer(JSON.parse(line))));
  } catch (error) {
    console.log(JSON.stringify({ error: String(error.message ?? error) }));
  }
}
