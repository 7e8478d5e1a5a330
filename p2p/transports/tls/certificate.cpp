/*
 * Creates and checks self-signed X.509 certificates that bind a TLS key to a peer's identity key.
 * The bond is an extension holding the identity's public key and its signature over a fixed prefix
 * followed by the certificate's public key; both sides build that message with the same function.
 * Generation makes a new P-256 key, has the identity sign it, fills in the fields and signs the
 * certificate last. Parsing checks the extension, the validity period, the signature scheme, the
 * self-signature and finally the identity's signature, and the first check to fail decides the
 * error.
 */
#include "p2p/transports/tls/certificate.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>
#include <memory>
#include <optional>

namespace corvetail::p2p::tls {

namespace {

// The free function is a template argument, so the deleter has no state and each pointer type
// below releases with the function that matches its OpenSSL type.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using PssPtr = std::unique_ptr<RSA_PSS_PARAMS, Deleter<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>>;

// ---- DER of SignedKey: SEQUENCE { OCTET STRING, OCTET STRING } -----------------------------

void der_length(Bytes& out, std::size_t length) {
  // Short form: a length up to 127 is its own single byte, so 70 is written as 46 hex.
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  Bytes digits;
  // Long form: the length's bytes, most significant first, behind a byte that counts them. 300 is
  // 012C hex and becomes 82 01 2C.
  for (std::size_t rest = length; rest != 0; rest >>= 8) digits.insert(digits.begin(), rest & 0xFF);
  out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
  append(out, digits);
}

void der_element(Bytes& out, std::uint8_t tag, ByteView content) {
  out.push_back(tag);
  der_length(out, content.size());
  append(out, content);
}

// Reads one element of `tag` in minimal DER from the front of `in`; its content, or none.
std::optional<ByteView> read_der(ByteView& in, std::uint8_t tag) {
  // On failure `in` is left as it was; it moves past the element only on success.
  if (in.size() < 2 || in[0] != tag) return std::nullopt;
  std::size_t length = in[1];
  std::size_t header = 2;
  if (length & 0x80) {
    std::size_t digits = length & 0x7F;
    // Refuses the indefinite form (80 hex), lengths of more than four bytes, truncated input and a
    // leading zero. The size test has to come before in[2] is read.
    if (digits == 0 || digits > 4 || in.size() < 2 + digits || in[2] == 0) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < digits; ++i) length = (length << 8) | in[2 + i];
    // A length below 128 must use the short form, so 81 05 is refused although it can be read as
    // 5. Each value thus has a single accepted encoding.
    if (length < 0x80) return std::nullopt;
    header += digits;
  }
  // Written as a subtraction because header + length could overflow where size_t is narrow; the
  // checks above ensure that the input is at least as long as the header.
  if (in.size() - header < length) return std::nullopt;
  ByteView content = in.subspan(header, length);
  in = in.subspan(header + length);
  return content;
}

// Both views point into the decoded input and are valid only as long as those bytes are.
struct SignedKey {
  ByteView public_key;
  ByteView signature;
};

std::optional<SignedKey> decode_signed_key(ByteView value) {
  auto sequence = read_der(value, 0x30);
  // read_der has moved `value` past the sequence, so anything left is trailing data and makes the
  // whole value invalid. The same holds for the inside of the sequence after its second string.
  if (!sequence || !value.empty()) return std::nullopt;
  auto public_key = read_der(*sequence, 0x04);
  if (!public_key) return std::nullopt;
  auto signature = read_der(*sequence, 0x04);
  if (!signature || !sequence->empty()) return std::nullopt;
  return SignedKey{*public_key, *signature};
}

// ---- OpenSSL helpers -------------------------------------------------------------------------

// The DER of a key through one of OpenSSL's i2d encoders; empty when it fails.
template <class Key, class Encode>
Bytes der_of(Key* key, Encode encode) {
  // With a null pointer the encoder allocates the buffer itself, which is why it must be released
  // with OPENSSL_free after copying.
  unsigned char* out = nullptr;
  int length = encode(key, &out);
  if (length <= 0) return {};
  Bytes bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

// Encodes the key information held by the certificate, for checking. Its sibling starts from the
// key object, because generation needs the bytes before a certificate exists.
Bytes spki_der(X509_PUBKEY* key) { return der_of(key, i2d_X509_PUBKEY); }
Bytes pkey_spki_der(EVP_PKEY* key) { return der_of(key, i2d_PUBKEY); }

std::string oid_text(const ASN1_OBJECT* object) {
  char buffer[128];
  // The last argument asks for dotted numbers even when OpenSSL knows a name, since the callers
  // compare with dotted text.
  int length = OBJ_obj2txt(buffer, sizeof(buffer), object, 1);
  // The call returns the full length of the text even if it had to cut it, so a length of 128 or
  // more means that the buffer is incomplete.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Seconds since 1970 of an ASN.1 time; none when it is not a valid time.
std::optional<std::int64_t> epoch_seconds(const ASN1_TIME* time) {
  std::tm parts{};
  // The null check matters: ASN1_TIME_to_tm takes null to mean the current time and would report
  // success.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  // timegm reads the parts as UTC; mktime would shift them by the local time zone.
  return static_cast<std::int64_t>(timegm(&parts));
}

// ---- generation ------------------------------------------------------------------------------

Result<void> serial_from_point(EVP_PKEY* key, X509* certificate) {
  // An uncompressed P-256 point needs 65 bytes, a form byte and two coordinates of 32, and fits
  // with room to spare. Only point_size bytes are hashed.
  std::array<unsigned char, 133> point{};
  std::size_t point_size = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                      &point_size) != 1) {
    return fail("certificate key has no public point");
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(point.data(), point_size, digest.data());
  // The serial is the first 20 of the digest's 32 bytes read as a big-endian number, so it depends
  // on the key alone and the same key gives the same serial.
  BnPtr number(BN_bin2bn(digest.data(), 20, nullptr));
  // Writes straight into the serial number that the certificate owns, so there is nothing to
  // attach afterwards.
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate))) {
    return fail("certificate serial number");
  }
  return {};
}

