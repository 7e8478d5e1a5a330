// Signs and verifies a message withdrawal the way another node must, with Node's own Ed25519,
// independently of the program.
//   node ed25519_signal.mjs sign <seed hex> <message id> <group id> <unix seconds>
//     prints: peer id (base58), signing text, signature (hex), each on its own line
//   node ed25519_signal.mjs verify <public key hex> <signing text> <signature hex>
//     prints "ok" and exits 0 when the signature holds, else exits 1
import crypto from 'node:crypto';

const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');
const SPKI_ED25519 = Buffer.from('302a300506032b6570032100', 'hex');
const ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

function base58(bytes) {
  let n = BigInt('0x' + (bytes.toString('hex') || '0'));
  let out = '';
  while (n > 0n) {
    out = ALPHABET[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const byte of bytes) {
    if (byte !== 0) break;
    out = '1' + out;
  }
  return out;
}

const [command, ...args] = process.argv.slice(2);
if (command === 'sign') {
  const [seedHex, messageId, groupId, seconds] = args;
  const privateKey = crypto.createPrivateKey({
    key: Buffer.concat([PKCS8_ED25519, Buffer.from(seedHex, 'hex')]), format: 'der', type: 'pkcs8',
  });
  const spki = crypto.createPublicKey(privateKey).export({ format: 'der', type: 'spki' });
  const publicKey = spki.subarray(SPKI_ED25519.length);
  // Identity multihash (0x00, length 0x24) of the key's protocol-buffer form (type 1 = Ed25519).
  const peerId = Buffer.concat([Buffer.from('002408011220', 'hex'), publicKey]);
  const text = `delete_media:${messageId}:${groupId}:${base58(peerId)}:${seconds}`;
  const signature = crypto.sign(null, Buffer.from(text, 'utf8'), privateKey);
  console.log(base58(peerId));
  console.log(text);
  console.log(signature.toString('hex'));
} else if (command === 'verify') {
  const [publicKeyHex, text, signatureHex] = args;
  const publicKey = crypto.createPublicKey({
    key: Buffer.concat([SPKI_ED25519, Buffer.from(publicKeyHex, 'hex')]), format: 'der', type: 'spki',
  });
  const ok = crypto.verify(null, Buffer.from(text, 'utf8'), publicKey, Buffer.from(signatureHex, 'hex'));
  console.log(ok ? 'ok' : 'bad');
  process.exit(ok ? 0 : 1);
} else {
  console.error('usage: sign <seed> <message id> <group id> <seconds> | verify <public key> <text> <signature>');
  process.exit(2);
}
