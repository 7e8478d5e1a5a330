#pragma once
// Envelopes waiting to be confirmed by the Nerve nodes, by message id. An id already queued
// stays as it is: a second publication within the same second is the same entry.
#include <cstdint>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// True when the entry is new, false when the id was already queued.
Result<bool> enqueue_nerve_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                  ByteView envelope, std::int64_t created_at);

}  // namespace corvetail::core
