// Storage attestations signed by npm @noble/curves (Ed25519), the dependency that
// tests/nostr_relay declares. Regenerate with:
//   node tests/data/lethe_attestation/make_vectors.mjs > tests/data/lethe_attestation/vectors.txt
// Each line: a name, then hex. The key is made from a fixed 32-byte seed; "attester" is the
// protobuf encoding of its public key (08 01 12 20, then the 32 key bytes); each case gives
// the signed bytes of (content id, attester, ts_ns) and noble's signature over them.
import { createRequire } from "node:module";

const require = createRequire(new URL("../../nostr_relay/package.json", import.meta.url));
const { ed25519 } = require("@noble/curves/ed25519");

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const seed = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const attester = Buffer.concat([Buffer.from([0x08, 0x01, 0x12, 0x20]), Buffer.from(ed25519.getPublicKey(seed))]);

function signedBytes(cid, ts) {
  const id = Buffer.from(cid, "utf8");
  const head = Buffer.alloc(5);
  head[0] = 1;
  head.writeUInt32BE(id.length, 1);
  const keyLength = Buffer.alloc(4);
  keyLength.writeUInt32BE(attester.length);
  const time = Buffer.alloc(8);
  time.writeBigUInt64BE(BigInt(ts));
  return Buffer.concat([head, id, keyLength, attester, time]);
}

console.log("seed", hex(seed));
console.log("attester", hex(attester));
for (const [name, cid, ts] of [
  ["abc", "abc", "1"],
  ["cid", "9f".repeat(32), "1700000000123456789"],
]) {
  const bytes = signedBytes(cid, ts);
  console.log(`${name}_cid`, hex(Buffer.from(cid, "utf8")));
  console.log(`${name}_ts`, ts);
  console.log(`${name}_signed`, hex(bytes));
  console.log(`${name}_signature`, hex(ed25519.sign(bytes, seed)));
}
