#pragma once
// Applying items that the user's other devices published: a group with its key and one of the
// user's chat links. Each decision reads the local row and writes in one immediate transaction,
// so nothing else of this file changes the row in between.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/records/group.hpp"
#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct GroupApplyOutcome {
  bool group_inserted = false;
  bool group_updated = false;
  bool key_inserted = false;

  bool operator==(const GroupApplyOutcome&) const = default;
};

struct ChatLinkApplyOutcome {
  /// Pending requests dropped because the link stopped working, in order of arrival.
  std::vector<ChatRequestRow> dropped_requests;
  bool link_written = false;
};

/// Creates the group or completes the stored row without overriding what is there, save a
/// creator the record proves, which replaces one the row does not prove (the caller hands in
/// only a creator this node may believe: core/groups/group_creator.hpp), and stores the key when
/// the group has none. A private chat's id, and a group whose deletion is kept here
/// (group_deletions.hpp), change nothing.
Result<GroupApplyOutcome> acct_apply_group(SqliteStore& store, const Group& group, std::string_view key_hex,
                                           std::uint32_t key_version);
/// Merges the link (`used` and `revoked` only ever become set) and, when this makes it dead,
/// drops the pending requests that came through it.
Result<ChatLinkApplyOutcome> acct_apply_chat_link(SqliteStore& store, const ChatLinkRow& link);

}  // namespace corvetail::core
