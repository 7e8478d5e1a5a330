#pragma once
// The outer record of every publication on a group's gossip topic.
#include <cstdint>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct GossipEnvelope {
  std::int32_t envelope_type = 0;
  Bytes payload;
  Bytes sender_peer_id;
  std::int64_t timestamp = 0;

  bool operator==(const GossipEnvelope&) const = default;
};

/// Values of `envelope_type` that name a payload; any other value is unhandled.
namespace envelope_type {
inline constexpr std::int32_t chat_message = 0;
inline constexpr std::int32_t delete_media = 2;
inline constexpr std::int32_t unsealed_group_card = 7;
inline constexpr std::int32_t empty = 8;
inline constexpr std::int32_t network_stats = 9;
inline constexpr std::int32_t content_report = 10;
inline constexpr std::int32_t content_like = 11;
inline constexpr std::int32_t content_tombstone = 12;
inline constexpr std::int32_t delete_group = 13;
inline constexpr std::int32_t archive_registration = 14;
/// A member leaving the group: the message's signed source is who leaves, and the payload the
/// leave signed by its account (empty from older nodes; core/messaging/member_leave.hpp). Older
/// nodes still ignore it as an unhandled type.
inline constexpr std::int32_t member_left = 15;
inline constexpr std::int32_t key_event = 20;
inline constexpr std::int32_t sealed_group_card = 21;
}  // namespace envelope_type

Bytes encode_gossip_envelope(const GossipEnvelope& envelope);
RecordResult<GossipEnvelope> decode_gossip_envelope(ByteView input);

}  // namespace corvetail::core
