#!/bin/sh
# Known answers for the peer certificate, made by the openssl CLI and Python alone.
#   identity.pem   Ed25519 identity key       cert_key.pem  P-256 certificate key
#   spki.der       the certificate key's SubjectPublicKeyInfo
#   signature.bin  Ed25519 signature of "libp2p-tls-handshake:" || spki.der by the identity
#   signed_key.der SignedKey ::= SEQUENCE { publicKey OCTET STRING, signature OCTET STRING }
#   openssl_cert.der  a self-signed certificate carrying signed_key.der as its critical p2p extension
set -eu
cd "$(dirname "$0")"
openssl genpkey -algorithm ed25519 -out identity.pem
openssl ecparam -name prime256v1 -genkey -noout | openssl pkey -out cert_key.pem
openssl pkey -in cert_key.pem -pubout -outform DER -out spki.der
{ printf 'libp2p-tls-handshake:'; cat spki.der; } > message.bin
openssl pkeyutl -sign -rawin -inkey identity.pem -in message.bin -out signature.bin
openssl pkey -in identity.pem -outform DER | tail -c 32 > identity_seed.bin
openssl pkey -in identity.pem -pubout -outform DER | tail -c 32 > identity_public.bin
python3 - <<'PY'
pub = open("identity_public.bin", "rb").read()
sig = open("signature.bin", "rb").read()
proto = bytes([0x08, 0x01, 0x12, 0x20]) + pub
body = bytes([0x04, len(proto)]) + proto + bytes([0x04, len(sig)]) + sig
open("signed_key.der", "wb").write(bytes([0x30, len(body)]) + body)
PY
printf '[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=x\n[ext]\n1.3.6.1.4.1.53594.1.1=critical,DER:%s\n' \
  "$(od -An -tx1 -v signed_key.der | tr -d ' \n')" > req.cnf
openssl req -x509 -new -key cert_key.pem -config req.cnf -extensions ext -days 36500 -sha256 \
  -outform DER -out openssl_cert.der
rm -f message.bin identity_public.bin req.cnf
