/*
 * Keeps saved invitations by group and decides on each save whether the given one may replace what
 * is stored. A save reads the stored key version and timestamp under the writer lock, compares
 * them with the given ones, and then runs at most one write: an insert, a full replacement or a
 * refresh of the descriptive columns. Both loads select the same column list and share one row
 * reader.
 */
#include "core/store/invitations.hpp"

#include <utility>

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {
namespace {

// The order is a contract: the insert's placeholders run along it from ?1 to ?17, and
// `read_saved_invitation_row` reads it by index from 0 to 16. A column put in the middle would
// shift values into the wrong fields unless both are renumbered. The two updates name their
// columns themselves and need their own change.
constexpr std::string_view kInvitationColumns =
    "group_id, name, description, key_hex, key_version, signed_by, timestamp, signature, added_at, "
    "creator, created_at, members, videos, photos, creator_peer_id, created_at_ns, name_at_creation";

// Keeps a missing count apart from a count of 0. Each 32-bit value fits in the signed 64-bit type,
// so none turns negative.
std::optional<std::int64_t> widen(const std::optional<std::uint32_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// Says where the stored row stands relative to the given invitation, not the reverse: Newer means
// that the stored one wins.
enum class StoredIs { Absent, Newer, Same, Older };

// The key version decides, and the timestamp only breaks a tie. A stored (3, 100) is Newer than a
// given (2, 900) despite the later time, Older than (3, 200), and the Same as (3, 100).
StoredIs compare_with_stored(const std::optional<std::pair<std::int64_t, std::int64_t>>& stored,
                             const SavedInvitationInput& given) {
  if (!stored) return StoredIs::Absent;
  const std::int64_t version = given.key_version;
  if (stored->first != version) return stored->first > version ? StoredIs::Newer : StoredIs::Older;
  if (stored->second != given.timestamp) return stored->second > given.timestamp ? StoredIs::Newer : StoredIs::Older;
  return StoredIs::Same;
}

// The only write that sets `added_at`, from the store's clock. Neither update touches it, so an
// invitation keeps its place in the list when it is saved again.
Result<std::int64_t> insert_invitation(Connection& writer, const SavedInvitationInput& i) {
  static const std::string kSql =
      "INSERT INTO saved_invitations (" + std::string(kInvitationColumns) +
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";
  return execute_sql(writer, kSql, i.group_id, i.name, i.description, i.key_hex, i.key_version, i.signed_by,
                     i.timestamp, i.signature, store_now_seconds(), i.creator, i.created_at, widen(i.members),
                     widen(i.videos), widen(i.photos), i.creator_peer_id, i.created_at_ns, i.name_at_creation);
}

// Rewrites everything but `group_id` and `added_at`. Key, version, signer, timestamp and signature
// change in one statement, so a row never pairs a new key with an old signature.
Result<std::int64_t> replace_key_material(Connection& writer, const SavedInvitationInput& i) {
  return execute_sql(writer,
                     "UPDATE saved_invitations SET name = ?2, description = ?3, key_hex = ?4, key_version = ?5, "
                     "signed_by = ?6, timestamp = ?7, signature = ?8, creator = ?9, created_at = ?10, "
                     "members = ?11, videos = ?12, photos = ?13, creator_peer_id = ?14, created_at_ns = ?15, "
                     "name_at_creation = ?16 WHERE group_id = ?1",
                     i.group_id, i.name, i.description, i.key_hex, i.key_version, i.signed_by, i.timestamp,
                     i.signature, i.creator, i.created_at, widen(i.members), widen(i.videos), widen(i.photos),
                     i.creator_peer_id, i.created_at_ns, i.name_at_creation);
}

// Used when version and timestamp are equal: the stored key, signer and signature stay, even if
// the given ones differ. The parameters are numbered afresh, so `creator` is ?4 here but ?9 in the
// full replacement, and the argument order must follow.
Result<std::int64_t> refresh_description(Connection& writer, const SavedInvitationInput& i) {
  return execute_sql(writer,
                     "UPDATE saved_invitations SET name = ?2, description = ?3, creator = ?4, created_at = ?5, "
                     "members = ?6, videos = ?7, photos = ?8, creator_peer_id = ?9, created_at_ns = ?10, "
                     "name_at_creation = ?11 WHERE group_id = ?1",
                     i.group_id, i.name, i.description, i.creator, i.created_at, widen(i.members), widen(i.videos),
                     widen(i.photos), i.creator_peer_id, i.created_at_ns, i.name_at_creation);
}

}  // namespace

// Columns 0 to 8 must be present, and a failure there ends the read. The later ones may be NULL,
// and the two loops below read them by index.
Result<SavedInvitationRow> read_saved_invitation_row(const Statement& row) {
  SavedInvitationRow r;
  auto required = RequiredColumns(row)
                      .text(0, r.group_id)
                      .text(1, r.name)
                      .text(2, r.description)
                      .text(3, r.key_hex)
                      .integer(4, r.key_version)
                      .text(5, r.signed_by)
                      .integer(6, r.timestamp)
                      .text(7, r.signature)
                      .integer(8, r.added_at)
                      .outcome();
  if (!required) return tl::unexpected(required.error());
  for (auto [column, field] :
       {std::pair{9, &r.creator}, std::pair{14, &r.creator_peer_id}, std::pair{16, &r.name_at_creation}}) {
    // A NULL leaves the field as the row's default, while a stored empty string is still read as
    // text.
    if (row.column_is_null(column)) continue;
    auto text = utf8_text(row, column);
    if (!text) return tl::unexpected(text.error());
    *field = std::move(*text);
  }
  // The braced list needs a single pair type, so the three counts share the field type of the two
  // creation times.
  for (auto [column, field] : {std::pair{10, &r.created_at}, std::pair{11, &r.members}, std::pair{12, &r.videos},
                               std::pair{13, &r.photos}, std::pair{15, &r.created_at_ns}}) {
    auto value = row.column_opt_int(column);
    if (!value) return tl::unexpected(value.error());
    *field = *value;
  }
  return r;
}

// Returns false only when the stored invitation is newer and nothing was written; true means that
// a write ran, even one that repeats the stored values.
Result<bool> upsert_saved_invitation(SqliteStore& store, const SavedInvitationInput& invitation) {
  // The read and the write are one step for every writer of this handle: the lock is held across.
  auto writer = store.lock_writer();
  // Read on the writer's own connection, so the comparison sees the very row that the write below
  // would change.
  auto stored = query_optional(
      *writer, "SELECT key_version, timestamp FROM saved_invitations WHERE group_id = ?1",
      [](const Statement& row) -> Result<std::pair<std::int64_t, std::int64_t>> {
        std::pair<std::int64_t, std::int64_t> pair;
        return RequiredColumns(row).integer(0, pair.first).integer(1, pair.second).finish(pair);
      },
      invitation.group_id);
  if (!stored) return tl::unexpected(stored.error());
  Result<std::int64_t> written = 0;
  switch (compare_with_stored(*stored, invitation)) {
    case StoredIs::Newer:
      return false;
    case StoredIs::Absent:
      written = insert_invitation(*writer, invitation);
      break;
    case StoredIs::Older:
      written = replace_key_material(*writer, invitation);
      break;
    case StoredIs::Same:
      written = refresh_description(*writer, invitation);
      break;
  }
  if (!written) return tl::unexpected(written.error());
  return true;
}

// Succeeds as well when the group has no row. The version goes with the row, so the next save
// counts as Absent and is accepted even with an older key version.
Result<void> delete_saved_invitation(SqliteStore& store, std::string_view group_id) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM saved_invitations WHERE group_id = ?1", group_id);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::optional<SavedInvitationRow>> get_saved_invitation(SqliteStore& store, std::string_view group_id) {
  static const std::string kSql =
      "SELECT " + std::string(kInvitationColumns) + " FROM saved_invitations WHERE group_id = ?1";
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, kSql, read_saved_invitation_row, group_id);
}

// Latest added first; the group id settles the order of invitations added within the same second.
Result<std::vector<SavedInvitationRow>> load_saved_invitations_full(SqliteStore& store) {
  static const std::string kSql = "SELECT " + std::string(kInvitationColumns) +
                                  " FROM saved_invitations ORDER BY added_at DESC, group_id ASC";
  auto reader = store.acquire_read_connection();
  return query_list(*reader, kSql, read_saved_invitation_row);
}

}  // namespace corvetail::core
