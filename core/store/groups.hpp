#pragma once
// The groups this node holds. A private chat is stored as a group too (its chat id is the group
// id); each listing says whether it includes them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/group.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Inserts the group or replaces its row whole.
Result<void> upsert_group(SqliteStore& store, const Group& group);

Result<std::optional<Group>> get_group(SqliteStore& store, std::string_view id);

/// The user's groups without the private chats, in the table's natural order.
Result<std::vector<Group>> load_groups(SqliteStore& store);

/// Every row of `groups`, private chats included, in no particular order.
Result<std::vector<Group>> list_all_groups(SqliteStore& store);

struct KeyedGroup {
  Group group;
  std::string key_hex;
  std::int64_t key_version = 0;
  bool operator==(const KeyedGroup&) const = default;
};
/// The groups (not private chats) the node holds a key for, by creation time then id.
Result<std::vector<KeyedGroup>> list_keyed_groups(SqliteStore& store);

/// The group's creator as far as this node may act on it (core/groups/group_creator.hpp): the
/// one its row proves, or `own_account` when the row names it; empty bytes when none, absent
/// when there is no such group. Every check of who may act as the group's creator asks here.
Result<std::optional<Bytes>> get_proven_group_creator(SqliteStore& store, std::string_view id,
                                                      ByteView own_account = {});

/// The group's last member count; an account change queues nothing for it, and no row (a group
/// left meanwhile) is no failure.
Result<void> set_group_member_count(SqliteStore& store, std::string_view id, std::uint32_t count);

/// Removes only the `groups` row; `purge_group` clears everything else.
Result<void> delete_group_row(SqliteStore& store, std::string_view id);

}  // namespace corvetail::core
