#include "core/store/media_keys.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<void> upsert_media_key(SqliteStore& store, std::string_view cid, std::string_view key_hex,
                              std::string_view plain_sha256, std::uint32_t scheme) {
  if (cid.empty() || key_hex.empty()) return {};
  // A write that knows the plaintext digest comes from the sealer and replaces all three
  // values; one without it only learnt a key and must not overwrite a sealer's row (nor touch
  // the row at all, so the change triggers stay quiet).
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "INSERT INTO media_keys (cid, key_hex, plain_sha256, scheme) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT(cid) DO UPDATE SET key_hex = excluded.key_hex, "
                          "plain_sha256 = excluded.plain_sha256, scheme = excluded.scheme "
                          "WHERE length(excluded.plain_sha256) > 0",
                          cid, key_hex, plain_sha256, static_cast<std::int64_t>(scheme));
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::optional<MediaKeyRow>> get_media_key(SqliteStore& store, std::string_view cid) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader, "SELECT key_hex, plain_sha256, scheme FROM media_keys WHERE cid = ?1",
      [](const Statement& row) -> Result<MediaKeyRow> {
        MediaKeyRow key;
        auto read = RequiredColumns(row).text(0, key.key_hex).text(1, key.plain_sha256).integer(2, key.scheme).outcome();
        if (!read) return tl::unexpected(read.error());
        return key;
      },
      cid);
}

}  // namespace corvetail::core
