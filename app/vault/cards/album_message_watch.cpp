/*
 * Works out which own album messages a round has to look at. A first full round indexes them all
 * and notes a journal cursor; later rounds turn each journal key after the cursor into message
 * keys through the indexes by album, content id and group. These gather in one dirty set, together
 * with the keys left pending, and the messages are then read afresh from the store. The entries
 * and the three indexes mirror each other, so changes to them go through the index and unindex
 * functions.
 */
#include "app/vault/cards/album_message_watch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/vault/cards/album_messages.hpp"
#include "core/store/album_card_changes.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/messages_read.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app {
namespace {

// The starting album is not counted as a step, so a chain holds at most 65 ids.
constexpr int kAncestorSteps = 64;
constexpr std::string_view kLiveKeyPrefix = "live-manifest-key:";

bool same_bytes(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool is_own_album_message(const core::ChatMessage& message, ByteView own_peer_id) {
  return message.media_type == kAlbumCardType && same_bytes(message.sender_peer_id, own_peer_id);
}

void add_keys(AlbumMessageKeys& into, const std::map<std::string, AlbumMessageKeys>& index, const std::string& at) {
  if (auto found = index.find(at); found != index.end()) into.insert(found->second.begin(), found->second.end());
}

// A message made from a parent album can be stale when something below it changes. If C sits in B
// and B in A, a change to C marks the messages indexed under C, B and A.
void add_album_and_ancestors(AlbumMessageKeys& into, const AlbumMessageWatch& watch, core::SqliteStore& store,
                             std::string_view album_id) {
  for (const auto& id : album_ancestor_chain(store, album_id)) add_keys(into, watch.by_album, id);
}

// A set left empty is removed along with its id, so the index does not keep ids that no message
// uses.
void drop_from(std::map<std::string, AlbumMessageKeys>& index, const std::string& at, const AlbumMessageKey& key) {
  auto found = index.find(at);
  if (found == index.end()) return;
  found->second.erase(key);
  if (found->second.empty()) index.erase(found);
}

tl::expected<RoundAlbumMessages, std::string> full_round(AlbumMessageWatch& watch, core::SqliteStore& store,
                                                         ByteView own_peer_id) {
  if (auto installed = core::create_album_message_index(store); !installed) {
    return tl::unexpected(installed.error().message);
  }
  // The cursor is read before the messages, so a change made meanwhile comes again next round.
  auto seq = core::get_album_card_seq(store);
  if (!seq) return tl::unexpected(seq.error().message);
  // A seeding error is logged and the round goes on, since the messages can be listed and indexed
  // without it.
  if (auto seeded = seed_album_keys(store); !seeded) {
    spdlog::warn("[VAULT-SEAL] remediación de llaves de álbum con error: {}", seeded.error());
  }
  auto messages = core::list_album_messages(store, own_peer_id);
  if (!messages) return tl::unexpected(messages.error().message);
  for (const auto& message : *messages) index_album_message(watch, store, message);
  // Cursor and flag are set after the last step that can fail, so a round that ends early leaves
  // `started` false and the next one is full again.
  watch.journal_seq = *seq;
  watch.started = true;
  return RoundAlbumMessages{std::move(*messages), true};
}

// One "card/" entry: the watch follows the message as it now is. The store's text on a failed read.
tl::expected<void, std::string> follow_card(AlbumMessageWatch& watch, core::SqliteStore& store, ByteView own_peer_id,
                                            std::string_view rest, AlbumMessageKeys& dirty) {
  // The entry reads "<group>/<message>" and is cut at the first slash: "g1/m7" gives group g1 and
  // message m7. An entry without a slash is skipped.
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  AlbumMessageKey key{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
  auto message = core::get_message(store, key.first, key.second);
  if (!message) return tl::unexpected(message.error().message);
  // The message was deleted. Its key may have come into `dirty` from `pending`, so it is taken out
  // there too, and its wait record goes with it.
  if (!*message) {
    unindex_album_message(watch, key);
    dirty.erase(key);
    clear_album_wait(store, key.first, key.second);
    return {};
  }
  // The key may stay in `dirty` here; the type check at the end of the round filters it out.
  if ((*message)->media_type != kAlbumCardType) {
    unindex_album_message(watch, key);
    return {};
  }
  (void)import_album_keys(store, (*message)->text);
  // The import above comes before this test, so keys carried by other people's album messages are
  // picked up as well, though those messages are not indexed.
  if (!same_bytes((*message)->sender_peer_id, own_peer_id)) {
    unindex_album_message(watch, key);
    return {};
  }
  index_album_message(watch, store, **message);
  dirty.insert(std::move(key));
  return {};
}

// Turns one journal key into the album messages it can have made stale.
tl::expected<void, std::string> follow_change(AlbumMessageWatch& watch, core::SqliteStore& store, ByteView own_peer_id,
                                              std::string_view change, AlbumMessageKeys& dirty) {
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!change.starts_with(prefix)) return std::nullopt;
    return change.substr(prefix.size());
  };
  if (auto rest = after("card/")) return follow_card(watch, store, own_peer_id, *rest, dirty);
  if (auto album = after("album/"); album && !album->empty()) {
    add_album_and_ancestors(dirty, watch, store, *album);
  } else if (auto cid = after("piece/"); cid && !cid->empty()) {
    // A content id reaches messages in two ways: those whose manifest lists it, and those of the
    // albums that hold the file now, which may not list it yet.
    add_keys(dirty, watch.by_piece, std::string(*cid));
    auto albums = core::list_file_albums(store, *cid);
    if (!albums) return tl::unexpected(albums.error().message);
    for (const auto& id : *albums) add_album_and_ancestors(dirty, watch, store, id);
  } else if (auto group = after("gkey/")) {
    add_keys(dirty, watch.by_group, std::string(*group));
  } else if (auto setting = after("mkey/"); setting && setting->starts_with(kLiveKeyPrefix)) {
    // What follows the first colon after the prefix is taken as the album id:
    // "live-manifest-key:x:a1" marks the messages indexed under a1. Ancestors are not walked for
    // this kind of change.
    const auto tail = setting->substr(kLiveKeyPrefix.size());
    if (const auto colon = tail.find(':'); colon != std::string_view::npos) {
      add_keys(dirty, watch.by_album, std::string(tail.substr(colon + 1)));
    }
  }
  return {};
}

tl::expected<RoundAlbumMessages, std::string> incremental_round(AlbumMessageWatch& watch, core::SqliteStore& store,
                                                                ByteView own_peer_id) {
  // Empties `pending` into the working set. The error returns below go through `give_back`, which
  // puts the set back with whatever was added so far, so no key is lost.
  AlbumMessageKeys dirty = std::exchange(watch.pending, {});
  auto give_back = [&](std::string error) -> tl::expected<RoundAlbumMessages, std::string> {
    watch.pending.insert(dirty.begin(), dirty.end());
    return tl::unexpected(std::move(error));
  };
  auto changes = core::list_album_card_changes(store, watch.journal_seq);
  if (!changes) return give_back(changes.error().message);
  std::set<std::string> seen;
  for (const auto& change : *changes) {
    // A key is followed once per round however often it was journalled, because following it reads
    // the store as it now is. Three entries for card/g1/m7 cost one read, and the cursor still
    // passes all three.
    if (!seen.insert(change.key).second) continue;
    if (auto followed = follow_change(watch, store, own_peer_id, change.key, dirty); !followed) {
      return give_back(followed.error());
    }
  }
  // Moved after every change was followed, so an error above has the same entries read again.
  // Taking the last row's number relies on the list being in ascending order.
  if (!changes->empty()) watch.journal_seq = changes->back().seq;
  RoundAlbumMessages round;
  // One unreadable message does not end the round: its key goes back to `pending` and the others
  // go on. Keys whose message is gone, of another type or from another sender drop out silently.
  for (const auto& key : dirty) {
    auto message = core::get_message(store, key.first, key.second);
    if (!message) {
      spdlog::warn("[VAULT-SEAL] mensaje-álbum {} sin leer: {}", message_chars(key.second), message.error().message);
      watch.pending.insert(key);
      continue;
    }
    if (*message && is_own_album_message(**message, own_peer_id)) round.messages.push_back(std::move(**message));
  }
  return round;
}

}  // namespace

