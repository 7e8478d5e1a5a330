#pragma once
// Message ids known to be absent from a group's history here (table `hist_known_absent`), so
// that history synchronisation does not ask for them again and again. Code 4 marks a message
// deleted here: permanent, never replaced by another code, never capped nor expired. Every
// other code is a refusal noted by the synchronisation (which decides what each code means):
// temporary, at most `kKnownAbsentCap` of them per group, listed for seven days.
//
// Writers hold the store's writer lock for the whole call, readers one read connection; every
// call returns the database error when a statement fails, and the writes are all-or-nothing.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

inline constexpr std::int64_t kAbsentDeletedHere = 4;
inline constexpr std::int64_t kKnownAbsentCap = 20'000;
/// Refusals older than this are no longer listed.
inline constexpr std::int64_t kKnownAbsentLifetime = 604'800;

/// A message key as the history bookkeeping keeps it: the message's time (0 when unknown) and id.
struct StampedId {
  std::int64_t stamp = 0;
  std::string id;
  auto operator<=>(const StampedId&) const = default;
};

/// What the store holds of one message id: deleted here (code 4), and the stored row if any.
struct AbsenceCheck {
  bool deleted = false;
  bool exists = false;
  /// The stored message's timestamp; 0 when it is not stored.
  std::int64_t timestamp = 0;
};

/// Reads columns 0 (stamp) and 1 (id) of a row.
Result<StampedId> read_stamped_id(const Statement& row);

/// The one upsert of a known-absent row, ?1 group, ?2 id, ?3 stamp, ?4 code, ?5 at, ?6 = 4: a
/// deletion is never overwritten by a refusal, keeps its first `at`, and keeps the stamp noted
/// earlier when it does not know one itself.
extern const char* const kKnownAbsentUpsert;

/// Upserts every item with `reason` and `at` in list order, then, unless the code is 4, deletes
/// the group's refusals beyond the cap, oldest (`at`, `stamp`, `id`) first. One transaction.
Result<void> record_known_absent(SqliteStore& store, std::string_view group_id, const std::vector<StampedId>& items,
                                 std::int64_t reason, std::int64_t at);

/// The id's state, read on a connection the caller holds (inside its transaction). Refusals
/// (codes 1 to 3) do not count as deleted: a message refused once is stored when accepted later.
Result<AbsenceCheck> check_known_absent(Connection& connection, std::string_view group_id, std::string_view id);

/// Of `ids`, those marked deleted here (code 4). Looked up in sorted chunks of at most 500.
Result<std::set<std::string>> find_deleted_ids(SqliteStore& store, std::string_view group_id,
                                               const std::vector<std::string>& ids);

/// Of `ids`, those stored in the group, with their timestamps. Looked up in chunks of at most 500.
Result<std::map<std::string, std::int64_t>> get_message_stamps(SqliteStore& store, std::string_view group_id,
                                                               const std::vector<std::string>& ids);

/// The group's refusals (never deletions) noted after `now` − seven days, ordered by (stamp, id).
Result<std::vector<StampedId>> list_recent_known_absent(SqliteStore& store, std::string_view group_id,
                                                        std::int64_t now);

/// Deletes the refusals noted at or before `now` − seven days (never deletions); the rows deleted.
Result<std::int64_t> purge_expired_known_absent(SqliteStore& store, std::int64_t now);

/// Deletes the group's rows on a connection the caller holds; the rows deleted.
Result<std::int64_t> delete_group_known_absent(Connection& connection, std::string_view group_id);

}  // namespace corvetail::core
