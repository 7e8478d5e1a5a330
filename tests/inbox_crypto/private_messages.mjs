// The private chat's message seal on node:crypto alone (SHA-256, ChaCha20-Poly1305, Ed25519),
// written from the seal's layout: the outside reference of tests/core/crypto and of
// bench/private_rows. Runs on Node.js 18 and later.
//   sealed = 02 01 | key version (4, BE) | nonce (12) | ChaCha20-Poly1305(signature ‖ body, aad)
import crypto from 'node:crypto';

const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');
const SPKI_ED25519 = Buffer.from('302a300506032b6570032100', 'hex');
const PEER_ID_PREFIX = Buffer.from('002408011220', 'hex'); // identity multihash of an Ed25519 key

const be32 = (value) => { const b = Buffer.alloc(4); b.writeUInt32BE(value); return b; };
const be64 = (value) => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt.asUintN(64, BigInt(value))); return b; };
const lp = (bytes) => Buffer.concat([be32(bytes.length), bytes]);
const text = (value) => Buffer.from(value ?? '', 'utf8');
const sha256 = (...parts) => parts.reduce((hash, part) => hash.update(part), crypto.createHash('sha256')).digest();

// The row's public fields in the order of the header digest.
export function headerDigest(row) {
  return sha256(
    Buffer.from('pchat/v1/hdr\0'),
    lp(Buffer.from(row.sender_peer_id, 'hex')),
    be64(row.timestamp),
    lp(text(row.reply_to_id)),
    lp(text(row.media_cid)),
    lp(text(row.media_type)),
    be64(row.media_size ?? 0),
    be32(row.media_width ?? 0),
    be32(row.media_height ?? 0),
    lp(text(row.thumb_cid)),
    lp(text(row.hls_init_cid)),
    be32((row.hls_segment_cids ?? []).length),
    ...(row.hls_segment_cids ?? []).map((cid) => lp(text(cid))),
    lp(text(row.reshare_of_msg_id)),
    be32(row.media_enc ?? 0),
  );
}

const aad = (chatId, messageId, version, header) =>
  Buffer.concat([Buffer.from('pchat/v1/msg2'), text(chatId), Buffer.from([0]), text(messageId), Buffer.from([0]), be32(version), header]);

const signedBytes = (chatId, messageId, version, header, body) =>
  Buffer.concat([Buffer.from('pchat/v1/sig/msg\0'), lp(text(chatId)), lp(text(messageId)), be32(version), header, sha256(body)]);

const signingKey = (seed) => crypto.createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, seed]), format: 'der', type: 'pkcs8' });

export function peerIdOfSeed(seed) {
  const spki = crypto.createPublicKey(signingKey(seed)).export({ format: 'der', type: 'spki' });
  return Buffer.concat([PEER_ID_PREFIX, spki.subarray(SPKI_ED25519.length)]);
}

export function seal({ key, version, chatId, messageId, row, body, seed }) {
  const header = headerDigest(row);
  const signature = crypto.sign(null, signedBytes(chatId, messageId, version, header, body), signingKey(seed));
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  const plaintext = Buffer.concat([signature, body]);
  cipher.setAAD(aad(chatId, messageId, version, header), { plaintextLength: plaintext.length });
  const ciphertext = Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
  return Buffer.concat([Buffer.from([2, 1]), be32(version), nonce, ciphertext]);
}

// The body, after decrypting and checking the signature under the signer's peer id.
export function open({ key, chatId, messageId, row, sealed, signer }) {
  if (sealed.length < 98 || sealed[0] !== 2 || sealed[1] !== 1) throw new Error('not a sealed private message');
  const version = sealed.readUInt32BE(2);
  const header = headerDigest(row);
  const decipher = crypto.createDecipheriv('chacha20-poly1305', key, sealed.subarray(6, 18), { authTagLength: 16 });
  const ciphertext = sealed.subarray(18, sealed.length - 16);
  decipher.setAAD(aad(chatId, messageId, version, header), { plaintextLength: ciphertext.length });
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  const plaintext = Buffer.concat([decipher.update(ciphertext), decipher.final()]);
  const signature = plaintext.subarray(0, 64);
  const body = plaintext.subarray(64);
  if (signer.length !== 38 || !signer.subarray(0, 6).equals(PEER_ID_PREFIX)) throw new Error('signer is no Ed25519 peer id');
  const publicKey = crypto.createPublicKey({ key: Buffer.concat([SPKI_ED25519, signer.subarray(6)]), format: 'der', type: 'spki' });
  if (!crypto.verify(null, signedBytes(chatId, messageId, version, header, body), publicKey, signature)) {
    throw new Error('signature does not verify under the signer');
  }
  return { version, body };
}
