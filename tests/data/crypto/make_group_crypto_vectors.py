#!/usr/bin/env python3
"""Known answers for the group cryptography, computed without any of the project's code.

    cd tests/data/crypto && python3 make_group_crypto_vectors.py > group_crypto_vectors.json

Hashes, HMAC and HKDF come from Python's standard hashlib and hmac; X25519 and Ed25519 from
the openssl command line; protocol-buffer bytes from protoc and ../proto/key_event.proto;
ChaCha20-Poly1305 (which neither of the first two offers) from Node.js's built-in crypto
module. Each vector's "made_with" names the tools that produced it.
"""
import hashlib
import hmac
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# PKCS#8 and SubjectPublicKeyInfo prefixes of RFC 8410 for raw 32-byte keys.
ED25519_PRIVATE_DER = bytes.fromhex("302e020100300506032b657004220420")
X25519_PRIVATE_DER = bytes.fromhex("302e020100300506032b656e04220420")
X25519_PUBLIC_DER = bytes.fromhex("302a300506032b656e032100")


def run(command, data=None):
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def with_file(data, action):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        return action(path)
    finally:
        os.unlink(path)


def public_of(private_der):
    out = with_file(private_der, lambda path: run(["openssl", "pkey", "-inform", "DER", "-in", path, "-pubout",
                                                   "-outform", "DER"]))
    return out[-32:]


def ed25519_public(seed):
    return public_of(ED25519_PRIVATE_DER + seed)


def ed25519_sign(seed, message):
    def sign(key_path):
        return with_file(message, lambda message_path: run(
            ["openssl", "pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", key_path, "-in", message_path]))
    return with_file(ED25519_PRIVATE_DER + seed, sign)


def x25519_public(secret):
    return public_of(X25519_PRIVATE_DER + secret)


def x25519_shared(secret, peer_public):
    def derive(key_path):
        return with_file(X25519_PUBLIC_DER + peer_public, lambda peer_path: run(
            ["openssl", "pkeyutl", "-derive", "-keyform", "DER", "-inkey", key_path, "-peerform", "DER",
             "-peerkey", peer_path]))
    return with_file(X25519_PRIVATE_DER + secret, derive)


def chacha20_poly1305(key, nonce, plaintext):
    script = ("const c=require('crypto');const [k,n,p]=process.argv.slice(1).map(h=>Buffer.from(h,'hex'));"
              "const e=c.createCipheriv('chacha20-poly1305',k,n,{authTagLength:16});"
              "process.stdout.write(Buffer.concat([e.update(p),e.final(),e.getAuthTag()]).toString('hex'))")
    return bytes.fromhex(run(["node", "-e", script, key.hex(), nonce.hex(), plaintext.hex()]).decode())


def protoc_encode(message, text):
    return run(["protoc", "--encode=" + message, "-I", os.path.join(HERE, "..", "proto"), "key_event.proto"],
               text.encode())


def hkdf_sha256(salt, ikm, info, length):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58(data):
    # Bitcoin's alphabet; each leading zero byte is one "1".
    number = int.from_bytes(data, "big")
    text = ""
    while number:
        number, digit = divmod(number, 58)
        text = BASE58[digit] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def peer_id_of(ed25519_public_key):
    # Identity multihash (code 0, length 36) of the protobuf PublicKey {Type: Ed25519, Data: key}.
    return bytes([0x00, 0x24, 0x08, 0x01, 0x12, 0x20]) + ed25519_public_key


def montgomery_of(ed25519_public_key):
    p = 2**255 - 19
    y = int.from_bytes(ed25519_public_key, "little") & ((1 << 255) - 1)
    u = (1 + y) * pow(1 - y, p - 2, p) % p
    return u.to_bytes(32, "little")


def u32(value):
    return value.to_bytes(4, "big")


def u64(value):
    return value.to_bytes(8, "big")


def lp(value):
    if isinstance(value, str):
        value = value.encode()
    return u32(len(value)) + value


def field(number, payload):
    assert len(payload) < 128
    return bytes([number << 3 | 2, len(payload)]) + payload


def escaped(data):
    return '"' + "".join("\\%03o" % b for b in data) + '"'


