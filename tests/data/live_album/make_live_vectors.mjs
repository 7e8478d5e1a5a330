// Known answers of a sealed live-album manifest, by Node.js's own crypto (OpenSSL's
// ChaCha20-Poly1305, RFC 8439), and of the local ids of followed folders, by its SHA-256.
// The sealed bytes: "CRVT3-LIVE1", the 12-byte nonce, then ciphertext and 16-byte tag of the
// manifest text under the key, associated data "crvt3-live-manifest-v1". A folder's local id:
// SHA-256 of "corvetail/live-folder/v1" 0x00 root 0x00 folder, 16 bytes with the UUID version
// (4) and variant bits set, as hyphenated lower-case hex.
//
//   node make_live_vectors.mjs > live_vectors.json
import crypto from "node:crypto";

function seal(plain, keyHex, nonceHex) {
  const cipher = crypto.createCipheriv("chacha20-poly1305", Buffer.from(keyHex, "hex"), Buffer.from(nonceHex, "hex"),
                                       { authTagLength: 16 });
  cipher.setAAD(Buffer.from("crvt3-live-manifest-v1"), { plaintextLength: Buffer.byteLength(plain) });
  const body = Buffer.concat([cipher.update(plain, "utf8"), cipher.final(), cipher.getAuthTag()]);
  return Buffer.concat([Buffer.from("CRVT3-LIVE1"), Buffer.from(nonceHex, "hex"), body]).toString("hex");
}

function folderId(root, folder) {
  const digest = crypto.createHash("sha256")
    .update(Buffer.concat([Buffer.from("corvetail/live-folder/v1"), Buffer.from([0]), Buffer.from(root),
                           Buffer.from([0]), Buffer.from(folder)]))
    .digest();
  digest[6] = (digest[6] & 0x0f) | 0x40;
  digest[8] = (digest[8] & 0x3f) | 0x80;
  const hex = digest.subarray(0, 16).toString("hex");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const sealed = [
  { plain: "", key, nonce: "000000000000000000000000" },
  { plain: '{"files":[],"fmt":1,"name":"Viaje","ts":1700000000,"v":1}', key, nonce: "0102030405060708090a0b0c" },
  { plain: '{"name":"Álbum ñ","v":-5}', key: "ff".repeat(32), nonce: "ffffffffffffffffffffffff" },
].map((c) => ({ ...c, sealed: seal(c.plain, c.key, c.nonce) }));
const folders = [
  ["", ""],
  ["4b0c8e6a-1f2d-4c3b-9a8e-7d6c5b4a3f2e", "sub-1"],
  ["raíz", "carpeta ñ"],
].map(([root, folder]) => ({ root, folder, id: folderId(root, folder) }));
console.log(JSON.stringify({ sealed, folders }, null, 1));
