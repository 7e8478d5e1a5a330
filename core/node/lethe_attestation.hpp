#pragma once
// A Lethe node's signed statement that it holds a content id at a given time, and its check.
// The signature covers 0x01, the content id and the attester's key (each after its u32
// big-endian length), then the time in nanoseconds as u64 big-endian: the same bytes the
// query codec writes for a version 1 record, from the version to the time.
//
// The checks run in a fixed order and the first failing one decides: version, attester and
// signature lengths, then the time (at most 60 s ahead, at most the given age old), and only
// then the key and the signature, so a record that is plainly stale costs no signature check.
#include <cstdint>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// The record as the query codec carries it. `content_id` holds the id's text as bytes: the
/// receiver checks it as UTF-8.
struct Attestation {
  std::uint8_t version = 1;
  Bytes content_id;
  Bytes attester;  // protobuf encoding of the attester's public key
  std::uint64_t timestamp_ns = 0;
  Bytes signature;
  bool operator==(const Attestation&) const = default;
};

inline constexpr std::uint32_t kAttestationContentIdCap = 128;
inline constexpr std::uint32_t kAttestationAttesterCap = 64;
inline constexpr std::uint32_t kAttestationSignatureCap = 128;
inline constexpr std::uint64_t kAttestationMaxAgeNs = 300'000'000'000ull;
inline constexpr std::uint64_t kAttestationMaxAheadNs = 60'000'000'000ull;

enum class AttestationErrorKind {
  WrongVersion,
  AttesterTooLong,
  SignatureTooLong,
  FromFuture,
  TooOld,
  BadAttesterKey,
  SignatureMismatch,
};

struct AttestationError {
  AttestationErrorKind kind;
  std::uint8_t version = 0;  // WrongVersion: the version found
  bool operator==(const AttestationError&) const = default;
};

/// Seconds × 10^9 + nanoseconds since the Unix epoch; 0 when the clock reads before 1970.
std::uint64_t unix_now_ns();

Bytes attestation_signed_bytes(ByteView content_id, ByteView attester, std::uint64_t timestamp_ns);

/// A version 1 record of `content_id` signed with the node's key, dated `now_ns`.
Attestation sign_attestation(const p2p::Keypair& keypair, std::string_view content_id, std::uint64_t now_ns);

/// The attester's peer id when the record passes every check at `now_ns`.
tl::expected<p2p::PeerId, AttestationError> verify_attestation(const Attestation& record, std::uint64_t now_ns,
                                                               std::uint64_t max_age_ns);

}  // namespace corvetail::core
