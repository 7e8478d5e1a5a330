#pragma once
// The signed withdrawals of group messages by their authors that this node holds (table
// `message_deletions`), kept so that its history pages carry them to members who were not
// listening when they went out. A withdrawal is held whether or not this node has the row yet: a
// member who never had the row passes it on all the same, and a row that comes later is checked
// against it then. One withdrawal per (group, message, signer): a signer who is not the row's
// author withdraws nothing, and must not crowd out the author's own. Remote peers add rows here,
// so each group keeps at most `kMessageDeletionsCap`, the oldest giving way.
//
// Writers hold the store's writer lock for the whole call, readers one read connection; every
// call returns the database error when a statement fails.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::int64_t kMessageDeletionsCap = 20'000;

/// Keeps each withdrawal not held yet (the first one of a signer for a message stays), then
/// trims each group it touched to the cap, oldest (`timestamp`, message id) first. One
/// transaction; how many were new.
Result<std::size_t> record_message_deletions(SqliteStore& store, std::span<const DeleteMediaSignal> signals);

/// The group's withdrawals dated after `since` (all of them when `since` < 1), oldest first.
Result<std::vector<DeleteMediaSignal>> list_message_deletions(SqliteStore& store, std::string_view group_id,
                                                              std::int64_t since);

/// The group's withdrawals whose message is stored here, in no particular order.
Result<std::vector<DeleteMediaSignal>> list_deletions_of_held_rows(SqliteStore& store, std::string_view group_id);

/// The withdrawals held for one message.
Result<std::vector<DeleteMediaSignal>> list_deletions_of(SqliteStore& store, std::string_view group_id,
                                                         std::string_view message_id);

/// Drops one withdrawal (its group, message and signer).
Result<void> forget_message_deletion(SqliteStore& store, const DeleteMediaSignal& signal);

}  // namespace corvetail::core
