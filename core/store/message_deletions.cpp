#include "core/store/message_deletions.hpp"

#include <set>
#include <string>

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kColumns =
    "SELECT d.message_id, d.group_id, d.media_cid, d.sender, d.timestamp, d.signature FROM message_deletions d ";

Result<DeleteMediaSignal> read_signal(const Statement& row) {
  DeleteMediaSignal signal;
  auto message_id = row.column_text(0);
  auto group_id = row.column_text(1);
  auto media_cid = row.column_text(2);
  auto sender = row.column_blob(3);
  auto timestamp = row.column_int(4);
  auto signature = row.column_blob(5);
  if (!message_id) return tl::unexpected(message_id.error());
  if (!group_id) return tl::unexpected(group_id.error());
  if (!media_cid) return tl::unexpected(media_cid.error());
  if (!sender) return tl::unexpected(sender.error());
  if (!timestamp) return tl::unexpected(timestamp.error());
  if (!signature) return tl::unexpected(signature.error());
  signal.message_id = std::move(*message_id);
  signal.group_id = std::move(*group_id);
  signal.media_cid = std::move(*media_cid);
  signal.sender_peer_id = std::move(*sender);
  signal.timestamp = *timestamp;
  signal.signature = std::move(*signature);
  return signal;
}

template <class... Args>
Result<std::vector<DeleteMediaSignal>> listing(SqliteStore& store, std::string_view where, const Args&... args) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, std::string(kColumns) + std::string(where), read_signal, args...);
}

Result<void> trim_group(Connection& connection, std::string_view group_id) {
  auto count = query_int(connection, "SELECT COUNT(*) FROM message_deletions WHERE group_id = ?1", group_id);
  if (!count) return tl::unexpected(count.error());
  if (*count <= kMessageDeletionsCap) return {};
  auto trimmed = execute_sql(connection,
                             "DELETE FROM message_deletions WHERE group_id = ?1 AND (message_id, sender) IN (SELECT "
                             "message_id, sender FROM message_deletions WHERE group_id = ?1 "
                             "ORDER BY timestamp, message_id LIMIT ?2)",
                             group_id, *count - kMessageDeletionsCap);
  if (!trimmed) return tl::unexpected(trimmed.error());
  return {};
}

}  // namespace

Result<std::size_t> record_message_deletions(SqliteStore& store, std::span<const DeleteMediaSignal> signals) {
  if (signals.empty()) return std::size_t{0};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    std::size_t added = 0;
    std::set<std::string> groups;
    for (const auto& signal : signals) {
      auto inserted = execute_sql(connection,
                                  "INSERT OR IGNORE INTO message_deletions (group_id, message_id, sender, media_cid, "
                                  "timestamp, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                  signal.group_id, signal.message_id, signal.sender_peer_id, signal.media_cid,
                                  signal.timestamp, signal.signature);
      if (!inserted) return tl::unexpected(inserted.error());
      added += static_cast<std::size_t>(*inserted);
      groups.insert(signal.group_id);
    }
    for (const auto& group_id : groups) {
      if (auto trimmed = trim_group(connection, group_id); !trimmed) return tl::unexpected(trimmed.error());
    }
    return added;
  });
}

Result<std::vector<DeleteMediaSignal>> list_message_deletions(SqliteStore& store, std::string_view group_id,
                                                              std::int64_t since) {
  return listing(store, "WHERE d.group_id = ?1 AND (?2 < 1 OR d.timestamp > ?2) ORDER BY d.timestamp, d.message_id",
                 group_id, since);
}

Result<std::vector<DeleteMediaSignal>> list_deletions_of_held_rows(SqliteStore& store, std::string_view group_id) {
  return listing(store,
                 "JOIN messages m ON m.group_id = d.group_id AND m.id = d.message_id WHERE d.group_id = ?1",
                 group_id);
}

Result<std::vector<DeleteMediaSignal>> list_deletions_of(SqliteStore& store, std::string_view group_id,
                                                         std::string_view message_id) {
  return listing(store, "WHERE d.group_id = ?1 AND d.message_id = ?2", group_id, message_id);
}

Result<void> forget_message_deletion(SqliteStore& store, const DeleteMediaSignal& signal) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM message_deletions WHERE group_id = ?1 AND message_id = ?2 AND sender = ?3",
                          signal.group_id, signal.message_id, signal.sender_peer_id);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
