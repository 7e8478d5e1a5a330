#pragma once
// Statistics a Nerve node publishes about itself; this node only receives them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct NetworkStats {
  std::int64_t total_groups = 0;
  std::int64_t total_messages = 0;
  std::int64_t timestamp = 0;
  std::string nerve_id;  // a record with an empty one is discarded by its receiver
  std::vector<std::string> group_ids;
  std::int64_t storage_bytes = 0;
  std::int64_t media_count = 0;
  std::uint32_t schema_version = 0;
  std::vector<std::string> client_peer_ids;  // text form

  bool operator==(const NetworkStats&) const = default;
};

RecordResult<NetworkStats> decode_network_stats(ByteView input);

}  // namespace corvetail::core
