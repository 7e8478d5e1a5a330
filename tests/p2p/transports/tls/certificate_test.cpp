// The peer certificate: what generation makes, the openssl-made known answers, and a table of
// certificates built field by field that the checks must refuse (or accept) for one reason each.
#include "p2p/transports/tls/certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "p2p/transports/tls/verifier.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::p2p::tls {
namespace {

using SystemTime = std::chrono::system_clock::time_point;

Bytes read_data(const std::string& name) {
  std::ifstream in(support::test_data_dir() + "/tls/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing test data tls/" << name << " (made by tests/data/tls/make_vectors.sh)";
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Keypair identity_from_data() {
  Bytes seed = read_data("identity_seed.bin");
  std::array<std::uint8_t, 32> secret{};
  std::copy_n(seed.begin(), std::min<std::size_t>(seed.size(), 32), secret.begin());
  return Keypair::ed25519_from_bytes(secret);
}

SystemTime at(std::int64_t seconds) { return SystemTime(std::chrono::seconds(seconds)); }

// ---- a certificate built field by field ------------------------------------------------------

struct Extension {
  std::string oid;
  bool critical;
  Bytes value;
};

struct CertSpec {
  const char* curve = "P-256";
  const EVP_MD* (*digest)() = EVP_sha256;
  std::int64_t not_before = 0;
  std::int64_t not_after = 4'000'000'000;
  bool corrupt_self_signature = false;
};

struct BuiltKey {
  EVP_PKEY* key;
  Bytes spki;
};

BuiltKey make_key(const char* curve) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  unsigned char* out = nullptr;
  int length = i2d_PUBKEY(key, &out);
  Bytes spki(out, out + length);
  OPENSSL_free(out);
  return {key, spki};
}

Bytes p2p_value(const Keypair& signer, const PublicKey& claimed, ByteView spki) {
  return encode_signed_key(claimed.encode_protobuf(), *signer.sign(signed_key_message(spki)));
}

Bytes build(const CertSpec& spec, const std::vector<Extension>& extensions, const BuiltKey& key) {
  X509* certificate = X509_new();
  X509_set_version(certificate, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_NAME* empty = X509_NAME_new();
  X509_set_issuer_name(certificate, empty);
  X509_set_subject_name(certificate, empty);
  X509_NAME_free(empty);
  ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(spec.not_before));
  ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(spec.not_after));
  X509_set_pubkey(certificate, key.key);
  for (const auto& extension : extensions) {
    ASN1_OBJECT* oid = OBJ_txt2obj(extension.oid.c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, extension.value.data(), static_cast<int>(extension.value.size()));
    X509_EXTENSION* made = X509_EXTENSION_create_by_OBJ(nullptr, oid, extension.critical ? 1 : 0, value);
    X509_add_ext(certificate, made, -1);
    X509_EXTENSION_free(made);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
  }
  X509_sign(certificate, key.key, spec.digest());
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  Bytes out(der, der + length);
  OPENSSL_free(der);
  X509_free(certificate);
  if (spec.corrupt_self_signature) out.back() ^= 0x01;
  return out;
}

// ---- generation and known answers ------------------------------------------------------------

TEST(PeerCertificate, GeneratedCertificatePassesAndNamesItsIdentity) {
  Keypair identity = Keypair::generate_ed25519();
  auto first = tls_generate_certificate(identity);
  auto second = tls_generate_certificate(identity);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->certificate_der, second->certificate_der) << "every call makes a new key";
  auto parsed = tls_parse_certificate(first->certificate_der);
  ASSERT_TRUE(parsed) << peer_cert_error_name(parsed.error());
  EXPECT_EQ(certificate_peer_id(*parsed), PeerId::from_public_key(identity.public_key()));
  EXPECT_EQ(parsed->scheme, SignatureScheme::EcdsaP256Sha256);
}