def group_key_wrap():
    fixed = (bytes([0x11] * 32), bytes([0x22] * 32), bytes([0x33] * 32))
    material = hkdf_sha256(b"crvt3-groupkey-wrap-v1", b"".join(fixed), b"wrap", 44)
    recipient_secret = bytes(range(1, 33))
    ephemeral_secret = bytes(range(101, 133))
    recipient_public = x25519_public(recipient_secret)
    eph_pub = x25519_public(ephemeral_secret)
    shared = x25519_shared(ephemeral_secret, recipient_public)
    assert shared == x25519_shared(recipient_secret, eph_pub)
    wrap = hkdf_sha256(b"crvt3-groupkey-wrap-v1", shared + eph_pub + recipient_public, b"wrap", 44)
    group_key = bytes([0x42] * 32)
    return {
        "made_with": "hmac (HKDF-SHA256); openssl pkey -pubout and pkeyutl -derive (X25519); node crypto "
                     "chacha20-poly1305",
        "derivation": {"shared": fixed[0].hex(), "eph_pub": fixed[1].hex(), "recipient": fixed[2].hex(),
                       "key": material[:32].hex(), "nonce": material[32:].hex()},
        "wrap": {"recipient_secret": recipient_secret.hex(), "recipient_public": recipient_public.hex(),
                 "eph_pub": eph_pub.hex(), "shared": shared.hex(), "key": wrap[:32].hex(),
                 "nonce": wrap[32:].hex(), "group_key": group_key.hex(),
                 "sealed": chacha20_poly1305(wrap[:32], wrap[32:], group_key).hex()},
    }


def identity_x25519():
    seed = bytes(range(0xA0, 0xC0))
    secret = hashlib.sha512(seed).digest()[:32]
    public = x25519_public(secret)
    identity_public = ed25519_public(seed)
    assert montgomery_of(identity_public) == public
    return {
        "made_with": "hashlib.sha512; openssl pkey -pubout (Ed25519 and X25519); Montgomery form u = (1 + y) / (1 - y)",
        "identity_seed": seed.hex(), "identity_peer_id": peer_id_of(identity_public).hex(),
        "x25519_secret": secret.hex(), "x25519_public": public.hex(),
    }


def sealed_group_row():
    identity_seed = bytes([0x07] * 32)
    author = peer_id_of(ed25519_public(identity_seed))
    group_key = bytes(range(0x20, 0x40))
    nonce = bytes(range(0xC0, 0xCC))
    row = {"group_id": "9f86d081884c7d65", "id": "msg-0001", "timestamp": 1_700_000_000, "reply_to_id": "msg-0000",
           "media_cid": "cid-photo", "media_type": "image", "media_size": 123_456, "media_width": 640,
           "media_height": 480, "thumb_cid": "cid-thumb", "hls_init_cid": "cid-init",
           "hls_segment_cids": ["cid-seg-1", "cid-seg-2"], "reshare_of_msg_id": "", "media_enc": 1,
           "text": "hola", "sender_name": "Ana"}

    writer_seed = hkdf_sha256(b"crvt3/group-row/writer/v1", identity_seed, lp(row["group_id"]) + lp(row["id"]), 32)
    writer = peer_id_of(ed25519_public(writer_seed))

    header = (b"crvt3/group-row/header/v1\x00" + lp(author) + u64(row["timestamp"]) + lp(row["reply_to_id"])
              + lp(row["media_cid"]) + lp(row["media_type"]) + u64(row["media_size"]) + u32(row["media_width"])
              + u32(row["media_height"]) + lp(row["thumb_cid"]) + lp(row["hls_init_cid"])
              + u32(len(row["hls_segment_cids"])) + b"".join(lp(c) for c in row["hls_segment_cids"])
              + lp(row["reshare_of_msg_id"]) + u32(row["media_enc"]))
    header_digest = hashlib.sha256(header).digest()

    # EncryptedBody: text = 1, sender_name = 2; then the writer field 14.
    body_prefix = field(1, row["text"].encode()) + field(2, row["sender_name"].encode()) + field(14, writer)
    author_input = (b"crvt3/group-row/author/v1\x00\x01" + lp(row["group_id"]) + lp(row["id"]) + header_digest
                    + nonce + lp(author) + hashlib.sha256(body_prefix).digest())
    body = body_prefix + bytes([0x7A, 0x67, 0x01]) + author + ed25519_sign(identity_seed, author_input)
    enc_body = nonce + chacha20_poly1305(group_key, nonce, body)

    seal_input = (b"crvt3/group-row/seal/v1\x00\x01" + lp(row["group_id"]) + lp(row["id"]) + header_digest
                  + lp(writer) + hashlib.sha256(enc_body).digest())
    seal = b"\x01" + writer + ed25519_sign(writer_seed, seal_input)
    return {
        "made_with": "hashlib.sha256 and hmac (HKDF-SHA256); openssl pkey -pubout and pkeyutl -sign -rawin "
                     "(Ed25519); node crypto chacha20-poly1305",
        "identity_seed": identity_seed.hex(), "group_key": group_key.hex(), "nonce": nonce.hex(), "row": row,
        "writer_seed": writer_seed.hex(), "writer_peer_id": writer.hex(), "header_digest": header_digest.hex(),
        "body": body.hex(), "enc_body": enc_body.hex(), "seal_input": seal_input.hex(), "seal": seal.hex(),
    }


