#include "core/store/groups_purge.hpp"

#include <array>

#include "core/store/excess_ids.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/sqlite/wal_checkpointer.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// In this order; a chat's id is its group id, so one list serves both.
constexpr auto kPurgeStatements = std::to_array<std::string_view>({
    "DELETE FROM messages WHERE group_id = ?1",
    "DELETE FROM message_contenders WHERE group_id = ?1",
    "DELETE FROM groups WHERE id = ?1",
    "DELETE FROM direct_chats WHERE chat_id = ?1",
    "DELETE FROM chat_requests WHERE chat_id = ?1",
    "DELETE FROM directory WHERE id = ?1",
    "DELETE FROM reports WHERE group_id = ?1",
    "DELETE FROM likes WHERE group_id = ?1",
    "DELETE FROM tombstones WHERE group_id = ?1",
    "DELETE FROM message_deletions WHERE group_id = ?1",
    "DELETE FROM reputation WHERE group_id = ?1",
    "DELETE FROM group_stats WHERE group_id = ?1",
    "DELETE FROM group_sync_state WHERE group_id = ?1",
    "DELETE FROM group_members WHERE group_id = ?1",
    "DELETE FROM group_key_proofs WHERE group_id = ?1",
    "DELETE FROM member_leaves WHERE group_id = ?1",
});

}  // namespace

Result<void> purge_group(SqliteStore& store, std::string_view id) {
  return purge_group_carrying(store, id, [](Connection&) { return Result<std::vector<ChatMessage>>(); });
}

Result<void> purge_group_carrying(SqliteStore& store, std::string_view id, const CarriedRows& carry) {
  {
    auto writer = store.lock_writer();
    auto done = in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<bool> {
      auto carried = carry(connection);
      if (!carried) return tl::unexpected(carried.error());
      for (const ChatMessage& row : *carried) {
        if (auto stored = insert_message_locked(store, connection, row, InsertOrigin::Local); !stored) {
          return tl::unexpected(stored.error());
        }
      }
      for (const auto sql : kPurgeStatements) {
        // Uncached: sixteen one-off statements would only push the hot ones out of the cache.
        auto statement = connection.prepare_uncached(sql);
        if (!statement) return tl::unexpected(statement.error());
        if (auto bound = statement->bind(1, id); !bound) return tl::unexpected(bound.error());
        if (auto deleted = statement->execute(); !deleted) return tl::unexpected(deleted.error());
      }
      // The history bookkeeping: what is known absent and the per-device excess sets.
      if (auto deleted = delete_group_known_absent(connection, id); !deleted) return tl::unexpected(deleted.error());
      if (auto deleted = delete_group_excess(connection, id); !deleted) return tl::unexpected(deleted.error());
      return true;
    });
    if (!done) return tl::unexpected(done.error());
  }
  // The conversation's draft went with its row (a trigger), and its texts with it: the log's
  // earlier images of their pages go too, once the writer is free.
  store.checkpointer().wipe_log();
  return {};
}

}  // namespace corvetail::core
