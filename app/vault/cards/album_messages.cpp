/*
 * Reads and rewrites album manifests and keeps the small store records tied to an album message.
 * The manifest functions parse the text themselves and treat malformed input as an empty result,
 * not as an error. The store functions pass a failed read on as text, apart from the key import
 * and the wait record, which are best effort. Source records are read and written through one key
 * builder, so both sides agree on the key's form.
 */
#include "app/vault/cards/album_messages.hpp"

#include <nlohmann/json.hpp>

#include "core/crypto/group_key_text.hpp"
#include "core/crypto/open_received.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

// With exceptions switched off, bad JSON gives a discarded value. That is no object, so the
// callers' `is_object` tests also catch text that failed to parse.
nlohmann::json parsed(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> parse_album_files(std::string_view manifest) {
  const auto json = parsed(manifest);
  if (!json.is_object()) return std::nullopt;
  const auto files = json.find("files");
  // An empty array passes and gives an empty list, which differs from the nothing returned for a
  // malformed manifest.
  if (files == json.end() || !files->is_array()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : *files) {
    // One bad entry rejects the whole list, so a caller does not mistake part of a manifest for
    // all of it. The key import below skips such entries instead.
    if (!entry.is_object()) return std::nullopt;
    const auto cid = entry.find("cid");
    const auto filename = entry.find("filename");
    if (cid == entry.end() || filename == entry.end() || !cid->is_string() || !filename->is_string()) return std::nullopt;
    out.emplace_back(cid->get<std::string>(), filename->get<std::string>());
  }
  return out;
}

std::size_t import_album_keys(core::SqliteStore& store, std::string_view manifest) {
  const auto json = parsed(manifest);
  if (!json.is_object() || !json.contains("files") || !json["files"].is_array()) return 0;
  std::size_t tried = 0;
  for (const auto& entry : json["files"]) {
    if (!entry.is_object()) continue;
    const auto cid = entry.find("cid");
    const auto key = entry.find("key");
    if (cid == entry.end() || key == entry.end() || !cid->is_string() || !key->is_string()) continue;
    const auto cid_text = cid->get<std::string>();
    const auto key_text = key->get<std::string>();
    // An empty id or key is skipped here, so no media key row is written for it.
    if (cid_text.empty() || key_text.empty()) continue;
    // Skips the entry when a key is already known. A failed lookup does not skip it: the store
    // attempt below is still made and counted.
    if (auto known = core::get_media_key(store, cid_text); known && *known) continue;
    // Without a plaintext digest the store never replaces a row it already has.
    (void)core::upsert_media_key(store, cid_text, key_text, "", 1);
    ++tried;
  }
  return tried;
}

// Group g1 and message m7 give "album-source:g1:m7".
std::string album_source_key(std::string_view group_id, std::string_view message_id) {
  return "album-source:" + std::string(group_id) + ":" + std::string(message_id);
}

tl::expected<std::optional<std::string>, std::string> get_album_source(core::SqliteStore& store,
                                                                      std::string_view group_id,
                                                                      std::string_view message_id) {
  auto value = core::get_config(store, album_source_key(group_id, message_id));
  if (!value) return tl::unexpected(value.error().message);
  // A missing record comes back as an empty optional inside a success, so callers can tell it from
  // a store error.
  return *value;
}

tl::expected<void, std::string> set_album_source(core::SqliteStore& store, std::string_view group_id,
                                                 std::string_view message_id, std::string_view album_id) {
  auto done = core::set_config(store, album_source_key(group_id, message_id), album_id);
  if (!done) return tl::unexpected(done.error().message);
  return {};
}

tl::expected<std::vector<AlbumCardRef>, std::string> album_cards_of_deleted_album(core::SqliteStore& store,
                                                                                  ByteView own_peer_id,
                                                                                  std::string_view album_id) {
  auto own = core::list_album_messages(store, own_peer_id);
  if (!own) return tl::unexpected(own.error().message);
  std::vector<AlbumCardRef> cards;
  for (const auto& message : *own) {
    auto source = get_album_source(store, message.group_id, message.id);
    // A single unreadable record ends the search with an error, so the caller does not get a
    // partial list that looks complete.
    if (!source) return tl::unexpected(source.error());
    // A message without a record holds an empty optional, which equals no album id, not even an
    // empty one.
    if (*source == album_id) cards.push_back({message.group_id, message.id});
  }
  return cards;
}

void clear_album_wait(core::SqliteStore& store, std::string_view group_id, std::string_view message_id) {
  (void)core::delete_config(store, "album-wait:" + std::string(group_id) + ":" + std::string(message_id));
}

void remap_json_strings(nlohmann::json& value, const std::unordered_map<std::string, std::string>& map) {
  if (map.empty()) return;
  if (value.is_string()) {
    // Each string is looked up once and the result is not looked up again: with a to b and b to c
    // in the map, "a" becomes "b".
    if (auto found = map.find(value.get<std::string>()); found != map.end()) value = found->second;
  } else if (value.is_array() || value.is_object()) {
    // Iterating over an object visits its values, so its keys stay as they are at every depth.
    for (auto& item : value) remap_json_strings(item, map);
  }
}

// Works by elimination: a missing inner copy, a missing or unparsable key, a failed opening or a
// status other than signed each give false. An error is returned when the key lookup itself fails,
// so that "could not tell" stays apart from "not own".
tl::expected<bool, std::string> album_message_proven_own(core::SqliteStore& store, const core::ChatMessage& message,
                                                         ByteView own_peer_id) {
  if (message.enc_body.empty()) return false;
  auto key = core::get_group_key(store, message.group_id);
  if (!key) return tl::unexpected(key.error().message);
  if (!*key) return false;
  auto bytes = core::parse_group_key((*key)->key_hex);
  if (!bytes) return false;
  auto opened = core::open_sealed_message(message, *bytes);
  if (!opened || opened->status.kind != core::SealStatus::Kind::Signed) return false;
  const auto& inner = opened->message;
  // The stored row has to agree with the signed copy inside it. If the row's text was changed
  // after sealing, the sender may still match but the text does not, and the answer is false.
  return std::equal(inner.sender_peer_id.begin(), inner.sender_peer_id.end(), own_peer_id.begin(), own_peer_id.end()) &&
         inner.text == message.text && inner.media_filename == message.media_filename;
}

tl::expected<bool, std::string> is_private_chat_group(core::SqliteStore& store, std::string_view group_id) {
  auto chat = core::is_direct_chat(store, group_id);
  if (!chat) return tl::unexpected(chat.error().message);
  return *chat;
}

}  // namespace corvetail::app
