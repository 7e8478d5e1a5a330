#pragma once
// The queue of sealed private-chat items waiting for delivery (`pchat_outbox`). The store keeps
// the items; when to try again is the sender's decision. Nothing here follows the account.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Queues an item due at once; its id (never reused).
Result<std::int64_t> enqueue_pchat_outbox(SqliteStore& store, std::int64_t kind, std::string_view addr,
                                          ByteView blob, std::int64_t now);
/// Items due at `now`, oldest queued first, at most `limit`.
Result<std::vector<PchatOutboxRow>> list_due_pchat_outbox(SqliteStore& store, std::int64_t now, std::uint64_t limit);
Result<void> update_pchat_outbox_attempt(SqliteStore& store, std::int64_t id, std::string_view acked,
                                         std::uint32_t attempts, std::int64_t next_try_at);
Result<void> delete_pchat_outbox_item(SqliteStore& store, std::int64_t id);
/// Drops items queued before `cutoff`; the number dropped.
Result<std::uint64_t> purge_pchat_outbox_before(SqliteStore& store, std::int64_t cutoff);
Result<std::uint64_t> count_pchat_outbox(SqliteStore& store);

}  // namespace corvetail::core
