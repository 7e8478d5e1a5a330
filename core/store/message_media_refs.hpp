#pragma once
// Every media object the stored messages name, with what it is and who sent it: the Lethe
// bootstrap scan offers these to the node's own ingest, the author first to fetch from.
// Synchronous; run it on a blocking worker.
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct MessageMediaRef {
  std::string cid;
  std::string mime;
  Bytes sender;  // the sender's peer id in its byte form, as stored
  bool operator==(const MessageMediaRef&) const = default;
};

/// Per message (oldest first): its main file with its media type ("application/octet-stream"
/// when empty), its thumbnail ("image/jpeg"), its HLS init piece and each segment
/// ("video/mp4"), each when non-empty. An id named twice comes twice.
Result<std::vector<MessageMediaRef>> list_message_media_refs(SqliteStore& store);

}  // namespace corvetail::core
