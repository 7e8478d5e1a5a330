#pragma once
// The stored copy of the private-chat sends still waiting for someone of the chat to listen,
// so they survive a restart. A send stored again under its id replaces the earlier one.
#include <cstdint>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

Result<void> enqueue_live_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                 ByteView envelope, std::int64_t created_at);

}  // namespace corvetail::core
