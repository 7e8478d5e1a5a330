#pragma once
// From a stored message to the `MessageInfo` the interface shows: the sender's peer id as text,
// whether it is the user's own, the local time of day, the sealed-body placeholder for a body
// this node cannot open yet, and whether its media lies on disk.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/records/message_info.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// Stands in `text` for a body still sealed because this node lacks the group key; in a private
/// chat, the chat's key.
inline constexpr const char* kSealedBodyPlaceholder = "🔒 Mensaje cifrado — esperando la clave del grupo";
inline constexpr const char* kSealedChatBodyPlaceholder = "🔒 Mensaje cifrado — esperando la clave del chat";

/// Where the media of a page are looked for, resolved once per command.
struct MediaFolders {
  std::filesystem::path account_folder;
  std::filesystem::path media_root;
};

/// The local "%H:%M" of a Unix time; "" when no calendar date exists for it.
std::string local_time_of_day(std::int64_t timestamp);

/// The account's media folders ("media:custom_path" when set and readable).
MediaFolders resolve_media_folders(core::SqliteStore& store, const std::filesystem::path& account_folder);

/// Never fails.
MessageInfo build_message_info(const core::ChatMessage& message, ByteView own_peer_id, core::SqliteStore& store,
                               const MediaFolders& folders);

}  // namespace corvetail::app
