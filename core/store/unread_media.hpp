#pragma once
// The media of a group that arrived after its read marker, for the group list's unseen-media
// badge.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// The group's messages with a media content id that another peer sent after `since`.
Result<std::uint64_t> count_unread_media(SqliteStore& store, std::string_view group_id, std::int64_t since,
                                         ByteView own_peer_id);

/// Per group with an integer read marker ("read_ts:" setting), the messages with a media content
/// id that another peer sent after the marker. Only counts above 0 are entered.
Result<std::map<std::string, std::uint64_t>> count_unread_media_since_read(SqliteStore& store,
                                                                           ByteView own_peer_id);

}  // namespace corvetail::core
