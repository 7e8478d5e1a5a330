/*
 * Turns a chat message record into the view the interface shows. message_view copies most fields
 * straight across and derives the rest: text forms of the sender and the thumbnail, a local clock
 * time, the own-message flag and what the media folder holds. A sender or timestamp that cannot be
 * converted leaves a blank string, and the rest of the view is still filled.
 */
#include "app/swarm_task/message_view.hpp"

#include <sodium.h>

#include <algorithm>
#include <ctime>

#include "app/swarm_task/media_files.hpp"
#include "core/store/messages_forms.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::string base64(ByteView bytes) {
  if (bytes.empty()) return {};
  // The encoded length counts libsodium's terminating zero: 3 bytes need 5 characters here and
  // leave 4 after the resize.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

std::string peer_text(ByteView bytes) {
  auto peer = p2p::PeerId::from_bytes(bytes);
  return peer ? peer->to_base58() : std::string();
}

}  // namespace

std::string local_hour_minute(std::int64_t timestamp) {
  const auto seconds = static_cast<std::time_t>(timestamp);
  // Where time_t is narrower than 64 bits the cast can change the value; comparing it back catches
  // that instead of showing a wrong hour.
  if (static_cast<std::int64_t>(seconds) != timestamp) return {};
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[16];
  const auto written = std::strftime(text, sizeof text, "%H:%M", &local);
  return std::string(text, written);
}

MessageInfo message_view(const core::ChatMessage& message, ByteView own_peer_id,
                         const std::filesystem::path& media_folder) {
  MessageInfo view;
  view.id = message.id;
  view.group_id = message.group_id;
  view.sender_name = message.sender_name;
  view.sender_peer_id = peer_text(message.sender_peer_id);
  view.text = core::is_sealed_unopened(message) ? std::string(kLockedMessageText) : message.text;
  view.timestamp = message.timestamp;
  view.time_str = local_hour_minute(message.timestamp);
  // Compared on the raw bytes, so it does not depend on the sender parsing as a peer id.
  view.is_own = std::ranges::equal(message.sender_peer_id, own_peer_id);
  view.media_cid = message.media_cid;
  view.media_type = message.media_type;
  view.media_filename = message.media_filename;
  // A negative size becomes 0; cast directly, -1 would turn into 18446744073709551615.
  view.media_size = static_cast<std::uint64_t>(std::max<std::int64_t>(message.media_size, 0));
  view.media_width = message.media_width;
  view.media_height = message.media_height;
  view.media_available = true;
  const auto presence = media_present_on_disk(media_folder, message.media_cid, message.media_type,
                                              message.hls_init_cid, message.hls_segment_cids);
  view.media_on_disk = presence.on_disk;
  view.media_start_ready = presence.start_ready;
  view.thumb_cid = message.thumb_cid;
  view.thumb_data_b64 = base64(message.thumb_data);
  view.hls_manifest = message.hls_manifest;
  view.hls_init_cid = message.hls_init_cid;
  view.hls_segment_cids = message.hls_segment_cids;
  view.reply_to_id = message.reply_to_id;
  view.reshare_of_msg_id = message.reshare_of_msg_id;
  return view;
}

}  // namespace corvetail::app::swarm_task
