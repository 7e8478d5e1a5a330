/*
 * Builds, signs and checks timed statements about a content id. Signing and checking both rebuild
 * the signed bytes through attestation_signed_bytes, so a change to that layout invalidates
 * signatures made before it. The caller passes the current time in, which keeps the age checks
 * independent of the clock.
 */
#include "core/node/lethe_attestation.hpp"

#include <chrono>
#include <limits>


namespace corvetail::core {
namespace {

void append_be(Bytes& out, std::uint64_t value, std::size_t width) {
  // Highest byte first: 0x0102 at width 4 becomes 00 00 01 02. Testing before the decrement lets
  // the unsigned index stop after 0.
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_field(Bytes& out, ByteView bytes) {
  append_be(out, bytes.size(), 4);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

tl::unexpected<AttestationError> refuse(AttestationErrorKind kind, std::uint8_t version = 0) {
  return tl::unexpected(AttestationError{kind, version});
}

}  // namespace

std::uint64_t unix_now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

Bytes attestation_signed_bytes(ByteView content_id, ByteView attester, std::uint64_t timestamp_ns) {
  Bytes out;
  // 17 is the version byte, two 4-byte lengths and the 8-byte time.
  out.reserve(17 + content_id.size() + attester.size());
  // Fixed at 1, since verify_attestation turns away other versions before it gets here.
  out.push_back(0x01);
  append_field(out, content_id);
  append_field(out, attester);
  append_be(out, timestamp_ns, 8);
  return out;
}

Attestation sign_attestation(const p2p::Keypair& keypair, std::string_view content_id, std::uint64_t now_ns) {
  Attestation record;
  record.content_id = Bytes(content_id.begin(), content_id.end());
  // Must be set before signing, because the signature covers the encoded key.
  record.attester = keypair.public_key().encode_protobuf();
  record.timestamp_ns = now_ns;
  // Ed25519 signing cannot fail.
  record.signature = *keypair.sign(attestation_signed_bytes(record.content_id, record.attester, now_ns));
  return record;
}

tl::expected<p2p::PeerId, AttestationError> verify_attestation(const Attestation& record, std::uint64_t now_ns,
                                                               std::uint64_t max_age_ns) {
  using Kind = AttestationErrorKind;
  if (record.version != 1) return refuse(Kind::WrongVersion, record.version);
  if (record.attester.size() > kAttestationAttesterCap) return refuse(Kind::AttesterTooLong);
  if (record.signature.size() > kAttestationSignatureCap) return refuse(Kind::SignatureTooLong);
  // Stops at the largest value instead of wrapping, which would make a current record look as if
  // it came from the future.
  const auto latest = now_ns > std::numeric_limits<std::uint64_t>::max() - kAttestationMaxAheadNs
                          ? std::numeric_limits<std::uint64_t>::max()
                          : now_ns + kAttestationMaxAheadNs;
  if (record.timestamp_ns > latest) return refuse(Kind::FromFuture);
  // A record dated slightly ahead counts as age 0; a plain subtraction would wrap to a huge age
  // and refuse it as too old.
  const auto age = now_ns > record.timestamp_ns ? now_ns - record.timestamp_ns : 0;
  if (age > max_age_ns) return refuse(Kind::TooOld);
  auto key = p2p::PublicKey::try_decode_protobuf(record.attester);
  if (!key) return refuse(Kind::BadAttesterKey);
  if (!key->verify(attestation_signed_bytes(record.content_id, record.attester, record.timestamp_ns),
                   record.signature)) {
    return refuse(Kind::SignatureMismatch);
  }
  return p2p::PeerId::from_public_key(*key);
}

}  // namespace corvetail::core
