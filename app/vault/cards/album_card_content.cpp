/*
 * Turns an album's rows into the JSON content of a card, that content into a chat message, and a
 * sent message into the record for the interface. The content is built apart from the message so
 * that callers can add members to it before build_album_card_message fixes it as text; what is
 * added to the JSON afterwards does not reach the card.
 */
#include "app/vault/cards/album_card_content.hpp"

#include <nlohmann/json.hpp>

#include "app/state/media/message_view.hpp"
#include "app/vault/cards/album_messages.hpp"
#include "core/store/media_keys.hpp"
#include "core/util/standard_base64.hpp"
#include "core/util/uuid.hpp"

namespace corvetail::app {

nlohmann::json build_album_card_content(core::SqliteStore& store, const std::string& name,
                                        const std::vector<core::AlbumFileRow>& files,
                                        const std::optional<core::ManifestTree>& tree) {
  // Made an array at once, so an album without files gives [] where a default json value would
  // give null; refresh_album_message takes the inline path only when "files" is an array.
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& file : files) {
    nlohmann::json entry = {{"cid", file.cid}, {"filename", file.filename}, {"mime", file.mime_type}, {"size", file.size}};
    // A missing key and a failed key lookup are treated alike: the entry goes without "key" and
    // the card is still built.
    if (auto key = core::get_media_key(store, file.cid); key && *key) entry["key"] = (*key)->key_hex;
    entries.push_back(std::move(entry));
  }
  nlohmann::json content = {{"name", name}, {"files", std::move(entries)}};
  if (tree) content["tree"] = core::manifest_tree_json(*tree);
  return content;
}

core::ChatMessage build_album_card_message(const std::string& group_id, const Bytes& own_peer_id,
                                           const std::string& sender_name, std::int64_t timestamp,
                                           const nlohmann::json& content, const std::string& album_name,
                                           const std::vector<core::AlbumFileRow>& files, Bytes thumbnail) {
  core::ChatMessage card;
  card.id = core::uuid_v7();
  card.group_id = group_id;
  card.sender_peer_id = own_peer_id;
  card.sender_name = sender_name;
  card.timestamp = timestamp;
  card.text = core::manifest_text(content);
  card.media_type = std::string(kAlbumCardType);
  card.media_filename = album_name;
  std::int64_t total = 0;
  for (const auto& file : files) total += file.size;
  card.media_size = total;
  // The width field carries the number of files: files of 300 and 200 bytes give media_size 500
  // and media_width 2.
  card.media_width = static_cast<std::uint32_t>(files.size());
  card.thumb_data = std::move(thumbnail);
  return card;
}

// own_peer is the sender's id in text form, which publish_album_card passes as base58, while the
// message itself holds the id as bytes.
MessageInfo own_album_message_info(const core::ChatMessage& message, const std::string& own_peer) {
  MessageInfo info;
  info.id = message.id;
  info.group_id = message.group_id;
  info.sender_name = message.sender_name;
  info.sender_peer_id = own_peer;
  info.text = message.text;
  info.timestamp = message.timestamp;
  info.time_str = local_time_of_day(message.timestamp);
  info.is_own = true;
  info.media_type = message.media_type;
  info.media_filename = message.media_filename;
  // A negative size becomes 0 before the cast; otherwise -1 would show as 18446744073709551615.
  info.media_size = static_cast<std::uint64_t>(message.media_size < 0 ? 0 : message.media_size);
  info.media_width = message.media_width;
  info.media_available = info.media_on_disk = info.media_start_ready = true;
  info.thumb_data_b64 = core::standard_base64(message.thumb_data);
  return info;
}

}  // namespace corvetail::app