Result<void> add_p2p_extension(X509* certificate, ByteView value) {
  ObjPtr oid(OBJ_txt2obj(std::string(kP2pExtensionOid).c_str(), 1));
  OctetPtr octets(ASN1_OCTET_STRING_new());
  if (!oid || !octets || ASN1_OCTET_STRING_set(octets.get(), value.data(), static_cast<int>(value.size())) != 1) {
    return fail("p2p extension value");
  }
  // The 1 marks the extension as critical: a verifier that does not know it has to refuse the
  // certificate instead of ignoring the identity.
  ExtPtr extension(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, octets.get()));
  // The certificate takes a copy, so the local objects are still released here; -1 appends at the
  // end.
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) return fail("p2p extension");
  return {};
}

Result<Bytes> private_key_pkcs8(EVP_PKEY* key) {
  Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  unsigned char* out = nullptr;
  // A failed conversion is turned into -1 so that both failures take the same exit below.
  int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) : -1;
  if (length <= 0) return fail("certificate key encoding");
  Bytes bytes(out, out + length);
  // This buffer held the private key, so it is wiped before it is released; the caller owns the
  // copy.
  OPENSSL_clear_free(out, static_cast<std::size_t>(length));
  return bytes;
}

// ---- checks ----------------------------------------------------------------------------------

struct ExtensionContent {
  PublicKey identity;
  Bytes signature;
};

// Step 2 and 3: the one p2p extension, no other critical one.
tl::expected<ExtensionContent, PeerCertError> read_extensions(X509* certificate) {
  std::optional<ExtensionContent> found;
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate, i);
    if (oid_text(X509_EXTENSION_get_object(extension)) == kP2pExtensionOid) {
      // A second p2p extension is refused, since it would leave open which identity counts. A
      // missing one gives the same error after the loop.
      if (found) return tl::unexpected(PeerCertError::BadDer);
      const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
      auto signed_key = decode_signed_key(ByteView(ASN1_STRING_get0_data(data),
                                                   static_cast<std::size_t>(ASN1_STRING_length(data))));
      if (!signed_key) return tl::unexpected(PeerCertError::ExtensionValueInvalid);
      auto identity = PublicKey::try_decode_protobuf(signed_key->public_key);
      // A well-formed value whose key cannot be decoded names no usable identity, so it shares its
      // error with a failed identity signature.
      if (!identity) return tl::unexpected(PeerCertError::UnknownIssuer);
      found = ExtensionContent{*identity, Bytes(signed_key->signature.begin(), signed_key->signature.end())};
    } else if (X509_EXTENSION_get_critical(extension)) {
      return tl::unexpected(PeerCertError::UnsupportedCriticalExtension);
    }
  }
  if (!found) return tl::unexpected(PeerCertError::BadDer);
  return std::move(*found);
}

