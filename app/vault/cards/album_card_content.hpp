#pragma once
// The content of an album card: the album's name, its files (with the media keys this node
// holds) and, when it has sub-albums, its tree; keys in byte order at every level, so equal
// albums give equal text. The sender adds "republished_at" and, for a live card, "manifest".
// Synchronous.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/records/message_info.hpp"
#include "core/media/album_manifest.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/albums.hpp"

namespace corvetail::app {

nlohmann::json build_album_card_content(core::SqliteStore& store, const std::string& name,
                                        const std::vector<core::AlbumFileRow>& files,
                                        const std::optional<core::ManifestTree>& tree);

/// The card message: a new id, the album's name, total size and file count, the thumbnail.
core::ChatMessage build_album_card_message(const std::string& group_id, const Bytes& own_peer_id,
                                           const std::string& sender_name, std::int64_t timestamp,
                                           const nlohmann::json& content, const std::string& album_name,
                                           const std::vector<core::AlbumFileRow>& files, Bytes thumbnail);

/// What the interface is answered for an own album message (a card or a proposal) just sent:
/// its media counts as present, being the node's own.
MessageInfo own_album_message_info(const core::ChatMessage& message, const std::string& own_peer);

}  // namespace corvetail::app
