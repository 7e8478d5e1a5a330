/*
 * Fills one AccountLists from the local tables. collect_account_lists works out the key range of
 * the preview markers, opens a read transaction and lets collect_all run the collectors one after
 * another on that connection. They share for_each_row, which steps through a query and hands over
 * its rows. The first error ends the whole run, so a caller gets complete lists or none.
 */
#include "core/store/account_collect.hpp"

#include "core/store/pchat_rows.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/sqlite/key_range.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Both the key range and the offset at which the id starts are derived from this text.
constexpr std::string_view kPreviewPrefix = "hist:preview:";

// Starts from group_keys, so a group whose key is held but which has no row in `groups` is still
// listed, with in_groups false. The columns after the id are read by position in
// collect_keyed_groups; keep both in the same order.
constexpr std::string_view kKeyedGroupsSql =
    "SELECT k.group_id, "
    "EXISTS (SELECT 1 FROM groups g WHERE g.id = k.group_id), "
    "EXISTS (SELECT 1 FROM archived_groups a WHERE a.group_id = k.group_id), "
    "EXISTS (SELECT 1 FROM group_stats s WHERE s.group_id = k.group_id AND s.message_count > 0) "
    "FROM group_keys k WHERE NOT EXISTS (SELECT 1 FROM direct_chats d WHERE d.chat_id = k.group_id)";

// Runs `sql` and hands each row to `take`; the first unreadable row fails the whole read.
template <class Take, class... Args>
Result<void> for_each_row(Connection& connection, std::string_view sql, Take&& take, const Args&... args) {
  // `args` are bound in order from ?1.
  auto statement = prepare_bound(connection, sql, args...);
  if (!statement) return tl::unexpected(statement.error());
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return {};
    // `take` has to copy what it needs, since the next step replaces the row. An error from it
    // stops the loop.
    if (auto taken = take(*statement); !taken) return taken;
  }
}

Result<void> collect_keyed_groups(Connection& connection, AccountLists& lists) {
  return for_each_row(connection, kKeyedGroupsSql, [&](const Statement& row) -> Result<void> {
    std::string id;
    KeyedGroupFlags flags;
    RequiredColumns required(row);
    required.text(0, id).flag(1, flags.in_groups).flag(2, flags.is_archived).flag(3, flags.has_messages);
    // Checked before the insert, so a row with an unreadable column never reaches the map with
    // default values.
    if (auto read = required.outcome(); !read) return read;
    lists.keyed_groups.insert_or_assign(std::move(id), flags);
    return {};
  });
}

Result<void> collect_chats(Connection& connection, AccountLists& lists) {
  return for_each_row(connection, "SELECT chat_id, state FROM direct_chats", [&](const Statement& row) -> Result<void> {
    std::string id;
    std::int64_t state = 0;
    RequiredColumns required(row);
    required.text(0, id).integer(1, state);
    if (auto read = required.outcome(); !read) return read;
    // Chats in other states are stored too, as false: being in the map means the chat is known
    // here, and the value says whether it is blocked.
    lists.chat_flags.insert_or_assign(std::move(id), state == kDirectChatBlocked);
    return {};
  });
}

Result<void> collect_previews(Connection& connection, AccountLists& lists, const std::string& bound) {
  // SQLite counts characters from 1. The prefix has 13, so the id starts at 14 and
  // "hist:preview:g1" gives "g1".
  const auto id_start = static_cast<std::int64_t>(kPreviewPrefix.size() + 1);
  return for_each_row(
      connection, "SELECT substr(key, ?3) FROM config WHERE key >= ?1 AND key < ?2",
      [&](const Statement& row) -> Result<void> {
        auto id = row.column_text(0);
        if (!id) return tl::unexpected(id.error());
        lists.preview_ids.insert(std::move(*id));
        return {};
      },
      kPreviewPrefix, bound, id_start);
}

Result<void> collect_vault_files(Connection& connection, AccountLists& lists) {
  return for_each_row(connection, "SELECT cid, thumb_cid != '' FROM shared_files",
                      [&](const Statement& row) -> Result<void> {
                        std::string cid;
                        bool has_thumb = false;
                        RequiredColumns required(row);
                        required.text(0, cid).flag(1, has_thumb);
                        if (auto read = required.outcome(); !read) return read;
                        lists.vault_files.insert_or_assign(std::move(cid), has_thumb);
                        return {};
                      });
}

Result<AccountLists> collect_all(Connection& connection, const std::string& preview_bound) {
  AccountLists lists;
  // Each collector runs only if the one before it succeeded, which keeps the first error for the
  // check below.
  auto collected = collect_keyed_groups(connection, lists);
  if (collected) collected = collect_chats(connection, lists);
  if (collected) collected = collect_previews(connection, lists, preview_bound);
  if (collected) collected = collect_vault_files(connection, lists);
  if (!collected) return tl::unexpected(collected.error());
  // '0' is the character right after '/', so the range holds exactly the keys that begin with
  // 'chat/': 'chat/42' is counted, 'chats/1' is not.
  auto pending = query_int(connection, "SELECT COUNT(*) FROM acct_apply_pending WHERE key >= 'chat/' AND key < 'chat0'");
  if (!pending) return tl::unexpected(pending.error());
  lists.pending_chats = static_cast<std::uint64_t>(*pending < 0 ? 0 : *pending);
  return lists;
}

}  // namespace

Result<AccountLists> collect_account_lists(SqliteStore& store) {
  // The bound is exclusive, as the query compares with `<`. It is computed before a connection is
  // taken, so a failure here occupies none.
  const auto bound = prefix_upper_bound(kPreviewPrefix);
  if (!bound) return fail("prefijo de las vistas previas sin cota");
  auto reader = store.acquire_read_connection();
  // One read transaction, so the five reads see one committed state.
  return in_transaction(*reader, TransactionKind::Deferred,
                        [&](Connection& connection) { return collect_all(connection, *bound); });
}

}  // namespace corvetail::core