TEST(PeerCertificate, GeneratedFieldsMatchTheLayout) {
  auto generated = tls_generate_certificate(Keypair::generate_ed25519());
  ASSERT_TRUE(generated);
  const unsigned char* cursor = generated->certificate_der.data();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(generated->certificate_der.size()));
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(certificate)), 0);
  EXPECT_EQ(X509_NAME_entry_count(X509_get_issuer_name(certificate)), 0);
  std::tm not_before{}, not_after{};
  ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &not_before);
  ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &not_after);
  EXPECT_EQ(not_before.tm_year + 1900, 1975);
  EXPECT_EQ(not_after.tm_year + 1900, 4096);
  ASSERT_EQ(X509_get_ext_count(certificate), 1);
  EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(certificate, 0)), 1);
  // The serial is the first 20 bytes of SHA-256 over the uncompressed point.
  unsigned char point[65];
  std::size_t point_size = 0;
  EVP_PKEY_get_octet_string_param(X509_get0_pubkey(certificate), "encoded-pub-key", point, sizeof(point),
                                  &point_size);
  unsigned char digest[32];
  EVP_Digest(point, point_size, digest, nullptr, EVP_sha256(), nullptr);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
  BIGNUM* expected = BN_bin2bn(digest, 20, nullptr);
  EXPECT_EQ(BN_cmp(serial, expected), 0);
  BN_free(serial);
  BN_free(expected);
  X509_free(certificate);
}

TEST(PeerCertificate, SignedKeyMatchesOpensslVector) {
  Keypair identity = identity_from_data();
  Bytes signature = *identity.sign(signed_key_message(read_data("spki.der")));
  EXPECT_EQ(signature, read_data("signature.bin"));
  EXPECT_EQ(encode_signed_key(identity.public_key().encode_protobuf(), signature), read_data("signed_key.der"));
}

TEST(PeerCertificate, OpensslMadeCertificateIsAccepted) {
  auto parsed = tls_parse_certificate(read_data("openssl_cert.der"));
  ASSERT_TRUE(parsed) << peer_cert_error_name(parsed.error());
  EXPECT_EQ(certificate_peer_id(*parsed), PeerId::from_public_key(identity_from_data().public_key()));
}

// ---- the table -------------------------------------------------------------------------------

enum class P2p { Valid, OtherSigner, OtherSpki, Garbage, BadKeyType, None, Twice, NotCritical };

struct Case {
  const char* name;
  P2p p2p;
  CertSpec spec;
  std::optional<Extension> extra;
  std::optional<PeerCertError> expected;
};

std::vector<Extension> p2p_extensions(P2p kind, const Keypair& identity, const BuiltKey& key) {
  Keypair other = Keypair::generate_ed25519();
  const std::string oid(kP2pExtensionOid);
  switch (kind) {
    case P2p::Valid: return {{oid, true, p2p_value(identity, identity.public_key(), key.spki)}};
    case P2p::NotCritical: return {{oid, false, p2p_value(identity, identity.public_key(), key.spki)}};
    case P2p::OtherSigner: return {{oid, true, p2p_value(other, identity.public_key(), key.spki)}};
    case P2p::OtherSpki: {
      BuiltKey another = make_key("P-256");
      EVP_PKEY_free(another.key);
      return {{oid, true, p2p_value(identity, identity.public_key(), another.spki)}};
    }
    case P2p::Garbage: return {{oid, true, to_bytes("not a SignedKey")}};
    case P2p::BadKeyType: {
      Bytes proto = identity.public_key().encode_protobuf();
      proto[1] = 0x02;  // secp256k1: not a key this system accepts
      return {{oid, true, encode_signed_key(proto, *identity.sign(signed_key_message(key.spki)))}};
    }
    case P2p::None: return {};
    case P2p::Twice: {
      Bytes value = p2p_value(identity, identity.public_key(), key.spki);
      return {{oid, true, value}, {oid, true, value}};
    }
  }
  return {};
}

