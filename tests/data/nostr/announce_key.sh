#!/bin/sh
# The announcement key of a device secret, computed outside the node: SHA-256 (Python's
# hashlib) over the 24-byte domain value, the 32-byte device secret and the counter byte 0,
# then the x-only public key of that secret by nostr-tools. Writes announce_key.txt:
#   device secret hex, announcement secret hex, announcement public key hex (one a line).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
device=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
secret=$(python3 -c "import hashlib,sys; print(hashlib.sha256(b'crvt3-nostr-announce-v1\x00' + bytes.fromhex(sys.argv[1]) + b'\x00').hexdigest())" "$device")
printf '"%s"\n' "$secret" > "$here/announce_key.input"
pubkey=$(node "$here/../../nostr_relay/reference.mjs" pubkey "$here/announce_key.input" | tr -d '"')
rm "$here/announce_key.input"
printf '%s\n%s\n%s\n' "$device" "$secret" "$pubkey" > "$here/announce_key.txt"
