#include "core/store/groups.hpp"

#include "core/groups/group_creator.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/sqlite/wal_checkpointer.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

std::string select_groups(std::string_view rest) {
  return "SELECT " + std::string(kGroupColumns) + " FROM groups" + std::string(rest);
}

template <class... Args>
Result<std::vector<Group>> read_groups(SqliteStore& store, const std::string& sql, const Args&... args) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, sql, read_group_row, args...);
}

}  // namespace

Result<void> upsert_group(SqliteStore& store, const Group& group) {
  auto topic_ids = to_json_list(group.topic_ids);
  if (!topic_ids) return tl::unexpected(topic_ids.error());
  auto tags = to_json_list(group.tags);
  if (!tags) return tl::unexpected(tags.error());
  static const std::string kSql = "INSERT OR REPLACE INTO groups (" + std::string(kGroupColumns) + ") VALUES (" +
                                  std::string(kGroupValues) + ")";
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, kSql, group.id, group.name, group.description, group.avatar_cid,
                          group.creator_peer_id, group.created_at, *topic_ids, *tags, group.member_count,
                          group.creator_name, group.created_at_ns, group.name_at_creation);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::optional<Group>> get_group(SqliteStore& store, std::string_view id) {
  static const std::string kSql = select_groups(" WHERE id = ?1");
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, kSql, read_group_row, id);
}

Result<std::vector<Group>> load_groups(SqliteStore& store) {
  static const std::string kSql =
      select_groups(" WHERE NOT EXISTS (SELECT 1 FROM direct_chats d WHERE d.chat_id = groups.id)");
  return read_groups(store, kSql);
}

Result<std::vector<Group>> list_all_groups(SqliteStore& store) {
  static const std::string kSql = select_groups("");
  return read_groups(store, kSql);
}

Result<std::vector<KeyedGroup>> list_keyed_groups(SqliteStore& store) {
  static const std::string kSql =
      "SELECT g.id, g.name, g.description, g.avatar_cid, g.creator_peer_id, g.created_at, g.topic_ids, g.tags, "
      "g.member_count, g.creator_name, g.created_at_ns, g.name_at_creation, k.key_hex, k.key_version FROM groups g "
      "JOIN group_keys k ON k.group_id = g.id "
      "WHERE NOT EXISTS (SELECT 1 FROM direct_chats d WHERE d.chat_id = g.id) ORDER BY g.created_at, g.id";
  auto reader = store.acquire_read_connection();
  return query_list(*reader, kSql, [](const Statement& row) -> Result<KeyedGroup> {
    auto group = read_group_row(row);
    if (!group) return tl::unexpected(group.error());
    KeyedGroup keyed{std::move(*group), {}, 0};
    return RequiredColumns(row)
        .text(kGroupColumnCount, keyed.key_hex)
        .integer(kGroupColumnCount + 1, keyed.key_version)
        .finish(std::move(keyed));
  });
}

Result<std::optional<Bytes>> get_proven_group_creator(SqliteStore& store, std::string_view id, ByteView own_account) {
  auto group = get_group(store, id);
  if (!group) return tl::unexpected(group.error());
  if (!*group) return std::optional<Bytes>{};
  return std::optional<Bytes>{proven_creator(**group, own_account)};
}

Result<void> set_group_member_count(SqliteStore& store, std::string_view id, std::uint32_t count) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "UPDATE groups SET member_count = ?2 WHERE id = ?1", id, count);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<void> delete_group_row(SqliteStore& store, std::string_view id) {
  {
    auto writer = store.lock_writer();
    auto done = execute_sql(*writer, "DELETE FROM groups WHERE id = ?1", id);
    if (!done) return tl::unexpected(done.error());
    if (*done == 0) return {};
  }
  // Its draft went with the row (a trigger): the log's earlier images of its page go too.
  store.checkpointer().wipe_log();
  return {};
}

}  // namespace corvetail::core
