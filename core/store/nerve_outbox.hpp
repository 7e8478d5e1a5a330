#pragma once
// Envelopes waiting to be confirmed by the Nerve nodes, by outbox key (a message id, or a
// message id behind a prefix such as "retract:"). A key already queued stays as it is: a second
// publication within the same second is the same entry. Rows leave only when a push is
// accepted or the message is retracted; attempts only grow.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct NerveOutboxRow {
  std::string key;
  std::string group_id;
  Bytes envelope;
  std::int64_t attempts = 0;
  bool operator==(const NerveOutboxRow&) const = default;
};

/// True when the entry is new, false when the id was already queued.
Result<bool> enqueue_nerve_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                  ByteView envelope, std::int64_t created_at);

/// Up to `limit` rows, the oldest enqueued first.
Result<std::vector<NerveOutboxRow>> list_nerve_outbox(SqliteStore& store, std::int64_t limit);

/// Counts one more attempt at `now`; false when no row has the key (it went meanwhile).
Result<bool> bump_nerve_outbox_attempt(SqliteStore& store, std::string_view key, std::int64_t now);

Result<void> delete_nerve_outbox(SqliteStore& store, std::string_view key);

}  // namespace corvetail::core
