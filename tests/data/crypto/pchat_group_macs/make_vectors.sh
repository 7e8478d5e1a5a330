#!/usr/bin/env bash
# Known answers for the contact slot address and the group membership proof, made by OpenSSL
# and coreutils alone (HMAC-SHA256 through `openssl mac -digest SHA256`).
#   tests/data/crypto/pchat_group_macs/make_vectors.sh > tests/data/crypto/pchat_group_macs/vectors.txt
# Lines:
#   address <group key> <peer id> <slot> <address: URL-safe base64 of the MAC's first 24 bytes>
#   proof <group key> <chat id> <requester peer id> <recipient peer id> <proof>
# Everything in hex, except that "z70000" stands for 70,000 bytes of 0x5a (a peer id too long
# for its 16-bit length, which is then written as ffff).
set -euo pipefail
key1=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
key2=f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f
peer_a=002408011220$(printf 'a%.0s' {1..64})
peer_b=0024080112203b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29
chat=00112233445566778899aabbccddeeff

hex_of() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
bytes_of() {  # hex, or z70000
  if [ "$1" = z70000 ]; then head -c 70000 /dev/zero | tr '\0' 'Z'; else printf '%s' "$1" | xxd -r -p; fi
}
length_of() {  # 16-bit big-endian length in hex, saturated
  local n
  n=$(bytes_of "$1" | wc -c)
  if [ "$n" -gt 65535 ]; then n=65535; fi
  printf '%04x' "$n"
}
hmac() {  # key-hex, message on stdin: the raw MAC
  openssl mac -digest SHA256 -macopt "hexkey:$1" -binary HMAC
}

address() {  # key peer slot
  local mac
  mac=$( { printf '%s' pchat/v1/contact; bytes_of "$2"; printf '%02x' "$3" | xxd -r -p; } | hmac "$1" |
    head -c 24 | basenc --base64url | tr -d '=')
  echo "address $1 $2 $3 $mac"
}

proof() {  # key chat requester recipient
  local mac
  mac=$( { printf '%s' pchat/v1/gproof; bytes_of "$2"; length_of "$3" | xxd -r -p; bytes_of "$3";
    length_of "$4" | xxd -r -p; bytes_of "$4"; } | hmac "$1" | od -An -tx1 | tr -d ' \n')
  echo "proof $1 $2 $3 $4 $mac"
}

for slot in 0 1 2 3; do address "$key1" "$peer_a" "$slot"; done
address "$key2" "$peer_a" 0
address "$key1" "$peer_b" 0
proof "$key1" "$chat" "$peer_a" "$peer_b"
proof "$key1" "$chat" "$peer_b" "$peer_a"
proof "$key2" "$chat" "$peer_a" "$peer_b"
proof "$key1" "$chat" z70000 "$peer_b"
