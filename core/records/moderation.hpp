#pragma once
// Signed and derived records that change how a group's messages are shown or kept.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// The largest fields a peer's like, report, tombstone or withdrawal may carry: a record with a
/// longer one does not decode, so nothing a node keeps or passes on of one is larger than a real
/// one is. Ids are time-ordered or random UUIDs and media ids 64 hex digits; peer ids are the
/// 38-byte identity form, signatures Ed25519's 64 bytes.
inline constexpr std::size_t kSignalIdCap = 128;  // a like's, a report's, a message's, a media object's
inline constexpr std::size_t kSignalGroupIdCap = 256;
inline constexpr std::size_t kSignalPeerIdCap = 64;
inline constexpr std::size_t kSignalSignatureCap = 64;
inline constexpr std::size_t kReportReasonCap = 1024;
inline constexpr std::size_t kLikeProofCap = 32;

/// How far ahead of this node's clock a signal's own time may be: two honest machines' clocks
/// differ by less. One dated further ahead is kept from nobody: kept withdrawals give way by
/// their dates, and pages hand votes and withdrawals on by them.
inline constexpr std::int64_t kSignalClockSkew = 600;
inline bool dated_ahead(std::int64_t timestamp, std::int64_t now) {
  return now <= std::numeric_limits<std::int64_t>::max() - kSignalClockSkew && timestamp > now + kSignalClockSkew;
}

struct ContentLike {
  std::string id;
  std::string message_id;
  std::string group_id;
  Bytes voter_peer_id;
  double voter_score = 0.0;
  std::int64_t timestamp = 0;
  Bytes signature;
  /// The voter's proof that it holds the group's key (core/crypto/member_proof.hpp), empty from
  /// older programs. Not signed: it proves the key, and the signature the voter.
  Bytes member_proof{};

  bool operator==(const ContentLike&) const = default;
};

struct ContentReport {
  std::string id;
  std::string message_id;
  std::string group_id;
  Bytes reporter_peer_id;
  double reporter_score = 0.0;
  std::string reason;
  std::int64_t timestamp = 0;
  Bytes signature;

  bool operator==(const ContentReport&) const = default;
};

/// Received and stored, never published by this node (no encoder).
struct ContentTombstone {
  std::string message_id;
  std::string group_id;
  double weighted_report_sum = 0.0;
  std::int64_t hidden_at = 0;

  bool operator==(const ContentTombstone&) const = default;
};

/// A group deletion, or in its archive-registration use the registering node's signal.
struct DeleteGroupSignal {
  std::string group_id;
  Bytes creator_peer_id;
  std::int64_t timestamp = 0;
  Bytes signature;

  bool operator==(const DeleteGroupSignal&) const = default;
};

struct DeleteMediaSignal {
  std::string message_id{};
  std::string group_id{};
  std::string media_cid{};
  Bytes sender_peer_id{};
  std::int64_t timestamp = 0;
  Bytes signature{};

  bool operator==(const DeleteMediaSignal&) const = default;
};

Bytes encode_content_like(const ContentLike& like);
RecordResult<ContentLike> decode_content_like(ByteView input);

Bytes encode_content_report(const ContentReport& report);
RecordResult<ContentReport> decode_content_report(ByteView input);

RecordResult<ContentTombstone> decode_content_tombstone(ByteView input);

Bytes encode_delete_group_signal(const DeleteGroupSignal& signal);
RecordResult<DeleteGroupSignal> decode_delete_group_signal(ByteView input);

Bytes encode_delete_media_signal(const DeleteMediaSignal& signal);
RecordResult<DeleteMediaSignal> decode_delete_media_signal(ByteView input);

}  // namespace corvetail::core
