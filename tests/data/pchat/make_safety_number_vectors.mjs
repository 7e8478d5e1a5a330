// Safety numbers of two identities, computed with Node's own crypto alone:
//   node tests/data/pchat/make_safety_number_vectors.mjs > tests/data/pchat/safety_number_vectors.json
// Each identity is the Ed25519 key of a 32-byte seed; its peer id is the identity multihash of
// the key's protobuf (0x00 0x24, then 08 01 12 20 and the 32 public bytes). The number is
// SHA-256 over "pchat/v1/safety", 0, the smaller id, 0, the larger id (unsigned byte order);
// the first five big-endian 32-bit words, each modulo 100,000, as five digits.
import crypto from 'node:crypto';

const pkcs8Prefix = Buffer.from('302e020100300506032b657004220420', 'hex');

function peerIdOfSeed(seed) {
  const key = crypto.createPrivateKey({ key: Buffer.concat([pkcs8Prefix, seed]), format: 'der', type: 'pkcs8' });
  const spki = crypto.createPublicKey(key).export({ format: 'der', type: 'spki' });
  const publicKey = spki.subarray(spki.length - 32);
  return Buffer.concat([Buffer.from('002408011220', 'hex'), publicKey]);
}

function safetyNumber(a, b) {
  const [first, second] = Buffer.compare(a, b) <= 0 ? [a, b] : [b, a];
  const digest = crypto.createHash('sha256')
    .update(Buffer.from('pchat/v1/safety')).update(Buffer.from([0])).update(first)
    .update(Buffer.from([0])).update(second).digest();
  return [0, 1, 2, 3, 4].map((i) => String(digest.readUInt32BE(4 * i) % 100000).padStart(5, '0'));
}

const seedA = Buffer.alloc(32, 0xa1);
const seedC = Buffer.alloc(32, 0xc3);
const peerA = peerIdOfSeed(seedA);
const peerC = peerIdOfSeed(seedC);
console.log(JSON.stringify({
  seed_a: seedA.toString('hex'), peer_a: peerA.toString('hex'),
  seed_c: seedC.toString('hex'), peer_c: peerC.toString('hex'),
  groups: safetyNumber(peerA, peerC),
}, null, 1));
