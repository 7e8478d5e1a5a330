#include "app/vault/cards/own_album_messages.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "app/vault/cards/album_messages.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/sha256.hpp"
#include "core/store/album_walks.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/short_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kLegacyTagsKey = "album-own-legacy:v1";

void put_u64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_field(Bytes& out, ByteView field) {
  put_u64(out, field.size());
  out.insert(out.end(), field.begin(), field.end());
}

std::unordered_set<std::string> split_tags(const std::string& joined) {
  std::unordered_set<std::string> tags;
  std::size_t start = 0;
  while (true) {
    const auto comma = joined.find(',', start);
    tags.insert(joined.substr(start, comma - start));
    if (comma == std::string::npos) return tags;
    start = comma + 1;
  }
}

// A message of the snapshot: outside private chats, in a group whose key is a real one, and
// naming an album of this vault that shares a file name with it.
bool qualifies(core::SqliteStore& store, const std::vector<core::AlbumListEntry>& albums, const core::ChatMessage& m) {
  if (auto chat = is_private_chat_group(store, m.group_id); chat && *chat) return false;
  auto key = core::get_group_key(store, m.group_id);
  if (!key || !*key || !core::parse_group_key((*key)->key_hex)) return false;
  auto files = parse_album_files(m.text);
  return files && best_album_by_shared_names(store, albums, m.media_filename, *files).has_value();
}

void log_not_own(const core::ChatMessage& m) {
  spdlog::debug("[VAULT-SEAL] mensaje-álbum {} del grupo {}: no consta escrito por la cuenta, no se rehace",
                message_chars(m.id), utf8_prefix(m.group_id, 8));
}

}  // namespace

std::string legacy_album_tag_hex(const core::ChatMessage& message) {
  constexpr std::string_view kDomain = "corvetail/album-own-legacy/1";
  Bytes input(kDomain.begin(), kDomain.end());
  put_field(input, as_bytes(message.group_id));
  put_field(input, as_bytes(message.id));
  put_field(input, message.sender_peer_id);
  put_field(input, as_bytes(message.media_filename));
  put_field(input, as_bytes(message.text));
  put_u64(input, static_cast<std::uint64_t>(message.timestamp));
  return hex_encode(core::sha256(input));
}

tl::expected<std::unordered_set<std::string>, std::string> load_legacy_own_album_tags(core::SqliteStore& store) {
  auto value = core::get_config(store, kLegacyTagsKey);
  if (!value) return tl::unexpected(value.error().message);
  if (*value) return split_tags(**value);
  if (auto written = core::set_config(store, kLegacyTagsKey, ""); !written) {
    spdlog::warn("[VAULT-SEAL] foto de los mensajes-álbum heredados sin apuntar: {}", written.error().message);
  } else {
    spdlog::warn("[VAULT-SEAL] foto de los mensajes-álbum heredados apuntada vacía: no se hizo al arrancar");
  }
  return std::unordered_set<std::string>{};
}

std::pair<bool, std::size_t> snapshot_legacy_own_album_tags(core::SqliteStore& store, ByteView own_peer_id) {
  auto value = core::get_config(store, kLegacyTagsKey);
  if (!value) {
    spdlog::warn("[VAULT-SEAL] foto de los mensajes-álbum heredados sin hacer (la base no la lee): {}",
                 value.error().message);
    return {false, 0};
  }
  if (*value) return {false, 0};
  std::vector<std::string> tags;
  auto albums = core::list_albums(store);
  Result<std::vector<core::ChatMessage>> messages = tl::unexpected(Error{"sin álbumes"});
  if (albums) messages = core::list_album_messages(store, own_peer_id);
  if (!albums || !messages) {
    spdlog::warn("[VAULT-SEAL] foto de los mensajes-álbum heredados vacía (la base no los da): {}",
                 (albums ? messages.error() : albums.error()).message);
  } else {
    for (const auto& message : *messages) {
      if (qualifies(store, *albums, message)) tags.push_back(legacy_album_tag_hex(message));
    }
  }
  std::string joined;
  for (const auto& tag : tags) joined += (joined.empty() ? "" : ",") + tag;
  if (auto written = core::set_config(store, kLegacyTagsKey, joined); !written) {
    spdlog::warn("[VAULT-SEAL] foto de los mensajes-álbum heredados sin apuntar: {}", written.error().message);
    return {false, 0};
  }
  return {true, tags.size()};
}

std::optional<std::string> best_album_by_shared_names(core::SqliteStore& store,
                                                      const std::vector<core::AlbumListEntry>& albums,
                                                      std::string_view name,
                                                      const std::vector<std::pair<std::string, std::string>>& files) {
  std::set<std::string> names;
  for (const auto& [cid, filename] : files) names.insert(filename);
  if (names.empty()) return std::nullopt;
  std::optional<std::string> best;
  std::size_t best_count = 0;
  for (const auto& album : albums) {
    if (album.name != name) continue;
    auto collected = core::collect_album_files(store, album.id);
    if (!collected) continue;
    std::size_t count = 0;
    for (const auto& file : *collected) count += names.contains(file.filename) ? 1 : 0;
    if (count > best_count) {
      best_count = count;
      best = album.id;
    }
  }
  return best;
}

SameFilesMatch find_album_with_same_files(const std::vector<core::VaultAlbumSnapshot>& albums, std::string_view name,
                                          const std::vector<std::pair<std::string, std::string>>& files) {
  std::set<std::string> cids;
  for (const auto& [cid, filename] : files) cids.insert(cid);
  if (cids.empty() || albums.empty()) return std::monostate{};
  SameFilesMatch found;
  for (const auto& album : albums) {
    if (album.name != name || album.cids.size() != cids.size()) continue;
    if (!std::includes(album.cids.begin(), album.cids.end(), cids.begin(), cids.end())) continue;
    if (std::holds_alternative<std::string>(found)) return AmbiguousAlbum{};
    found = album.id;
  }
  return found;
}

tl::expected<OwnAlbumMessages, std::string> partition_own_album_messages(
    core::SqliteStore& store, ByteView own_peer_id, const std::unordered_set<std::string>& legacy_tags,
    std::vector<core::ChatMessage> messages, const MessagePredicate& predicate) {
  OwnAlbumMessages out;
  for (auto& message : messages) {
    auto wanted = predicate(message);
    if (!wanted) return tl::unexpected(wanted.error());
    if (!*wanted) continue;
    if (!std::equal(message.sender_peer_id.begin(), message.sender_peer_id.end(), own_peer_id.begin(),
                    own_peer_id.end())) {
      log_not_own(message);
      continue;
    }
    tl::expected<bool, std::string> own = is_private_chat_group(store, message.group_id);
    if (own && !*own) {
      own = !legacy_tags.empty() && legacy_tags.contains(legacy_album_tag_hex(message));
      if (!*own) own = album_message_proven_own(store, message, own_peer_id);
    }
    if (!own) {
      spdlog::warn("[VAULT-SEAL] mensaje-álbum {} del grupo {}: sin decidir si consta escrito por la cuenta: {}",
                   message_chars(message.id), utf8_prefix(message.group_id, 8), own.error());
      out.undecided.emplace_back(message.group_id, message.id);
      continue;
    }
    if (!*own) {
      log_not_own(message);
      continue;
    }
    out.own.push_back(std::move(message));
  }
  return out;
}

}  // namespace corvetail::app
