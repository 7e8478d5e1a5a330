/*
 * Builds the record the interface shows from a stored message, filling in what the row alone does
 * not give: readable peer id, local time, placeholder text and the state of the media on disk.
 * `resolve_media_folders` is meant to run first, and its result can serve many calls of
 * `build_message_info`. Values that cannot be worked out become empty text or a default, so one
 * odd message does not stop a page from being built.
 */
#include "app/state/media/message_view.hpp"

#include <algorithm>
#include <ctime>

#include "app/program/storage_paths.hpp"
#include "app/state/media/media_presence.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "core/util/standard_base64.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// Days from 1970-01-01 to the ends of the calendar the date library handles (years -9999 to
// 9999), so the conversion below never overflows.
constexpr std::int64_t kFirstCalendarDay = -4'371'587;
constexpr std::int64_t kLastCalendarDay = 2'932'896;

// Bytes that do not parse as a peer id give an empty text.
std::string peer_text(ByteView bytes) {
  auto peer = p2p::PeerId::from_bytes(bytes);
  return peer ? peer->to_base58() : std::string();
}

}  // namespace

std::string local_time_of_day(std::int64_t timestamp) {
  // Rounds down for times before 1970 too, where plain division would round towards zero: -1 gives
  // day -1, -86400 still day -1, and -86401 day -2. Adding 1 before negating keeps the smallest
  // 64-bit value from overflowing.
  const std::int64_t day = timestamp >= 0 ? timestamp / kSecondsPerDay : -((-(timestamp + 1)) / kSecondsPerDay) - 1;
  if (day < kFirstCalendarDay || day > kLastCalendarDay) return {};
  const std::time_t when = static_cast<std::time_t>(timestamp);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  // "23:59" takes five characters and the terminator, so eight bytes are enough.
  char text[8];
  if (std::strftime(text, sizeof text, "%H:%M", &local) == 0) return {};
  return text;
}

MediaFolders resolve_media_folders(core::SqliteStore& store, const std::filesystem::path& account_folder) {
  auto custom = core::get_config(store, "media:custom_path");
  // A setting that is unset or cannot be read is passed on as absent, which leaves the choice of
  // folder to `media_dir`.
  return {account_folder, core::media_dir(account_folder, custom ? *custom : std::nullopt)};
}

namespace {

// Whether the message's conversation is a private chat; a store that cannot say counts as a group.
bool in_private_chat(core::SqliteStore& store, const std::string& group_id) {
  // Two questions in one: whether the lookup worked, and whether it found a chat.
  auto chat = core::get_direct_chat(store, group_id);
  return chat && chat->has_value();
}

}  // namespace

MessageInfo build_message_info(const core::ChatMessage& message, ByteView own_peer_id, core::SqliteStore& store,
                               const MediaFolders& folders) {
  MessageInfo info;
  info.id = message.id;
  info.group_id = message.group_id;
  info.sender_name = message.sender_name;
  info.sender_peer_id = peer_text(message.sender_peer_id);
  if (!core::is_sealed_unopened(message)) {
    info.text = message.text;
  } else {
    // The store is asked about the chat for sealed messages alone; readable ones cost no lookup
    // here.
    info.text = in_private_chat(store, message.group_id) ? kSealedChatBodyPlaceholder : kSealedBodyPlaceholder;
  }
  info.timestamp = message.timestamp;
  info.time_str = local_time_of_day(message.timestamp);
  // The four-iterator form compares lengths as well, so an id that is merely a prefix of the other
  // does not match.
  info.is_own = std::equal(message.sender_peer_id.begin(), message.sender_peer_id.end(), own_peer_id.begin(),
                           own_peer_id.end());
  info.media_cid = message.media_cid;
  info.media_type = message.media_type;
  info.media_filename = message.media_filename;
  // A negative stored size counts as 0; cast directly, -1 would become 18446744073709551615.
  info.media_size = static_cast<std::uint64_t>(std::max<std::int64_t>(message.media_size, 0));
  info.media_width = message.media_width;
  info.media_height = message.media_height;
  // Set for every message, with or without media; what is really on disk is told by the two fields
  // filled from `presence`.
  info.media_available = true;
  // The HLS ids go along with the main file's, so the answer can take the pieces of a clip into
  // account.
  const auto presence = downloads::media_present_on_disk(
      store, folders.account_folder, folders.media_root,
      {message.media_cid, message.media_type, message.hls_init_cid, message.hls_segment_cids});
  info.media_on_disk = presence.on_disk;
  info.media_start_ready = presence.start_ready;
  info.thumb_cid = message.thumb_cid;
  if (!message.thumb_data.empty()) info.thumb_data_b64 = core::standard_base64(message.thumb_data);
  info.hls_manifest = message.hls_manifest;
  info.hls_init_cid = message.hls_init_cid;
  info.hls_segment_cids = message.hls_segment_cids;
  info.reply_to_id = message.reply_to_id;
  info.reshare_of_msg_id = message.reshare_of_msg_id;
  return info;
}

}  // namespace corvetail::app
