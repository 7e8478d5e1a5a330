/*
 * Tags local items with the account they came from and later releases them. acct_reset writes the
 * marks into acct_foreign and clears the account state in the same transaction. After that,
 * acct_claim removes marks and queues the keys for the current account, while acct_forget_foreign
 * only removes a mark. Lookups compare whole keys, so the spelling built by the mark statements
 * has to agree with the one used in account_changes.cpp and by callers.
 */
#include "core/store/account_foreign.hpp"

#include <array>

#include "core/store/account_changes.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// One mark per account item, with ?1 = the previous account. Setting families by key range.
constexpr std::array<std::string_view, 13> kMarkStatements = {
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'grp/' || k.group_id, ?1 FROM group_keys k "
    "WHERE NOT EXISTS (SELECT 1 FROM direct_chats d WHERE d.chat_id = k.group_id)",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'chat/' || chat_id, ?1 FROM direct_chats",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'lnk/' || lower(hex(token)), ?1 FROM chat_links",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'vault/file/' || cid, ?1 FROM shared_files",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'vault/album/' || id, ?1 FROM shared_albums",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'vault/member/' || cid || '/' || album_id, ?1 "
    "FROM shared_file_albums",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'inv/' || group_id, ?1 FROM saved_invitations",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'block/' || lower(hex(peer)), ?1 FROM chat_blocked",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'read/' || substr(key, 9), ?1 FROM config "
    "WHERE key >= 'read_ts:' AND key < 'read_ts;'",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'mod/disc/' || substr(key, 26), ?1 FROM config "
    "WHERE key >= 'album-proposal:discarded:' AND key < 'album-proposal:discarded;'",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'mod/filter', ?1 FROM config "
    "WHERE key = 'moderation:filter_enabled'",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'set/inbox_epoch', ?1 FROM config "
    "WHERE key = 'pchat:epoch'",
    "INSERT OR IGNORE INTO acct_foreign (key, account) SELECT 'set/allow_from_groups', ?1 FROM config "
    "WHERE key = 'pchat:allow_from_groups'",
};

// acct_foreign is deliberately absent from the list, since the marks must outlive the wipe. The
// 'acct:' range also covers 'acct:account' and the dirty mark.
constexpr std::string_view kWipeAccountState =
    "DELETE FROM acct_state; DELETE FROM acct_changes; DELETE FROM acct_inflight; DELETE FROM acct_apply_pending; "
    "DELETE FROM config WHERE key >= 'acct:' AND key < 'acct;';";

// There are two ways to have no account, no row and a NULL value, and both give an empty string.
// The three dereferences below unwrap the result, the row and the value, in that order.
Result<std::string> previous_account(Connection& connection) {
  auto account = query_optional(connection, "SELECT value FROM config WHERE key = 'acct:account'",
                                [](const Statement& row) { return row.column_opt_text(0); });
  if (!account) return tl::unexpected(account.error());
  if (!*account || !**account) return std::string();
  return std::move(***account);
}

// The account is read first because the wipe deletes the setting that holds it. The marks are then
// written before the state goes.
Result<void> mark_and_wipe(Connection& connection) {
  auto account = previous_account(connection);
  if (!account) return tl::unexpected(account.error());
  // OR IGNORE keeps older marks: if x was marked with A and the store then leaves B, x stays with
  // A and only items not yet marked get B.
  for (const auto sql : kMarkStatements) {
    auto statement = connection.prepare_uncached(sql);
    if (!statement) return tl::unexpected(statement.error());
    if (auto bound = statement->bind(1, *account); !bound) return bound;
    if (auto done = statement->execute(); !done) return tl::unexpected(done.error());
  }
  return connection.exec(kWipeAccountState);
}

// Works key by key inside the caller's transaction, so removing a mark and queueing its key
// succeed or fail together.
Result<std::uint64_t> claim_marked(Connection& connection, std::span<const std::string> keys) {
  std::uint64_t claimed = 0;
  for (const auto& key : keys) {
    auto removed = execute_sql(connection, "DELETE FROM acct_foreign WHERE key = ?1", key);
    if (!removed) return tl::unexpected(removed.error());
    // The number of deleted rows tells whether the key was marked. This also settles duplicates:
    // for a, a, b with only a marked, the second a and b delete nothing, and the result is 1.
    if (*removed == 0) continue;
    // Uses the same statement as note_acct_change, but on this connection, to stay within the open
    // transaction.
    if (auto queued = execute_sql(connection, kQueueAcctChangeSql, key); !queued) {
      return tl::unexpected(queued.error());
    }
    ++claimed;
  }
  return claimed;
}

Result<bool> any_foreign_mark(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto any = query_int(*reader, "SELECT EXISTS(SELECT 1 FROM acct_foreign)");
  if (!any) return tl::unexpected(any.error());
  return *any != 0;
}

}  // namespace

// A failure at any point leaves marks, queues and settings as they were, so the reset can be
// repeated.
Result<void> acct_reset(SqliteStore& store) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, mark_and_wipe);
}

Result<std::uint64_t> acct_claim(SqliteStore& store, std::span<const std::string> keys) {
  if (keys.empty()) return 0;
  // The common case, nothing marked at all, costs one read and never waits for the writer.
  auto any = any_foreign_mark(store);
  // A failed check is reported, not taken as "nothing marked".
  if (!any) return tl::unexpected(any.error());
  if (!*any) return 0;
  // The check above only decides whether to go on. claim_marked tests each key again under the
  // lock, so a mark removed in the meantime is neither queued nor counted.
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred,
                        [&](Connection& connection) { return claim_marked(connection, keys); });
}

// A single statement, which SQLite commits by itself, so no explicit transaction is opened.
Result<bool> acct_forget_foreign(SqliteStore& store, std::string_view key) {
  auto writer = store.lock_writer();
  auto removed = execute_sql(*writer, "DELETE FROM acct_foreign WHERE key = ?1", key);
  if (!removed) return tl::unexpected(removed.error());
  return *removed > 0;
}

// The outer result carries a read error, the inner optional a missing mark; callers must check
// them separately.
Result<std::optional<std::string>> get_foreign_account(SqliteStore& store, std::string_view key) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, "SELECT account FROM acct_foreign WHERE key = ?1",
                        [](const Statement& row) { return row.column_text(0); }, key);
}

// Compares the account text exactly. EXISTS yields one row with 0 or 1 and can stop at the first
// match.
Result<bool> has_foreign_account_keys(SqliteStore& store, std::string_view account) {
  auto reader = store.acquire_read_connection();
  auto any = query_int(*reader, "SELECT EXISTS(SELECT 1 FROM acct_foreign WHERE account = ?1)", account);
  if (!any) return tl::unexpected(any.error());
  return *any != 0;
}

}  // namespace corvetail::core
