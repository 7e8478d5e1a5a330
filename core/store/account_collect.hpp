#pragma once
// The local side of the account lists, gathered in one snapshot, against which the account-state
// projection measures how much of the account is present on this device.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct KeyedGroupFlags {
  bool in_groups = false;
  bool is_archived = false;
  bool has_messages = false;

  bool operator==(const KeyedGroupFlags&) const = default;
};

struct AccountLists {
  /// Every group this device holds a key for, private chats left out.
  std::unordered_map<std::string, KeyedGroupFlags> keyed_groups;
  /// Chat id to whether the chat is blocked.
  std::unordered_map<std::string, bool> chat_flags;
  /// Ids that carry a history-preview marker.
  std::unordered_set<std::string> preview_ids;
  /// Vault cid to whether the file has a thumbnail.
  std::unordered_map<std::string, bool> vault_files;
  /// Private-chat keys merged and still waiting to be applied.
  std::uint64_t pending_chats = 0;
};

Result<AccountLists> collect_account_lists(SqliteStore& store);

}  // namespace corvetail::core
