#!/usr/bin/env bash
# Known answers for the private chat's sub-keys and addresses, made by OpenSSL and coreutils
# alone: HKDF-SHA256 with the salt "corvetail/pchat/v1" over the identity secret and the info
# label ‖ 00 ‖ context; for the labels whose sub-key seeds an Ed25519 key, that key's public
# half and its address, the URL-safe base64 of the first 24 bytes of its SHA-256.
#   tests/data/crypto/pchat_subkeys/make_vectors.sh > tests/data/crypto/pchat_subkeys/vectors.txt
# Each line: label, context (hex, "-" when empty), sub-key, public key ("-" when the sub-key is
# no signing seed), address ("-" when the key has none).
set -euo pipefail
secret=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
slot=QUJDREVGR0hJSktMTU5PUFFSU1RVVldY

hex_of() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

subkey() {  # label context-hex
  openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "hexkey:$secret" -kdfopt salt:corvetail/pchat/v1 \
    -kdfopt "hexinfo:$(hex_of "$1")00$2" HKDF | tr -d ':\n' | tr 'A-F' 'a-f'
}

ed25519_public() {  # seed-hex: the raw public key of the RFC 8032 key with that seed
  printf '302e020100300506032b657004220420%s' "$1" | xxd -r -p |
    openssl pkey -inform DER -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n'
}

address_of() {  # public-key-hex
  printf '%s' "$1" | xxd -r -p | openssl dgst -sha256 -binary | head -c 24 | basenc --base64url
}

line() {  # label context-hex what(address: a key with an address, key: a key alone, no: neither)
  local key public=- address=-
  key=$(subkey "$1" "$2")
  if [ "$3" != no ]; then public=$(ed25519_public "$key"); fi
  if [ "$3" = address ]; then address=$(address_of "$public"); fi
  echo "$1 ${2:--} $key $public $address"
}

line inbox 00000000 address
line inbox 00000001 address
line inbox 00000100 address
line kem 00000000 no
line kem 00000001 no
line index-sign "" address
line index-key "" no
line pseudo 00112233445566778899aabbccddeeff key
line acct-sign "$(hex_of root)" address
line acct-sign "$(hex_of page)00000000" address
line acct-sign "$(hex_of page)00000007" address
line contact-owner "$(hex_of "$slot")" key
