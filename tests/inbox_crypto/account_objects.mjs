// The outside reference for sealed account-state objects, from the recovery phrase alone:
// the BIP-39 seed (PBKDF2-HMAC-SHA512 of the NFKD phrase, salt "mnemonic", 2048 rounds), its
// first 32 bytes as the identity secret, HKDF-SHA256 with salt "corvetail/pchat/v1" and info
// "acct-key" + 0x00 for the key, and ChaCha20-Poly1305 with the associated data
// "pchat/v1/acct", 0x00, kind, index (4 bytes big-endian). Only node:crypto.
//
//   node account_objects.mjs open <file>
// reads one JSON object a line, {"phrase", "kind", "index", "sealed"} (hex), and answers
// {"plaintext"} (hex) or {"error"} for each.
import { createDecipheriv, hkdfSync, pbkdf2Sync } from 'node:crypto';
import { readFileSync } from 'node:fs';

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

const [command, file] = process.argv.slice(2);
if (command !== 'open' || !file) {
  console.error('usage: node account_objects.mjs open <file>');
  process.exit(2);
}
for (const line of readFileSync(file, 'utf8').split('\n')) {
  if (!line.trim()) continue;
  try {
    console.log(JSON.stringify({ plaintext: open(JSON.parse(line)).toString('hex') }));
  } catch (error) {
    console.log(JSON.stringify({ error: String(error.message ?? error) }));
  }
}