tl::expected<RoundAlbumMessages, std::string> collect_round_album_messages(AlbumMessageWatch& watch,
                                                                           core::SqliteStore& store,
                                                                           ByteView own_peer_id) {
  if (!watch.started) return full_round(watch, store, own_peer_id);
  return incremental_round(watch, store, own_peer_id);
}

void index_album_message(AlbumMessageWatch& watch, core::SqliteStore& store, const core::ChatMessage& message) {
  AlbumMessageKey key{message.group_id, message.id};
  AlbumMessageWatch::Entry entry;
  // A failed read counts as no record, so the message is then not found through its album, but
  // still through its content ids and its group.
  if (auto source = get_album_source(store, message.group_id, message.id); source && *source && !(*source)->empty()) {
    entry.album = **source;
  }
  // A text that cannot be parsed as a manifest gives no content ids; the message is indexed all
  // the same.
  for (auto& [cid, filename] : parse_album_files(message.text).value_or(std::vector<std::pair<std::string, std::string>>{})) {
    entry.cids.push_back(std::move(cid));
  }
  if (auto known = watch.entries.find(key);
      known != watch.entries.end() && known->second.album == entry.album && known->second.cids == entry.cids) {
    return;
  }
  // The old entry goes first, so that content ids or an album the message no longer has stop
  // leading to it. The `emplace` below also needs this, as it would not overwrite an existing
  // entry.
  unindex_album_message(watch, key);
  if (entry.album) watch.by_album[*entry.album].insert(key);
  for (const auto& cid : entry.cids) watch.by_piece[cid].insert(key);
  watch.by_group[key.first].insert(key);
  // Last, because `key` and `entry` are moved from here and the indexes above still read them.
  watch.entries.emplace(std::move(key), std::move(entry));
}

