#pragma once
// Who sent a media object: the senders of the stored messages that carry it, in the order of
// their first such message. Synchronous; callers on the runtime use the blocking pool.
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// The distinct `sender_peer_id` values (as stored, possibly not a peer id) of the messages
/// whose `media_cid` is `media_cid`, by their oldest message (then by the bytes); empty ones
/// are left out.
Result<std::vector<Bytes>> list_media_senders(SqliteStore& store, std::string_view media_cid);

}  // namespace corvetail::core
