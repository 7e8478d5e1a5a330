/*
 * Reads a statistics record from protobuf through a field switch handed to `pb::decode`; with no
 * writer beside it, the numbers must follow what the publishing nodes send.
 */
#include "core/records/network_stats.hpp"

#include "p2p/protobuf/reader.hpp"

namespace corvetail::core {
namespace pb = p2p::protobuf;
namespace {

pb::Status network_stats_field(pb::Field& f, NetworkStats& s) {
  switch (f.number()) {
    case 1: return f.int64("total_groups", s.total_groups);
    case 2: return f.int64("total_messages", s.total_messages);
    case 3: return f.int64("timestamp", s.timestamp);
    case 4: return f.string("nerve_id", s.nerve_id);
    case 5: return f.strings("group_ids", s.group_ids);
    case 6: return f.int64("storage_bytes", s.storage_bytes);
    case 7: return f.int64("media_count", s.media_count);
    case 8: return f.uint32("schema_version", s.schema_version);
    case 9: return f.strings("client_peer_ids", s.client_peer_ids);
    // Fields from a newer schema are passed over, and `schema_version` is stored without being
    // compared with anything here.
    default: return f.skip();
  }
}

}  // namespace

RecordResult<NetworkStats> decode_network_stats(ByteView input) {
  return pb::decode<NetworkStats>(input, "NetworkStats", network_stats_field);
}

}  // namespace corvetail::core
