#pragma once
// The seal task's watch over the account's album messages: which message shows which album,
// lists which content ids and sits in which group, so that a round reads only the messages a
// change can have made stale. Changes come from the album card journal the store's triggers
// fill; the first round is a full one (journal installed, keys seeded from every album message,
// every own album message indexed), the later ones read the journal after `journal_seq`.
// Keys whose message could not be read stay in `pending` and come back in the next round.
// Owned by the seal task alone; no lock. Synchronous.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// (group id, message id) of an album message.
using AlbumMessageKey = std::pair<std::string, std::string>;
using AlbumMessageKeys = std::set<AlbumMessageKey>;

struct AlbumMessageWatch {
  struct Entry {
    std::optional<std::string> album;  ///< its non-empty "album-source:" record
    std::vector<std::string> cids;     ///< of its manifest's files, in order
  };
  std::map<AlbumMessageKey, Entry> entries;
  std::map<std::string, AlbumMessageKeys> by_album;
  std::map<std::string, AlbumMessageKeys> by_piece;
  std::map<std::string, AlbumMessageKeys> by_group;
  AlbumMessageKeys pending;
  std::int64_t journal_seq = 0;
  bool started = false;
};

struct RoundAlbumMessages {
  std::vector<core::ChatMessage> messages;
  bool full = false;  ///< the first, full round
};

/// The own album messages a round must look at: all of them in the full round, else those the
/// journal and `pending` name, ordered by group then message id. The store's text on an error
/// that ends the round (its dirty keys go back to `pending`, the cursor stays).
tl::expected<RoundAlbumMessages, std::string> collect_round_album_messages(AlbumMessageWatch& watch,
                                                                           core::SqliteStore& store,
                                                                           ByteView own_peer_id);

/// Records the message's album and content ids; an unchanged entry is left alone.
void index_album_message(AlbumMessageWatch& watch, core::SqliteStore& store, const core::ChatMessage& message);
void unindex_album_message(AlbumMessageWatch& watch, const AlbumMessageKey& key);

/// The album and its ancestors, nearest first: at most 64 steps up, a cycle walked once, a
/// store error only shortens it.
std::vector<std::string> album_ancestor_chain(core::SqliteStore& store, std::string_view album_id);

/// Seeds the media keys every stored album message (of anyone) carries and the store lacks;
/// the number of keys it tried.
tl::expected<std::size_t, std::string> seed_album_keys(core::SqliteStore& store);

}  // namespace corvetail::app
