#include "core/store/vault_scan.hpp"

#include <string>

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Only the node that sealed a file (or the account's own vault, which brings the keys along)
// knows its plaintext digest, so requiring it keeps others from planting files in the vault by
// sending rows in the user's name: the sender column of a message is not authenticated.
constexpr std::string_view kImportOwnMedia =
    "INSERT OR IGNORE INTO shared_files "
    "(cid, filename, mime_type, size, added_at, album_id, origin_group_id, is_own_media, media_ts) "
    "SELECT m.media_cid, MAX(m.media_filename), MAX(m.media_type), MAX(m.media_size), MAX(m.timestamp), '', "
    "m.group_id, 1, MAX(m.timestamp) FROM messages m "
    "WHERE m.media_cid != '' AND m.sender_peer_id = ?1 AND m.timestamp > ?2 "
    "AND (m.media_type LIKE 'image/%' OR m.media_type LIKE 'video/%' OR m.media_type LIKE 'audio/%') "
    "AND NOT EXISTS (SELECT 1 FROM acct_state s WHERE s.key = 'vault/file/' || m.media_cid AND s.deleted = 1) "
    "AND EXISTS (SELECT 1 FROM media_keys k WHERE k.cid = m.media_cid AND length(k.plain_sha256) > 0) "
    "GROUP BY m.media_cid";

constexpr std::string_view kVaultFileSender =
    "SELECT m.sender_peer_id FROM shared_files s JOIN messages m "
    "ON m.media_cid = s.cid AND m.group_id = s.origin_group_id AND m.timestamp = s.added_at "
    "WHERE s.is_own_media = 1 AND s.origin_group_id != '' "
    "AND NOT EXISTS (SELECT 1 FROM direct_chats d WHERE d.chat_id = s.origin_group_id) "
    "AND length(m.sender_peer_id) > 0 AND m.sender_peer_id != ?1 "
    "AND NOT EXISTS (SELECT 1 FROM messages mm WHERE mm.media_cid = s.cid AND mm.sender_peer_id = ?1) "
    "GROUP BY m.sender_peer_id ORDER BY COUNT(DISTINCT s.cid) DESC, m.sender_peer_id LIMIT 1";

// An integer query whose failure, "no rows" included, reads as 0.
template <class... Args>
std::int64_t int_or_zero(Connection& connection, std::string_view sql, const Args&... args) {
  auto value = query_int(connection, sql, args...);
  return value ? *value : 0;
}

}  // namespace

Result<std::uint64_t> scan_own_media_into_vault(SqliteStore& store, ByteView own_peer_id) {
  auto writer = store.lock_writer();
  const auto watermark = int_or_zero(
      *writer, "SELECT IFNULL(CAST(value AS INTEGER), 0) FROM config WHERE key = 'vault:own_media_scan_ts'");

  auto added = execute_sql(*writer, kImportOwnMedia, own_peer_id, watermark);
  if (!added) return tl::unexpected(added.error());

  // The watermark moves to the newest own media message of any type and key state.
  const auto newest = int_or_zero(
      *writer, "SELECT IFNULL(MAX(timestamp), 0) FROM messages WHERE media_cid != '' AND sender_peer_id = ?1",
      own_peer_id);
  if (watermark < newest) {
    auto written = execute_sql(*writer,
                               "INSERT INTO config (key, value) VALUES ('vault:own_media_scan_ts', ?1) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                               std::to_string(newest));
    if (!written) return tl::unexpected(written.error());
  }

  // Best effort: vault rows without a date take the newest message that carries their cid.
  (void)execute_sql(*writer,
                    "UPDATE shared_files SET media_ts = IFNULL("
                    "(SELECT MAX(timestamp) FROM messages WHERE media_cid = shared_files.cid), 0) "
                    "WHERE media_ts = 0");
  return static_cast<std::uint64_t>(*added);
}

Result<std::optional<Bytes>> get_vault_file_sender(SqliteStore& store, ByteView own_peer_id) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, kVaultFileSender, [](const Statement& row) { return row.column_blob(0); },
                        own_peer_id);
}

}  // namespace corvetail::core