// The PSS algorithm identifier does not name a hash; it stands in the parameters, which therefore
// have to be decoded.
tl::expected<SignatureScheme, PeerCertError> pss_scheme(const X509_ALGOR* algorithm) {
  const void* parameter = nullptr;
  int type = 0;
  X509_ALGOR_get0(nullptr, &type, &parameter, algorithm);
  if (type != V_ASN1_SEQUENCE) return tl::unexpected(PeerCertError::UnsupportedSignatureAlgorithm);
  const ASN1_STRING* sequence = static_cast<const ASN1_STRING*>(parameter);
  const unsigned char* cursor = ASN1_STRING_get0_data(sequence);
  PssPtr params(d2i_RSA_PSS_PARAMS(nullptr, &cursor, ASN1_STRING_length(sequence)));
  // An absent hash field means the standard's default, SHA-1, which is not accepted.
  if (!params || params->hashAlgorithm == nullptr) return tl::unexpected(PeerCertError::UnsupportedSignatureAlgorithm);
  std::string hash = oid_text(params->hashAlgorithm->algorithm);
  if (hash == "2.16.840.1.101.3.4.2.1") return SignatureScheme::RsaPssSha256;
  if (hash == "2.16.840.1.101.3.4.2.2") return SignatureScheme::RsaPssSha384;
  if (hash == "2.16.840.1.101.3.4.2.3") return SignatureScheme::RsaPssSha512;
  return tl::unexpected(PeerCertError::UnsupportedSignatureAlgorithm);
}

// The scheme named by the subject-key algorithm and the signature algorithm together.
tl::expected<SignatureScheme, PeerCertError> certificate_scheme(X509* certificate) {
  const ASN1_OBJECT* key_algorithm = nullptr;
  X509_ALGOR* key_parameters = nullptr;
  // The get0 calls lend pointers into the certificate; nothing obtained here is freed, and nothing
  // may be used after the certificate is gone.
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &key_parameters, X509_get_X509_PUBKEY(certificate));
  X509_ALGOR_get0(&key_algorithm, nullptr, nullptr, key_parameters);
  const X509_ALGOR* signature_algorithm = nullptr;
  X509_get0_signature(nullptr, &signature_algorithm, certificate);
  const ASN1_OBJECT* signature_object = nullptr;
  X509_ALGOR_get0(&signature_object, nullptr, nullptr, signature_algorithm);
  const std::string key = oid_text(key_algorithm);
  const std::string signature = oid_text(signature_object);

  if (key == "1.2.840.113549.1.1.1") {
    if (signature == "1.2.840.113549.1.1.11") return SignatureScheme::RsaPkcs1Sha256;
    if (signature == "1.2.840.113549.1.1.12") return SignatureScheme::RsaPkcs1Sha384;
    if (signature == "1.2.840.113549.1.1.13") return SignatureScheme::RsaPkcs1Sha512;
    // The other RSA identifiers include their hash, while this one needs a look at its parameters.
    if (signature == "1.2.840.113549.1.1.10") return pss_scheme(signature_algorithm);
  } else if (key == "1.2.840.10045.2.1") {
    int type = 0;
    const void* parameter = nullptr;
    X509_ALGOR_get0(nullptr, &type, &parameter, key_parameters);
    // The curve must be given by name, as an object identifier; spelled-out curve parameters are
    // refused as bad encoding.
    if (type != V_ASN1_OBJECT) return tl::unexpected(PeerCertError::BadDer);
    const std::string curve = oid_text(static_cast<const ASN1_OBJECT*>(parameter));
    // Each curve goes with one hash only: a P-256 key with an ECDSA SHA-384 signature is
    // unsupported, although both are known on their own.
    if (curve == "1.2.840.10045.3.1.7" && signature == "1.2.840.10045.4.3.2") return SignatureScheme::EcdsaP256Sha256;
    if (curve == "1.3.132.0.34" && signature == "1.2.840.10045.4.3.3") return SignatureScheme::EcdsaP384Sha384;
    if (curve == "1.3.132.0.35" && signature == "1.2.840.10045.4.3.4") return SignatureScheme::EcdsaP521Sha512;
    return tl::unexpected(PeerCertError::UnsupportedSignatureAlgorithm);
  }
  if (signature == "1.3.101.112") return SignatureScheme::Ed25519;
  if (signature == "1.3.101.113") return SignatureScheme::Ed448;
  return tl::unexpected(PeerCertError::UnsupportedSignatureAlgorithm);
}

