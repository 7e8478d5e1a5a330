#pragma once
// The people known to have joined each group: one row per person (the base58 peer id of the
// account, or of a peer whose account is not known), kept from every sighting (the hash table's
// members, the group topic's peers), so that a member counts while offline and a count
// gathered over several sightings keeps everyone seen. Rows go with the group (`purge_group`).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Anyone can subscribe to a topic or announce membership under a fresh key: a group keeps at
/// most this many members, so that a flood of made-up peers cannot grow the table without end.
inline constexpr std::int64_t kGroupMembersKept = 10000;

/// Adds the ids not yet recorded for the group while it holds fewer than `kGroupMembersKept`,
/// all or nothing; how many were new.
Result<std::size_t> note_group_members(SqliteStore& store, std::string_view group_id,
                                       const std::vector<std::string>& accounts);

/// Drops these ids from the group's members (a device recorded as itself before a certificate
/// named its account), all or nothing; how many were there.
Result<std::size_t> forget_group_members(SqliteStore& store, std::string_view group_id,
                                         const std::vector<std::string>& ids);

/// The accounts recorded for the group, in text order.
Result<std::vector<std::string>> group_members(SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::core