def key_event_signing():
    seed = bytes([0x05] * 32)
    creator = peer_id_of(ed25519_public(seed))
    event = {"group_id": "9f86d081884c7d65", "key_version": 300, "timestamp": 1_700_000_123}
    wraps = [[bytes([1] * 32), bytes([2] * 32), bytes([3] * 12), bytes([4] * 48)],
             [bytes([5] * 32), b"", bytes(12), bytes([0xFF] * 48)]]
    header = protoc_encode("KeyEventData", 'group_id: "%s"\nkey_version: %d\ncreated_by: %s\ntimestamp: %d\n' % (
        event["group_id"], event["key_version"], escaped(creator), event["timestamp"]))
    signing = header + b"".join(protoc_encode("KeyWrap", "recipient: %s\neph_pub: %s\nnonce: %s\nsealed: %s\n" % tuple(
        escaped(part) for part in wrap)) for wrap in wraps)
    return {
        "made_with": "protoc --encode=KeyEventData and --encode=KeyWrap with ../proto/key_event.proto (the event "
                     "without wraps and signature, then each wrap alone); openssl pkeyutl -sign -rawin (Ed25519)",
        "creator_seed": seed.hex(), "created_by": creator.hex(), **event,
        "wrapped_for": [[part.hex() for part in wrap] for wrap in wraps],
        "signing_bytes": signing.hex(), "signature": ed25519_sign(seed, signing).hex(),
    }


def safety_number_of(first, second):
    first, second = sorted([first, second])  # bytes order: unsigned, a prefix before its extensions
    digest = hashlib.sha256(b"pchat/v1/safety\x00" + first + b"\x00" + second).digest()
    return ["%05d" % (int.from_bytes(digest[4 * i:4 * i + 4], "big") % 100_000) for i in range(5)]


def safety_numbers():
    first = peer_id_of(ed25519_public(bytes([0x01] * 32)))
    second = peer_id_of(ed25519_public(bytes([0x02] * 32)))
    pairs = [(first, second), (b"ab", b"c"), (b"a", b"bc"), (b"\x01\x02", b"\x01\x02\x03"), (b"\xff", b"\x00\xff")]
    return {
        "made_with": "hashlib.sha256 over \"pchat/v1/safety\", 0x00, the smaller string, 0x00, the other",
        "cases": [{"first": a.hex(), "second": b.hex(), "groups": safety_number_of(a, b)} for a, b in pairs],
    }


def main():
    vectors = {
        "command": "cd tests/data/crypto && python3 make_group_crypto_vectors.py > group_crypto_vectors.json",
        "group_key_wrap": group_key_wrap(),
        "identity_x25519_secret": identity_x25519(),
        "sealed_group_row": sealed_group_row(),
        "key_event_signing": key_event_signing(),
        "safety_number": safety_numbers(),
    }
    json.dump(vectors, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