void unindex_album_message(AlbumMessageWatch& watch, const AlbumMessageKey& key) {
  auto found = watch.entries.find(key);
  if (found == watch.entries.end()) return;
  // Goes by what the entry recorded when it was indexed, not by the message's current text, so
  // exactly the index places filled then are cleared. The entry is erased last because it is read
  // until then.
  if (found->second.album) drop_from(watch.by_album, *found->second.album, key);
  for (const auto& cid : found->second.cids) drop_from(watch.by_piece, cid, key);
  drop_from(watch.by_group, key.first, key);
  watch.entries.erase(found);
}

std::vector<std::string> album_ancestor_chain(core::SqliteStore& store, std::string_view album_id) {
  std::vector<std::string> chain{std::string(album_id)};
  for (int step = 0; step < kAncestorSteps; ++step) {
    auto album = core::get_album(store, chain.back());
    if (!album || !*album || (*album)->parent_id.empty()) break;
    // If A's parent is B and B's parent is A, the walk from A gives A, B and stops, as A is
    // already in the chain.
    if (std::find(chain.begin(), chain.end(), (*album)->parent_id) != chain.end()) break;
    chain.push_back((*album)->parent_id);
  }
  return chain;
}

tl::expected<std::size_t, std::string> seed_album_keys(core::SqliteStore& store) {
  auto texts = core::list_album_message_texts(store);
  if (!texts) return tl::unexpected(texts.error().message);
  std::size_t seeded = 0;
  for (const auto& text : *texts) seeded += import_album_keys(store, text);
  if (seeded > 0) spdlog::info("[VAULT-SEAL] {}: llave(s) de álbum sembradas en media_keys (remediación)", seeded);
  return seeded;
}

}  // namespace corvetail::app
