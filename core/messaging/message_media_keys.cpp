/*
 * Collects pairs of cid and key from a message and upserts each into the store's media key table.
 * The files of an album card come first, then the message's own pieces, and both paths end in
 * keep_key, which logs a failed write and lets the rest go on. The function made by
 * media_key_saver holds the store by reference, so the store must outlive it.
 */
#include "core/messaging/message_media_keys.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/store/media_keys.hpp"

namespace corvetail::core {
namespace {

void keep_key(SqliteStore& store, const std::string& cid, const std::string& key, std::uint32_t scheme) {
  if (cid.empty() || key.empty()) return;
  if (auto saved = upsert_media_key(store, cid, key, "", scheme); !saved) {
    spdlog::debug("[MEDIA] la clave de {} no se guardó: {}", cid, saved.error().message);
  }
}

/// The text of a string member, or empty when the member is missing or not a string.
std::string text_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

void keep_album_file_keys(SqliteStore& store, const std::string& card_text) {
  // With exceptions off, text that is not JSON parses to a discarded value, which is_object()
  // rejects, so a broken card stores nothing.
  const auto card = nlohmann::json::parse(card_text, nullptr, /*allow_exceptions=*/false);
  if (!card.is_object()) return;
  auto files = card.find("files");
  if (files == card.end() || !files->is_array()) return;
  for (const auto& file : *files) {
    if (!file.is_object()) continue;
    keep_key(store, text_member(file, "cid"), text_member(file, "key"), 1);
  }
}

}  // namespace

void save_message_media_keys(SqliteStore& store, const ChatMessage& message) {
  // Runs before the early return below, because a card with media_enc 0 still has file keys to
  // keep.
  if (message.media_type == kAlbumCardMediaType) keep_album_file_keys(store, message.text);
  if (message.media_enc == 0 || message.media_key.empty()) return;
  const std::uint32_t scheme = message.media_enc;
  keep_key(store, message.media_cid, message.media_key, scheme);
  keep_key(store, message.thumb_cid, message.thumb_key, scheme);
  keep_key(store, message.hls_init_cid, message.hls_init_key, scheme);
  // Cids and keys pair up by index: with 5 cids and 3 keys only the first 3 pairs are stored.
  const std::size_t segments = std::min(message.hls_segment_cids.size(), message.hls_segment_keys.size());
  for (std::size_t i = 0; i < segments; ++i) {
    keep_key(store, message.hls_segment_cids[i], message.hls_segment_keys[i], scheme);
  }
}

std::function<void(const ChatMessage&)> media_key_saver(SqliteStore& store) {
  return [&store](const ChatMessage& message) { save_message_media_keys(store, message); };
}

}  // namespace corvetail::core
