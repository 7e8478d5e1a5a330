#pragma once
// What the group list shows beside each group: the latest message, the number of senders and the
// unread count.
#include <cstdint>
#include <map>
#include <string>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The latest message of a group, as the group list previews it.
struct GroupPreview {
  std::string sender_name;
  Bytes sender_peer_id;
  std::string text;
  std::string media_type;
  std::int64_t timestamp = 0;
  bool operator==(const GroupPreview&) const = default;
};

/// Per group (private chats included) its newest message (the last stored of its newest second). A group without
/// messages, or whose lookup fails, has no entry.
Result<std::map<std::string, GroupPreview>> list_group_previews(SqliteStore& store);

/// Per group the number of distinct non-empty senders.
Result<std::map<std::string, std::uint64_t>> count_group_senders(SqliteStore& store);

/// Per group with a read cursor ("read_ts:" setting), the messages of others after the cursor.
/// Only counts above 0 are entered; a cursor that is not a number counts from 0.
Result<std::map<std::string, std::uint64_t>> count_unread_since_read(SqliteStore& store, ByteView own_peer_id);

}  // namespace corvetail::core
