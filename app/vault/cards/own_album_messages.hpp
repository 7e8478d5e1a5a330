#pragma once
// Which album messages are the account's own, and which local album one stands for. A message
// counts as own only on proof: posted in a private chat, remembered by its legacy tag (taken
// once, "album-own-legacy:v1"), or its sealed inner copy names the own peer id. The sender a
// row claims is not authenticated, so it alone never makes a message own.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/records/chat_message.hpp"
#include "core/store/albums.hpp"
#include "core/store/vault_snapshot.hpp"

namespace corvetail::app {

/// The message's legacy own-album tag: SHA-256 over "corvetail/album-own-legacy/1" and the
/// group id, id, sender, album name and text, each after its 64-bit big-endian length, then
/// the timestamp as 8 big-endian bytes; 64 lower-case hex characters.
std::string legacy_album_tag_hex(const core::ChatMessage& message);

/// The snapshot of the legacy tags, or an empty one (recorded so) when none was taken.
tl::expected<std::unordered_set<std::string>, std::string> load_legacy_own_album_tags(core::SqliteStore& store);

/// Takes the snapshot once per account, at start-up: the tags of the account's qualifying album
/// messages. True (with the number of tags) when it was written now.
std::pair<bool, std::size_t> snapshot_legacy_own_album_tags(core::SqliteStore& store, ByteView own_peer_id);

/// The album named `name` among `albums` that shares the most file names with `files` (at
/// least one); the earlier one on equal counts.
std::optional<std::string> best_album_by_shared_names(core::SqliteStore& store,
                                                      const std::vector<core::AlbumListEntry>& albums,
                                                      std::string_view name,
                                                      const std::vector<std::pair<std::string, std::string>>& files);

struct AmbiguousAlbum {};
using SameFilesMatch = std::variant<std::monostate, std::string, AmbiguousAlbum>;

/// The one snapshot album named `name` whose files are exactly those listed; two such albums are
/// ambiguous; none, or an empty list, is nothing.
SameFilesMatch find_album_with_same_files(const std::vector<core::VaultAlbumSnapshot>& albums, std::string_view name,
                                          const std::vector<std::pair<std::string, std::string>>& files);

/// A test on one message: yes, no, or the store's error as text.
using MessagePredicate = std::function<tl::expected<bool, std::string>(const core::ChatMessage&)>;

struct OwnAlbumMessages {
  std::vector<core::ChatMessage> own;
  std::vector<std::pair<std::string, std::string>> undecided;  ///< (group id, message id)
};

/// The messages the predicate accepts that are provably the account's own, in order; those
/// whose proof failed on a store error are undecided. An error of the predicate ends it all.
tl::expected<OwnAlbumMessages, std::string> partition_own_album_messages(
    core::SqliteStore& store, ByteView own_peer_id, const std::unordered_set<std::string>& legacy_tags,
    std::vector<core::ChatMessage> messages, const MessagePredicate& predicate);

}  // namespace corvetail::app
