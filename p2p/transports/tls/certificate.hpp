#pragma once
// The peer certificate of QUIC connections: a self-signed X.509 certificate for a fresh ECDSA
// P-256 key, carrying in its critical p2p extension (OID 1.3.6.1.4.1.53594.1.1) the node's
// identity key and the identity key's signature over the certificate's SubjectPublicKeyInfo:
//
//   SignedKey ::= SEQUENCE { publicKey OCTET STRING,   -- identity key, protobuf encoding
//                            signature OCTET STRING }  -- Ed25519 over "libp2p-tls-handshake:" ‖ SPKI
//
// No authority vouches for anything: `tls_parse_certificate` accepts a certificate only when it
// is well formed, valid at the given instant, correctly self-signed and its extension proves that
// the identity key vouched for the certificate key. Nothing read from a certificate is trusted
// before those checks pass; the first failing check decides the error.
#include <chrono>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::p2p::tls {

inline constexpr std::string_view kP2pExtensionOid = "1.3.6.1.4.1.53594.1.1";
inline constexpr std::string_view kSignaturePrefix = "libp2p-tls-handshake:";

struct GeneratedCertificate {
  Bytes certificate_der;
  Bytes private_key_pkcs8;  // the certificate key; secret
};

/// A fresh certificate key and the certificate made for it; every call makes new ones.
Result<GeneratedCertificate> tls_generate_certificate(const Keypair& identity);

enum class SignatureScheme {
  RsaPkcs1Sha256,
  RsaPkcs1Sha384,
  RsaPkcs1Sha512,
  RsaPssSha256,
  RsaPssSha384,
  RsaPssSha512,
  EcdsaP256Sha256,
  EcdsaP384Sha384,
  EcdsaP521Sha512,
  Ed25519,
  Ed448,
};

enum class PeerCertError {
  BadDer,
  ExtensionValueInvalid,
  UnknownIssuer,
  UnsupportedCriticalExtension,
  InvalidCertValidity,
  SignatureAlgorithmMismatch,
  UnsupportedSignatureAlgorithm,
  UnsupportedSignatureAlgorithmForPublicKey,
  InvalidSignatureForPublicKey,
};

/// "BadDer", "UnknownIssuer", ...
std::string_view peer_cert_error_name(PeerCertError error);
/// How a refusal reads in a failed handshake: "invalid certificate: bad encoding", ...
std::string peer_cert_error_text(PeerCertError error);

/// A certificate that passed every check, with what its extension proved.
struct PeerCertificate {
  PublicKey identity;
  Bytes extension_signature;
  SignatureScheme scheme;
};

/// Checks one DER certificate at `now` (bytes after the certificate are ignored).
tl::expected<PeerCertificate, PeerCertError> tls_parse_certificate(ByteView der,
                                                                   std::chrono::system_clock::time_point now);
/// The same at the current system time.
tl::expected<PeerCertificate, PeerCertError> tls_parse_certificate(ByteView der);

PeerId certificate_peer_id(const PeerCertificate& certificate);

/// The DER `SignedKey` of the p2p extension.
Bytes encode_signed_key(ByteView identity_public_key_protobuf, ByteView signature);
/// What the identity key signs for a certificate key: the prefix followed by its DER SPKI.
Bytes signed_key_message(ByteView spki_der);

}  // namespace corvetail::p2p::tls