// Selects the schemes to which the minimum key size applies.
bool is_rsa(SignatureScheme scheme) {
  return scheme == SignatureScheme::RsaPkcs1Sha256 || scheme == SignatureScheme::RsaPkcs1Sha384 ||
         scheme == SignatureScheme::RsaPkcs1Sha512 || scheme == SignatureScheme::RsaPssSha256 ||
         scheme == SignatureScheme::RsaPssSha384 || scheme == SignatureScheme::RsaPssSha512;
}

// The certificate's self-signature under its own scheme. OpenSSL verifies with the algorithm
// the certificate names, which the scheme table has already tied to the key.
tl::expected<void, PeerCertError> check_self_signature(X509* certificate, SignatureScheme scheme) {
  // The scheme table recognises these two, but certificates that use them are refused here.
  if (scheme == SignatureScheme::EcdsaP521Sha512 || scheme == SignatureScheme::Ed448) {
    return tl::unexpected(PeerCertError::UnsupportedSignatureAlgorithm);
  }
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr) return tl::unexpected(PeerCertError::InvalidSignatureForPublicKey);
  // A modulus of 2047 bits is refused and one of 2048 passes.
  if (is_rsa(scheme) && EVP_PKEY_get_bits(key) < 2048) {
    return tl::unexpected(PeerCertError::InvalidSignatureForPublicKey);
  }
  // Success shows that the certificate was signed with the private half of the key it contains; it
  // says nothing yet about the identity.
  if (X509_verify(certificate, key) != 1) return tl::unexpected(PeerCertError::InvalidSignatureForPublicKey);
  return {};
}

}  // namespace

std::string_view peer_cert_error_name(PeerCertError error) {
  // There is no default case, so a compiler can warn when a new enumerator lacks a name; the
  // return after the switch covers values outside the enumeration.
  switch (error) {
    case PeerCertError::BadDer: return "BadDer";
    case PeerCertError::ExtensionValueInvalid: return "ExtensionValueInvalid";
    case PeerCertError::UnknownIssuer: return "UnknownIssuer";
    case PeerCertError::UnsupportedCriticalExtension: return "UnsupportedCriticalExtension";
    case PeerCertError::InvalidCertValidity: return "InvalidCertValidity";
    case PeerCertError::SignatureAlgorithmMismatch: return "SignatureAlgorithmMismatch";
    case PeerCertError::UnsupportedSignatureAlgorithm: return "UnsupportedSignatureAlgorithm";
    case PeerCertError::UnsupportedSignatureAlgorithmForPublicKey: return "UnsupportedSignatureAlgorithmForPublicKey";
    case PeerCertError::InvalidSignatureForPublicKey: return "InvalidSignatureForPublicKey";
  }
  return "Unknown";
}

std::string peer_cert_error_text(PeerCertError error) {
  if (error == PeerCertError::BadDer) return "invalid certificate: bad encoding";
  if (error == PeerCertError::InvalidSignatureForPublicKey) return "invalid certificate: bad signature";
  // UnknownIssuer, for instance, reads "invalid certificate: other (UnknownIssuer)".
  return "invalid certificate: other (" + std::string(peer_cert_error_name(error)) + ")";
}

// The inner strings are built first because the sequence's length must be known before its header
// is written. A 36-byte key and a 64-byte signature give 38 + 66 = 104 bytes of content and 106 in
// all.
Bytes encode_signed_key(ByteView identity_public_key_protobuf, ByteView signature) {
  Bytes content;
  der_element(content, 0x04, identity_public_key_protobuf);
  der_element(content, 0x04, signature);
  Bytes out;
  der_element(out, 0x30, content);
  return out;
}

// Signer and verifier must build exactly the same bytes, so a change here invalidates certificates
// from peers that lack it. The prefix keeps the signature from passing for one made over other
// data.
Bytes signed_key_message(ByteView spki_der) {
  Bytes message = to_bytes(kSignaturePrefix);
  append(message, spki_der);
  return message;
}

