#pragma once
// The decryption keys of media objects, by content id. A write that carries the plaintext
// digest (the sealer's) replaces the key, digest and scheme; one without a digest (a key learnt
// from a message, card or manifest) only fills a gap. An empty cid or key stores nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct MediaKeyRow {
  std::string key_hex;
  std::string plain_sha256;
  std::uint32_t scheme = 1;
  bool operator==(const MediaKeyRow&) const = default;
};

Result<void> upsert_media_key(SqliteStore& store, std::string_view cid, std::string_view key_hex,
                              std::string_view plain_sha256, std::uint32_t scheme);

Result<std::optional<MediaKeyRow>> get_media_key(SqliteStore& store, std::string_view cid);

}  // namespace corvetail::core
