#pragma once
// The stored copy of the private-chat sends still waiting for someone of the chat to listen,
// so they survive a restart. A send stored again under its id replaces the earlier one.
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

Result<void> delete_live_outbox(SqliteStore& store, std::string_view msg_id);

}  // namespace corvetail::core
