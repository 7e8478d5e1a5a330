// A chat request made as another person's program makes it, from the record's description
// alone: encoded by protobufjs from chat_request.proto, signed with node:crypto's Ed25519 under
// the request's domain tag (the encoding without signature and reply inbox), and sealed into an
// inbox item with inbox_items.mjs. Runs on Node.js 18 and later.
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import protobuf from 'protobufjs';
import { seal } from './inbox_items.mjs';

const root = new protobuf.Root().loadSync(fileURLToPath(new URL('./chat_request.proto', import.meta.url)), { keepCase: true });
const ChatRequestV1 = root.lookupType('ChatRequestV1');
const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');
const SIGNING_TAG = Buffer.from('pchat/v1/sig/request');

const signingKey = (seed) => crypto.createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, seed]), format: 'der', type: 'pkcs8' });
const publicKeyOf = (seed) => crypto.createPublicKey(signingKey(seed)).export({ format: 'der', type: 'spki' }).subarray(12);
/// The peer id bytes of an Ed25519 key: the identity multihash of its protobuf encoding.
export const peerIdOf = (seed) => Buffer.concat([Buffer.from('002408011220', 'hex'), publicKeyOf(seed)]);

const encode = (fields) => Buffer.from(ChatRequestV1.encode(ChatRequestV1.create(fields)).finish());

/// `request` holds the fields in hex or as numbers and text; `requester_seed` signs it.
export function sealedChatRequest(pk, requesterSeed, request) {
  const fields = { ...request, requester_peer: peerIdOf(requesterSeed) };
  const { reply_inbox_addr, reply_kem_pk, ...signed } = fields;
  const signature = crypto.sign(null, Buffer.concat([SIGNING_TAG, Buffer.from([0]), encode(signed)]), signingKey(requesterSeed));
  return seal(pk, 1, encode({ ...fields, signature }));
}