TEST(PeerCertificate, TableOfCertificates) {
  const Extension unknown_critical{"1.2.3.4.5", true, {0x05, 0x00}};
  const Extension unknown_plain{"1.2.3.4.5", false, {0x05, 0x00}};
  const std::int64_t now = 1'800'000'000;
  const std::vector<Case> cases = {
      {"valid", P2p::Valid, {}, {}, {}},
      {"p2p extension not critical", P2p::NotCritical, {}, {}, {}},
      {"extra non-critical extension", P2p::Valid, {}, unknown_plain, {}},
      {"extra critical extension", P2p::Valid, {}, unknown_critical, PeerCertError::UnsupportedCriticalExtension},
      {"expired one second ago", P2p::Valid, {.not_after = now - 1}, {}, PeerCertError::InvalidCertValidity},
      {"not yet valid", P2p::Valid, {.not_before = now + 1}, {}, PeerCertError::InvalidCertValidity},
      {"began one second ago", P2p::Valid, {.not_before = now - 1}, {}, {}},
      {"ends exactly now", P2p::Valid, {.not_after = now}, {}, {}},
      {"begins exactly now", P2p::Valid, {.not_before = now}, {}, {}},
      {"extension signed by another identity", P2p::OtherSigner, {}, {}, PeerCertError::UnknownIssuer},
      {"extension vouches for another key", P2p::OtherSpki, {}, {}, PeerCertError::UnknownIssuer},
      {"identity key of another type", P2p::BadKeyType, {}, {}, PeerCertError::UnknownIssuer},
      {"extension value not a SignedKey", P2p::Garbage, {}, {}, PeerCertError::ExtensionValueInvalid},
      {"no p2p extension", P2p::None, {}, {}, PeerCertError::BadDer},
      {"two p2p extensions", P2p::Twice, {}, {}, PeerCertError::BadDer},
      {"self-signature broken", P2p::Valid, {.corrupt_self_signature = true}, {}, PeerCertError::SignatureAlgorithmMismatch},
      {"P-521 with SHA-512", P2p::Valid, {.curve = "P-521", .digest = EVP_sha512}, {}, PeerCertError::SignatureAlgorithmMismatch},
      {"P-384 with SHA-384", P2p::Valid, {.curve = "P-384", .digest = EVP_sha384}, {}, {}},
      {"P-256 signed with SHA-384", P2p::Valid, {.digest = EVP_sha384}, {}, PeerCertError::UnsupportedSignatureAlgorithm},
  };
  Keypair identity = Keypair::generate_ed25519();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltKey key = make_key(c.spec.curve);
    auto extensions = p2p_extensions(c.p2p, identity, key);
    if (c.extra) extensions.push_back(*c.extra);
    auto parsed = tls_parse_certificate(build(c.spec, extensions, key), at(now));
    EVP_PKEY_free(key.key);
    if (!c.expected) {
      ASSERT_TRUE(parsed) << peer_cert_error_name(parsed.error());
      EXPECT_EQ(certificate_peer_id(*parsed), PeerId::from_public_key(identity.public_key()));
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(peer_cert_error_name(parsed.error()), peer_cert_error_name(*c.expected));
    }
  }
}

TEST(PeerCertificate, GarbageAndDamagedBytesAreBadDer) {
  auto generated = tls_generate_certificate(Keypair::generate_ed25519());
  ASSERT_TRUE(generated);
  Bytes truncated(generated->certificate_der.begin(), generated->certificate_der.begin() + 100);
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}}, {"text", to_bytes("hello, certificate")}, {"truncated", truncated}, {"one byte", {0x30}}};
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    auto parsed = tls_parse_certificate(bytes);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), PeerCertError::BadDer);
  }
  // Bytes after a whole certificate are ignored.
  Bytes trailing = generated->certificate_der;
  trailing.push_back(0x00);
  EXPECT_TRUE(tls_parse_certificate(trailing));
}

// ---- the verifier ----------------------------------------------------------------------------

TEST(PeerCertificateVerifier, ChainAndExpectedPeer) {
  Keypair identity = Keypair::generate_ed25519();
  auto generated = tls_generate_certificate(identity);
  ASSERT_TRUE(generated);
  const PeerId peer = PeerId::from_public_key(identity.public_key());
  ByteView one[] = {generated->certificate_der};
  Bytes garbage = to_bytes("garbage");
  ByteView two[] = {generated->certificate_der, garbage};

  EXPECT_EQ(verify_presented_certificates(one, std::nullopt), peer);
  EXPECT_EQ(verify_presented_certificates(one, peer), peer);
  EXPECT_EQ(verify_presented_certificates(one, PeerId::random()).error(), kUnexpectedPeer);
  // The second certificate is never parsed: the chain length decides first.
  EXPECT_EQ(verify_presented_certificates(two, std::nullopt).error(), kOneCertificateOnly);
  EXPECT_EQ(verify_presented_certificates({}, std::nullopt).error(), kOneCertificateOnly);
  ByteView bad[] = {garbage};
  EXPECT_EQ(verify_presented_certificates(bad, std::nullopt).error(), "invalid certificate: bad encoding");
}

}  // namespace
}  // namespace corvetail::p2p::tls
