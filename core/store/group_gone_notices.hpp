#pragma once
// What the person is still to be told of the groups their creators deleted here (table
// `group_gone_notices`): the group's name as it stood and how many of the person's sends waited
// there and went with it. Kept from the deletion until the person dismissed the word on a page,
// whether or not a page was open when it happened, and across starts: a person who quit right
// after still learns which sends were dropped. One a group, the `kGroupGoneNoticesKept` latest;
// listings go oldest first. Writers hold the store's writer lock for the whole call, readers one
// read connection; every call returns the database error when a statement fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::int64_t kGroupGoneNoticesKept = 16;

struct GroupGoneNotice {
  std::string group_id;
  std::string name;
  std::uint64_t unsent = 0;
  bool operator==(const GroupGoneNotice&) const = default;
};

/// Keeps the notice, in place of one of the same group, as the latest; then only the
/// `kGroupGoneNoticesKept` latest stay. One transaction.
Result<void> keep_group_gone_notice(SqliteStore& store, const GroupGoneNotice& notice);

/// Every notice kept, oldest first.
Result<std::vector<GroupGoneNotice>> group_gone_notices(SqliteStore& store);

/// Drops the group's notice; whether one was kept.
Result<bool> drop_group_gone_notice(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
