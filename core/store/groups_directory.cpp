#include "core/store/groups_directory.hpp"

#include <limits>

#include "core/groups/group_creator.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/byte_order.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kPlaceholderNameBelow = 20;

const std::string kDirectoryInsert =
    "INTO directory (" + std::string(kGroupColumns) + ") VALUES (" + std::string(kGroupValues) + ")";

const std::string kUpsertShown =
    "INSERT " + kDirectoryInsert +
    " ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
    "avatar_cid = excluded.avatar_cid, created_at = excluded.created_at, topic_ids = excluded.topic_ids, "
    "tags = excluded.tags, member_count = MAX(directory.member_count, excluded.member_count), ";

// The creator fields are settled before the write (`settle_listed_creator`), so they are taken
// as given.
const std::string kUpsertEntry =
    kUpsertShown +
    "creator_name = excluded.creator_name, created_at_ns = excluded.created_at_ns, "
    "name_at_creation = excluded.name_at_creation, creator_peer_id = excluded.creator_peer_id";

const std::string kSelectEntry = "SELECT " + std::string(kGroupColumns) + " FROM directory WHERE id = ?1";

const std::string kInsertPlaceholder = "INSERT OR IGNORE " + kDirectoryInsert;

// The SQL test of placeholder names uses LIKE on purpose: case-insensitive, "_" any character.
constexpr std::string_view kDirectoryFromGroups =
    "UPDATE directory SET name = (SELECT g.name FROM groups g WHERE g.id = directory.id) "
    "WHERE (name LIKE 'grupo_%' OR name LIKE 'group_%') AND LENGTH(name) < 20 AND EXISTS (SELECT 1 FROM groups g "
    "WHERE g.id = directory.id AND g.name NOT LIKE 'grupo_%' AND g.name NOT LIKE 'group_%')";

constexpr std::string_view kGroupsFromDirectory =
    "UPDATE groups SET name = d.name, "
    "description = CASE WHEN length(d.description) > 0 THEN d.description ELSE groups.description END, "
    "creator_name = CASE WHEN length(d.creator_name) > 0 THEN d.creator_name ELSE groups.creator_name END "
    "FROM directory d WHERE d.id = groups.id AND (groups.name LIKE 'grupo_%' OR groups.name LIKE 'group_%') "
    "AND LENGTH(groups.name) < 20 AND d.name NOT LIKE 'grupo_%' AND d.name NOT LIKE 'group_%' "
    "AND length(d.name) > 0";

Result<std::uint32_t> read_u32(const Statement& row, int column) {
  auto value = row.column_int(column);
  if (!value) return tl::unexpected(value.error());
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return fail("column " + std::to_string(column) + " out of range for u32: " + std::to_string(*value));
  }
  return static_cast<std::uint32_t>(*value);
}

// The creator `entry` leaves listed, over the one `listed` names. The first creator listed
// stays, with what came to prove it, unless the entry proves its own: a member's card naming
// itself, listed first, gives way to the creator the group's id proves. A proven creator stays
// for good, as no entry can prove another (a stored one that fails today's check proves nothing
// and gives way). The name follows an entry of the same creator, and a proven creator's only one
// that proves it too.
void settle_listed_creator(Group& entry, const Group& listed) {
  if (listed.creator_peer_id.empty()) return;
  Group creator = listed;
  if (!take_proven_creator(creator, entry) && entry.creator_peer_id == listed.creator_peer_id) {
    if (!creator_proven(listed)) {
      creator.creator_name = entry.creator_name;
    } else if (creator_proven(entry) && !entry.creator_name.empty()) {
      creator.creator_name = entry.creator_name;
    }
  }
  entry.creator_peer_id = std::move(creator.creator_peer_id);
  entry.creator_name = std::move(creator.creator_name);
  entry.created_at_ns = creator.created_at_ns;
  entry.name_at_creation = std::move(creator.name_at_creation);
}

}  // namespace

bool is_placeholder_group_name(std::string_view name) {
  return (name.starts_with("grupo_") || name.starts_with("group_")) && name.size() < kPlaceholderNameBelow;
}

Result<void> upsert_directory_group(SqliteStore& store, const Group& group) {
  auto topic_ids = to_json_list(group.topic_ids);
  if (!topic_ids) return tl::unexpected(topic_ids.error());
  auto tags = to_json_list(group.tags);
  if (!tags) return tl::unexpected(tags.error());
  const bool placeholder = is_placeholder_group_name(group.name);
  auto writer = store.lock_writer();
  Group entry = group;
  if (!placeholder) {
    auto listed = query_optional(*writer, kSelectEntry, read_group_row, group.id);
    if (!listed) return tl::unexpected(listed.error());
    if (*listed) settle_listed_creator(entry, **listed);
  }
  // A card of any member may date the group as it likes; the id proves when it was made.
  if (auto made = proven_creation_second(entry)) entry.created_at = *made;
  auto done = execute_sql(*writer, placeholder ? kInsertPlaceholder : kUpsertEntry, entry.id, entry.name,
                          entry.description, entry.avatar_cid, entry.creator_peer_id, entry.created_at, *topic_ids,
                          *tags, entry.member_count, entry.creator_name, entry.created_at_ns, entry.name_at_creation);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::vector<Group>> list_directory_groups(SqliteStore& store) {
  static const std::string kSql = "SELECT " + std::string(kGroupColumns) + " FROM directory";
  auto reader = store.acquire_read_connection();
  return query_list(*reader, kSql, read_group_row);
}

Result<std::int64_t> count_directory_groups(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_int(*reader, "SELECT COUNT(*) FROM directory");
}

Result<std::optional<Group>> get_directory_group(SqliteStore& store, std::string_view id) {
  static const std::string kSql = "SELECT " + std::string(kGroupColumns) + " FROM directory WHERE id = ?1";
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, kSql, read_group_row, id);
}

Result<std::int64_t> repair_directory_names(SqliteStore& store) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [](Connection& connection) -> Result<std::int64_t> {
    auto directory = execute_sql(connection, kDirectoryFromGroups);
    if (!directory) return directory;
    auto groups = execute_sql(connection, kGroupsFromDirectory);
    if (!groups) return groups;
    return *directory + *groups;
  });
}

Result<std::map<std::string, DirectoryMediaStats>> list_directory_media_stats(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto statement = reader->prepare("SELECT group_id, photo_count, video_count, media_new_7d FROM directory_media_stats");
  if (!statement) return tl::unexpected(statement.error());
  std::map<std::string, DirectoryMediaStats> stats;
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return stats;
    auto group_id = utf8_text(*statement, 0);
    if (!group_id) return tl::unexpected(group_id.error());
    DirectoryMediaStats entry;
    for (auto [column, field] : {std::pair{1, &entry.photo_count}, std::pair{2, &entry.video_count},
                                 std::pair{3, &entry.media_new_7d}}) {
      auto value = read_u32(*statement, column);
      if (!value) return tl::unexpected(value.error());
      *field = *value;
    }
    stats[std::move(*group_id)] = entry;
  }
}

Bytes encode_group_list(const std::vector<Group>& groups) {
  Bytes out;
  for (const auto& group : groups) {
    const Bytes encoded = encode_group(group);
    append_be32(out, static_cast<std::uint32_t>(encoded.size()));
    append(out, encoded);
  }
  return out;
}

}  // namespace corvetail::core
