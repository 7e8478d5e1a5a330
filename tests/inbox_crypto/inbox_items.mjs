// X-Wing put together from @noble/post-quantum's ML-KEM-768 and node:crypto's X25519 and SHA-3
// as the X-Wing draft states it, and the inbox item seal on node:crypto's HKDF-SHA256 and
// ChaCha20-Poly1305: the outside reference of the tests (reference.mjs) and of
// bench/inbox_items. Runs on Node.js 18 and later.
import crypto from 'node:crypto';
import { ml_kem768 } from '@noble/post-quantum/ml-kem';

const LABEL = Buffer.from('5c2e2f2f5e5c', 'hex');
const TAGS = { 1: 'pchat/v1/request', 2: 'pchat/v1/accept' };
const PKCS8_X25519 = Buffer.from('302e020100300506032b656e04220420', 'hex');
const SPKI_X25519 = Buffer.from('302a300506032b656e032100', 'hex');
const ML_KEM_PK = 1184;
const ML_KEM_CT = 1088;
const HEADER = 1134;

const shake256 = (data, length) => crypto.createHash('shake256', { outputLength: length }).update(data).digest();
const sha3_256 = (...parts) => parts.reduce((hash, part) => hash.update(part), crypto.createHash('sha3-256')).digest();

const x25519Secret = (raw) => crypto.createPrivateKey({ key: Buffer.concat([PKCS8_X25519, raw]), format: 'der', type: 'pkcs8' });
const x25519Public = (raw) => crypto.createPublicKey({ key: Buffer.concat([SPKI_X25519, raw]), format: 'der', type: 'spki' });
const x25519Base = (secret) =>
  crypto.createPublicKey(x25519Secret(secret)).export({ format: 'der', type: 'spki' }).subarray(SPKI_X25519.length);
const x25519 = (secret, point) => crypto.diffieHellman({ privateKey: x25519Secret(secret), publicKey: x25519Public(point) });

export function expandDecapsulationKey(seed) {
  const expanded = shake256(seed, 96);
  const { publicKey, secretKey } = ml_kem768.keygen(expanded.subarray(0, 64));
  const skX = expanded.subarray(64, 96);
  const pkX = x25519Base(skX);
  return { skM: secretKey, skX, pkX, pk: Buffer.concat([publicKey, pkX]) };
}

export function encapsulate(pk, eseed) {
  const pkX = pk.subarray(ML_KEM_PK);
  const ekX = eseed.subarray(32, 64);
  const ctX = x25519Base(ekX);
  const ssX = x25519(ekX, pkX);
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(pk.subarray(0, ML_KEM_PK), eseed.subarray(0, 32));
  return { ct: Buffer.concat([cipherText, ctX]), ss: sha3_256(sharedSecret, ssX, ctX, pkX, LABEL) };
}

export function decapsulate(keys, ct) {
  const ctX = ct.subarray(ML_KEM_CT);
  const ssM = ml_kem768.decapsulate(ct.subarray(0, ML_KEM_CT), keys.skM);
  return sha3_256(ssM, x25519(keys.skX, ctX), ctX, keys.pkX, LABEL);
}

const itemKey = (shared, tag) => Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.alloc(0), tag, 32));

export function seal(pk, kind, record) {
  const tag = TAGS[kind] ?? TAGS[1];
  const { ct, ss } = encapsulate(pk, crypto.randomBytes(64));
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('chacha20-poly1305', itemKey(ss, tag), nonce, { authTagLength: 16 });
  cipher.setAAD(Buffer.from(tag), { plaintextLength: record.length });
  const body = Buffer.concat([cipher.update(record), cipher.final(), cipher.getAuthTag()]);
  return Buffer.concat([Buffer.from([kind, 1]), ct, nonce, body]);
}

export function open(keys, item) {
  const kind = item[0];
  const tag = TAGS[kind];
  if (!tag || item[1] !== 1 || item.length < HEADER + 16) throw new Error('not an item');
  const body = item.subarray(HEADER);
  const decipher = crypto.createDecipheriv('chacha20-poly1305', itemKey(decapsulate(keys, item.subarray(2, 1122)), tag),
                                           item.subarray(1122, HEADER), { authTagLength: 16 });
  decipher.setAAD(Buffer.from(tag), { plaintextLength: body.length - 16 });
  decipher.setAuthTag(body.subarray(body.length - 16));
  return { kind, record: Buffer.concat([decipher.update(body.subarray(0, body.length - 16)), decipher.final()]) };
}
