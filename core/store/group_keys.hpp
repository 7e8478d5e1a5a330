#pragma once
// The current key of every group and private chat, and every key-event wrap received or made.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct GroupKey {
  std::string key_hex;  // 64 lower-case hex characters
  std::uint32_t key_version = 0;
  bool operator==(const GroupKey&) const = default;
};

Result<std::optional<GroupKey>> get_group_key(SqliteStore& store, std::string_view group_id);

/// Stores the key, replacing an existing one's text and version (its `created_at` stays).
Result<void> upsert_group_key(SqliteStore& store, std::string_view group_id, std::string_view key_hex,
                              std::uint32_t key_version);

/// Stores the key only when the group has none; an existing key is never changed. True when a
/// row was inserted.
Result<bool> insert_group_key_if_absent(SqliteStore& store, std::string_view group_id, std::string_view key_hex,
                                        std::uint32_t key_version);

/// One wrap of a key event as stored: the event's fields with one of its wraps.
struct KeyEventRow {
  std::string group_id;
  std::uint32_t key_version = 0;
  Bytes created_by;  // the creator's peer id bytes
  std::int64_t timestamp = 0;
  Bytes recipient;
  Bytes eph_pub;
  Bytes nonce;
  Bytes sealed;
  Bytes signature;  // the whole event's, repeated on each of its rows
  bool operator==(const KeyEventRow&) const = default;
};

/// Stores the wrap; a wrap already stored under the same (group, version, creator, recipient) is
/// left as it was, without error.
Result<void> insert_key_event(SqliteStore& store, const KeyEventRow& row);

/// True when the group has any stored key event.
Result<bool> count_key_events(SqliteStore& store, std::string_view group_id);

Result<bool> has_key_event(SqliteStore& store, std::string_view group_id, std::uint32_t key_version,
                           ByteView created_by, ByteView recipient);

/// The group's wraps by timestamp (the order of equal timestamps is not fixed).
Result<std::vector<KeyEventRow>> list_key_events(SqliteStore& store, std::string_view group_id);

/// The number of the group's stored key events created by anyone but `peer_id`.
Result<std::uint64_t> count_key_events_by_others(SqliteStore& store, std::string_view group_id, ByteView peer_id);

}  // namespace corvetail::core
