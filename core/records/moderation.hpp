#pragma once
// Signed and derived records that change how a group's messages are shown or kept.
#include <cstdint>
#include <string>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct ContentLike {
  std::string id;
  std::string message_id;
  std::string group_id;
  Bytes voter_peer_id;
  double voter_score = 0.0;
  std::int64_t timestamp = 0;
  Bytes signature;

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
