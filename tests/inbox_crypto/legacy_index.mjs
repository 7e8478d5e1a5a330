// The outside reference for the legacy recovery index: an IndexV1 encoded by protobufjs and
// sealed the way earlier versions kept it on the nodes, from a fixed identity seed. Sub-keys are
// HKDF-SHA256 with salt "corvetail/pchat/v1" and info label + 0x00 + context; the address is the
// first 24 bytes of SHA-256 of the "index-sign" Ed25519 public key in unpadded URL-safe base64;
// the blob is 01 01, a 12-byte nonce and ChaCha20-Poly1305 under "index-key" with the
// associated data "pchat/v1/index". Only node:crypto and protobufjs.
//
//   node legacy_index.mjs > ../data/pchat/legacy_index_v1.json
import { createCipheriv, createHash, createPrivateKey, createPublicKey, hkdfSync } from 'node:crypto';
import protobuf from 'protobufjs';

const schema = `
syntax = "proto3";
message ChatEntry { bytes chat_id = 1; bytes chat_key = 2; uint32 key_version = 3; bytes peer = 4;
  bytes peer_pseudo = 5; string name = 6; uint32 state = 7; uint64 created_at = 8; uint32 via = 9;
  bool verified = 10; bool created_by_me = 11; string via_group_name = 12; }
message GroupEntry { string id = 1; bytes key = 2; uint32 key_version = 3; string name = 4;
  string description = 5; uint64 created_at = 6; }
message BlockedEntry { bytes peer = 1; string name = 2; uint64 blocked_at = 3; }
message LinkTokenEntry { bytes token = 1; uint32 kind = 2; uint64 created_at = 3; uint64 expires_at = 4;
  bool used = 5; uint32 n = 6; bool revoked = 7; }
message IndexV1 { uint64 version = 1; repeated ChatEntry chats = 2; repeated GroupEntry groups = 3;
  repeated BlockedEntry blocked = 4; bool allow_from_groups = 5; uint32 inbox_epoch = 6;
  repeated LinkTokenEntry link_tokens = 7; uint64 updated_at = 8; bytes padding = 9; }`;

const subkey = (secret, label, context = Buffer.alloc(0)) =>
  Buffer.from(hkdfSync('sha256', secret, Buffer.from('corvetail/pchat/v1'),
    Buffer.concat([Buffer.from(label), Buffer.from([0]), context]), 32));
const be32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
const ed25519Public = (seed) => {
  const key = createPrivateKey({ key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]),
    format: 'der', type: 'pkcs8' });
  return createPublicKey(key).export({ format: 'der', type: 'spki' }).subarray(12);
};
// A libp2p peer id of an Ed25519 key: the identity multihash of its protobuf public key.
const peerId = (pub) => Buffer.concat([Buffer.from('002408011220', 'hex'), pub]);

const identitySeed = Buffer.alloc(32, 0x11);
const blockedSeed = Buffer.alloc(32, 0x22);
const linkNumber = 7;
const index = {
  version: 3,
  blocked: [{ peer: peerId(ed25519Public(blockedSeed)), name: 'Carla', blockedAt: 1_690_000_000 }],
  groups: [
    { id: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', key: Buffer.alloc(32, 0x33), keyVersion: 2, name: 'Senderismo',
      description: 'Rutas del domingo', createdAt: 1_680_000_000 },
    { id: 'b1b2c3d4e5f60718293a4b5c6d7e8f90', key: Buffer.alloc(31, 0x44), name: 'Clave corta' },
  ],
  linkTokens: [{ token: subkey(identitySeed, 'link', be32(linkNumber)).subarray(0, 16), kind: 2,
    createdAt: 1_685_000_000, n: linkNumber }],
  allowFromGroups: true,
  inboxEpoch: 2,
  updatedAt: 1_695_000_000,
};
const IndexV1 = protobuf.parse(schema).root.lookupType('IndexV1');
const plaintext = IndexV1.encode(IndexV1.fromObject(index)).finish();

const nonce = Buffer.from('000102030405060708090a0b', 'hex');
const cipher = createCipheriv('chacha20-poly1305', subkey(identitySeed, 'index-key'), nonce, { authTagLength: 16 });
cipher.setAAD(Buffer.from('pchat/v1/index'), { plaintextLength: plaintext.length });
const sealed = Buffer.concat([Buffer.from([1, 1]), nonce, cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
const signPublic = ed25519Public(subkey(identitySeed, 'index-sign'));
const address = createHash('sha256').update(signPublic).digest().subarray(0, 24).toString('base64url');

console.log(JSON.stringify({
  identity_seed: identitySeed.toString('hex'),
  identity_public: ed25519Public(identitySeed).toString('hex'),
  address,
  version: index.version,
  blocked_peer: index.blocked[0].peer.toString('hex'),
  link_token: index.linkTokens[0].token.toString('hex'),
  sealed: sealed.toString('hex'),
}, null, 1));
