#pragma once
// People whose chat requests are refused (`chat_blocked`). Blocking a person is apart from
// blocking one chat, which is that chat's `state`.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Blocks the person; blocking again keeps the first `blocked_at` and replaces the name only
/// with a non-empty one.
Result<void> block_peer(SqliteStore& store, ByteView peer, std::string_view name, std::int64_t blocked_at);
/// True when the person was blocked.
Result<bool> unblock_peer(SqliteStore& store, ByteView peer);
Result<bool> is_peer_blocked(SqliteStore& store, ByteView peer);
Result<std::optional<BlockedPeerRow>> get_blocked_peer(SqliteStore& store, ByteView peer);
/// Most recently blocked first, ties by peer bytes ascending.
Result<std::vector<BlockedPeerRow>> list_blocked_peers(SqliteStore& store);

}  // namespace corvetail::core
