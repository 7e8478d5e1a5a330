#pragma once
// The view of a received message that `new-message` carries to the interface.
#include <filesystem>

#include "app/records/message_info.hpp"
#include "core/records/chat_message.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

/// Shown in place of the text of a message still waiting for its group key.
inline constexpr const char* kLockedMessageText = "🔒 Mensaje cifrado — esperando la clave del grupo";

/// "%H:%M" of the timestamp in local time; empty when the time is out of range.
std::string local_hour_minute(std::int64_t timestamp);

/// The view of `message`, its media looked for in `media_folder`; "is_own" compares the sender
/// with `own_peer_id` byte for byte.
MessageInfo message_view(const core::ChatMessage& message, ByteView own_peer_id,
                         const std::filesystem::path& media_folder);

}  // namespace corvetail::app::swarm_task
