#pragma once
// The stored copy of the node's group and private-chat sends that are not surely out yet (still
// waiting for someone of the topic to listen, or just handed to gossip), so they survive a
// restart. A send stored again under its id replaces the earlier one. Listings go oldest first,
// equal times in the order they were written.
#include <cstdint>
#include <map>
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

/// A row without its envelope.
struct LiveOutboxHead {
  std::string msg_id;
  std::string group_id;
  std::int64_t created_at = 0;
  bool operator==(const LiveOutboxHead&) const = default;
};

Result<void> enqueue_live_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                 ByteView envelope, std::int64_t created_at);

/// Every row.
Result<std::vector<LiveOutboxRow>> list_live_outbox(SqliteStore& store);

/// Every row's head.
Result<std::vector<LiveOutboxHead>> list_live_outbox_heads(SqliteStore& store);

/// The heads of the rows of one group or private chat.
Result<std::vector<LiveOutboxHead>> list_live_outbox_heads_of(SqliteStore& store, std::string_view group_id);

/// The envelopes of those of `msg_ids` that have a row.
Result<std::map<std::string, Bytes>> get_live_outbox_envelopes(SqliteStore& store, const std::vector<std::string>& msg_ids);

/// Deletes the rows of these ids, all or none.
Result<void> delete_live_outbox(SqliteStore& store, const std::vector<std::string>& msg_ids);

/// Deletes every row of one group or private chat.
Result<void> delete_live_outbox_of(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