Result<GeneratedCertificate> tls_generate_certificate(const Keypair& identity) {
  // Every call makes a new TLS key; the identity key only signs and never becomes the
  // certificate's key.
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail("certificate key generation failed");
  auto signature = identity.sign(signed_key_message(pkey_spki_der(key.get())));
  if (!signature) return fail("identity key could not sign the certificate key");
  Bytes extension = encode_signed_key(identity.public_key().encode_protobuf(), *signature);

  X509Ptr certificate(X509_new());
  NamePtr empty(X509_NAME_new());
  // Both names stay empty because the identity is carried by the extension. The period from 1975
  // to 4096 makes the certificate practically independent of clocks, and the X509 variant of the
  // setter picks the time format that the standard wants for each year.
  if (!certificate || !empty || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
      X509_set_issuer_name(certificate.get(), empty.get()) != 1 ||
      X509_set_subject_name(certificate.get(), empty.get()) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notBefore(certificate.get()), "19750101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate.get()), "40960101000000Z") != 1 ||
      X509_set_pubkey(certificate.get(), key.get()) != 1) {
    return fail("certificate fields");
  }
  if (auto serial = serial_from_point(key.get(), certificate.get()); !serial) return tl::unexpected(serial.error());
  if (auto added = add_p2p_extension(certificate.get(), extension); !added) return tl::unexpected(added.error());
  // Must come after all other changes: the signature covers the serial, the dates, the key and the
  // extension, and a later change would break it.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) return fail("certificate signature");

  unsigned char* der = nullptr;
  int length = i2d_X509(certificate.get(), &der);
  if (length <= 0) return fail("certificate encoding");
  GeneratedCertificate out{Bytes(der, der + length), {}};
  OPENSSL_free(der);
  auto pkcs8 = private_key_pkcs8(key.get());
  if (!pkcs8) return tl::unexpected(pkcs8.error());
  out.private_key_pkcs8 = std::move(*pkcs8);
  return out;
}

tl::expected<PeerCertificate, PeerCertError> tls_parse_certificate(ByteView der,
                                                                   std::chrono::system_clock::time_point now) {
  // d2i advances the pointer it is given, so it gets a local copy.
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!certificate) return tl::unexpected(PeerCertError::BadDer);

  // Runs before the dates are looked at: an expired certificate without the extension reports
  // BadDer, not InvalidCertValidity.
  auto extension = read_extensions(certificate.get());
  if (!extension) return tl::unexpected(extension.error());

  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto not_before = epoch_seconds(X509_get0_notBefore(certificate.get()));
  auto not_after = epoch_seconds(X509_get0_notAfter(certificate.get()));
  // Both ends belong to the period, so a certificate is still accepted in the very second of its
  // not_after.
  if (!not_before || !not_after || seconds < *not_before || seconds > *not_after) {
    return tl::unexpected(PeerCertError::InvalidCertValidity);
  }

  auto scheme = certificate_scheme(certificate.get());
  if (!scheme) return tl::unexpected(scheme.error());
  // The specific error of the check is replaced here, so a short RSA key, a refused scheme and a
  // wrong signature all reach the caller as SignatureAlgorithmMismatch.
  if (!check_self_signature(certificate.get(), *scheme)) return tl::unexpected(PeerCertError::SignatureAlgorithmMismatch);

  Bytes spki = spki_der(X509_get_X509_PUBKEY(certificate.get()));
  // This ties the identity to this very key. An extension copied from another peer's certificate
  // fails, since its signature covers a different public key.
  if (spki.empty() || !extension->identity.verify(signed_key_message(spki), extension->signature)) {
    return tl::unexpected(PeerCertError::UnknownIssuer);
  }
  return PeerCertificate{extension->identity, std::move(extension->signature), *scheme};
}

// The other overload takes the time as an argument, so validity can be checked against a chosen
// moment.
tl::expected<PeerCertificate, PeerCertError> tls_parse_certificate(ByteView der) {
  return tls_parse_certificate(der, std::chrono::system_clock::now());
}

// Derived from the identity key, not the TLS key, so a peer keeps its id when it generates a new
// certificate.
PeerId certificate_peer_id(const PeerCertificate& certificate) { return PeerId::from_public_key(certificate.identity); }

}  // namespace corvetail::p2p::tls
