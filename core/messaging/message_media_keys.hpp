#pragma once
// Keeps the decryption keys a stored group message carries, so the media, thumbnail and video
// segments it names can be opened later; an album card also carries the keys of its files.
#include <functional>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The media type of an album card (compared byte for byte).
inline constexpr std::string_view kAlbumCardMediaType = "application/x-corvetail-album";

/// Album files (scheme 1) from the card's "files", then the message's own pieces (scheme
/// `media_enc`) when it is encrypted and has a media key. A failed write skips that key only.
void save_message_media_keys(SqliteStore& store, const ChatMessage& message);

/// `save_message_media_keys` on `store`, in the form the steps that open stored messages take.
std::function<void(const ChatMessage&)> media_key_saver(SqliteStore& store);

}  // namespace corvetail::core
