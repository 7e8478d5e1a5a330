#pragma once
// The stored copy of the node's group and private-chat sends that are not surely out yet (still
// waiting for someone of the topic to listen, or just handed to gossip), so they survive a
// restart. A send stored again under its id replaces the earlier one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct LiveOutboxRow {
  std::string msg_id;
  std::string group_id;
  Bytes envelope;
  std::int64_t created_at = 0;
  bool operator==(const LiveOutboxRow&) const = default;
};

Result<void> enqueue_live_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                 ByteView envelope, std::int64_t created_at);

/// Every row, the oldest first; equal times in the order they were written.
Result<std::vector<LiveOutboxRow>> list_live_outbox(SqliteStore& store);

/// Deletes the rows of these ids, all or none.
Result<void> delete_live_outbox(SqliteStore& store, const std::vector<std::string>& msg_ids);

}  // namespace corvetail::core
