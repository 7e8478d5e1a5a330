#pragma once
// Builds the album message that replaces an own one after a re-seal, without writing anything.
// An inline manifest ("files", no live pointer) is brought up to date in place: moved content
// ids followed through the re-seal journal, keys and sizes refreshed, the tree remapped, every
// other key kept. A linked one (a live pointer) is rebuilt from the local album it was matched
// to, and only when it changed and the rebuilt files are those of a consistent vault snapshot.
// The new message keeps everything of the old one but its text (compact, keys in ascending
// order), its timestamp (later by at least a second) and its sizes. Synchronous.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/records/chat_message.hpp"
#include "core/store/albums.hpp"

namespace corvetail::app {

namespace refresh {
struct Unchanged {};
struct AlbumChanged {};  ///< the album changed while it was rebuilt: later
struct NotSettled {};    ///< the vault waits for the account's other devices: later
struct Failed {
  std::string error;
};
struct Refreshed {
  core::ChatMessage message;
};
}  // namespace refresh

using RefreshOutcome =
    std::variant<refresh::Unchanged, refresh::AlbumChanged, refresh::NotSettled, refresh::Failed, refresh::Refreshed>;

/// `albums` are the vault's, as `list_albums` gives them; `now` is Unix seconds.
RefreshOutcome refresh_album_message(core::SqliteStore& store, const std::vector<core::AlbumListEntry>& albums,
                                     const core::ChatMessage& message, ByteView own_peer_id, std::int64_t now);

}  // namespace corvetail::app
