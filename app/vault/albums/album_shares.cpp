#include "app/vault/albums/album_shares.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "app/vault/cards/album_messages.hpp"
#include "app/vault/cards/own_album_messages.hpp"
#include "core/store/album_walks.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app {
namespace {

template <class T>
using Answer = tl::expected<T, std::string>;

struct AlbumNode {
  std::string name;
  std::string parent_id;
};
using ParentMap = std::map<std::string, AlbumNode>;

Answer<ParentMap> parent_map(core::SqliteStore& store) {
  auto albums = core::list_albums(store);
  if (!albums) return tl::unexpected(albums.error().message);
  ParentMap map;
  for (auto& album : *albums) map.emplace(album.id, AlbumNode{std::move(album.name), std::move(album.parent_id)});
  return map;
}

struct ChainItem {
  std::string id;
  std::string name;
  std::set<std::string> cids;
  std::optional<std::pair<std::string, std::string>> live;  ///< (pubkey, d) of an own live album
};

Answer<std::set<std::string>> album_cids(core::SqliteStore& store, const std::string& id) {
  auto files = core::collect_album_files(store, id);
  if (!files) return tl::unexpected(files.error().message);
  std::set<std::string> cids;
  for (const auto& file : *files) cids.insert(file.cid);
  return cids;
}

Answer<std::vector<ChainItem>> album_chain(core::SqliteStore& store, const ParentMap& map, const std::string& album_id) {
  std::vector<ChainItem> chain;
  std::set<std::string> seen;
  std::string current = album_id;
  for (std::size_t steps = 0; steps < map.size(); ++steps) {
    const auto node = map.find(current);
    if (node == map.end() || !seen.insert(current).second) break;
    auto cids = album_cids(store, current);
    if (!cids) return tl::unexpected(cids.error());
    auto live = core::get_album_live_state(store, current);
    if (!live) return tl::unexpected(live.error().message);
    ChainItem item{current, node->second.name, std::move(*cids), std::nullopt};
    if (*live && (*live)->live_kind == "own" && !(*live)->live_pubkey.empty() && !(*live)->live_d.empty()) {
      item.live.emplace((*live)->live_pubkey, (*live)->live_d);
    }
    chain.push_back(std::move(item));
    if (node->second.parent_id.empty()) break;
    current = node->second.parent_id;
  }
  return chain;
}

Answer<bool> in_followed_branch(core::SqliteStore& store, const ParentMap& map, const std::string& album_id) {
  std::string current = album_id;
  for (std::size_t steps = 0; steps < map.size(); ++steps) {
    const auto node = map.find(current);
    if (node == map.end()) return false;
    auto live = core::get_album_live_state(store, current);
    if (!live) return tl::unexpected(live.error().message);
    if (*live && (*live)->live_kind == "foreign") return true;
    if (node->second.parent_id.empty()) return false;
    current = node->second.parent_id;
  }
  return false;
}

struct MatchedShare {
  AlbumShare share;
  bool bound = false;
  bool by_content = false;
};

std::string text_member(const nlohmann::json& json, const char* key) {
  const auto found = json.find(key);
  return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool shares_a_file(const std::set<std::string>& cids, const std::set<std::string>& album) {
  return std::any_of(cids.begin(), cids.end(), [&](const std::string& cid) { return album.contains(cid); });
}

// Whether the card shares an album of the chain; on a match it is recorded with the chain
// album it matched (a containing album only when the card also holds a file of this one).
Answer<bool> match_card(core::SqliteStore& store, const std::vector<ChainItem>& chain, const std::set<std::string>& groups,
                        const core::ChatMessage& card, std::vector<MatchedShare>& matches) {
  if (!groups.contains(card.group_id)) return false;
  const auto json = nlohmann::json::parse(card.text, nullptr, false);
  if (json.is_discarded()) return false;
  auto source = get_album_source(store, card.group_id, card.id);
  if (!source) return tl::unexpected(source.error());
  std::set<std::string> cids;
  for (auto& [cid, name] : parse_album_files(card.text).value_or(std::vector<std::pair<std::string, std::string>>{})) {
    cids.insert(cid);
  }
  const std::string name = json.is_object() ? text_member(json, "name") : std::string();
  const nlohmann::json pointer = json.is_object() && json.contains("manifest") ? json["manifest"] : nlohmann::json();
  for (std::size_t index = 0; index < chain.size(); ++index) {
    const auto& album = chain[index];
    const bool by_source = *source && **source == album.id;
    const bool by_live = album.live && pointer.is_object() && text_member(pointer, "pubkey") == album.live->first &&
                         text_member(pointer, "d") == album.live->second;
    const bool by_name = name == album.name && shares_a_file(cids, album.cids);
    if (!by_source && !by_live && !by_name) continue;
    if (index > 0 && !shares_a_file(cids, chain[0].cids)) continue;
    MatchedShare match;
    match.share = AlbumShare{card.group_id, card.id, false, !pointer.is_null(), card.timestamp,
                             index == 0 ? std::string() : album.name};
    if (index == 0) {
      match.bound = by_source || (!*source && by_live);
      match.by_content = !*source && !by_live && by_name;
    }
    matches.push_back(std::move(match));
    return true;
  }
  return false;
}

void sort_shares(std::vector<AlbumShare>& shares) {
  std::stable_sort(shares.begin(), shares.end(), [](const AlbumShare& a, const AlbumShare& b) {
    return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.group_id < b.group_id;
  });
}

Answer<std::vector<MatchedShare>> matched_shares(core::SqliteStore& store, ByteView own_peer_id,
                                                 const std::string& album_id) {
  auto map = parent_map(store);
  if (!map) return tl::unexpected(map.error());
  if (!map->contains(album_id)) return std::vector<MatchedShare>{};
  auto chain = album_chain(store, *map, album_id);
  if (!chain) return tl::unexpected(chain.error());
  auto groups = core::list_all_groups(store);
  if (!groups) return tl::unexpected(groups.error().message);
  std::set<std::string> group_ids;
  for (const auto& group : *groups) group_ids.insert(group.id);
  auto tags = load_legacy_own_album_tags(store);
  if (!tags) return tl::unexpected(tags.error());
  auto cards = core::list_album_messages(store, own_peer_id);
  if (!cards) return tl::unexpected(cards.error().message);
  std::vector<MatchedShare> matches;
  auto own = partition_own_album_messages(store, own_peer_id, *tags, std::move(*cards),
                                          [&](const core::ChatMessage& card) {
                                            return match_card(store, *chain, group_ids, card, matches);
                                          });
  if (!own) return tl::unexpected(own.error());
  // Only the cards that proved to be the account's own stay.
  std::set<std::pair<std::string, std::string>> kept;
  for (const auto& card : own->own) kept.emplace(card.group_id, card.id);
  std::erase_if(matches, [&](const MatchedShare& m) { return !kept.contains({m.share.group_id, m.share.message_id}); });
  auto chats = core::list_direct_chat_ids(store);
  if (!chats) return tl::unexpected(chats.error().message);
  for (auto& match : matches) match.share.is_chat = chats->contains(match.share.group_id);
  return matches;
}

}  // namespace

Answer<std::vector<AlbumShare>> list_album_shares(core::SqliteStore& store, ByteView own_peer_id,
                                                  const std::string& album_id) {
  auto matches = matched_shares(store, own_peer_id, album_id);
  if (!matches) return tl::unexpected(matches.error());
  std::vector<AlbumShare> shares;
  for (auto& match : *matches) shares.push_back(std::move(match.share));
  sort_shares(shares);
  return shares;
}

Answer<std::vector<AlbumShare>> list_album_delete_shares(core::SqliteStore& store, ByteView own_peer_id,
                                                         const std::string& album_id) {
  auto map = parent_map(store);
  if (!map) return tl::unexpected(map.error());
  if (!map->contains(album_id)) return std::vector<AlbumShare>{};
  auto followed = in_followed_branch(store, *map, album_id);
  if (!followed) return tl::unexpected(followed.error());
  if (*followed) return std::vector<AlbumShare>{};
  auto matches = matched_shares(store, own_peer_id, album_id);
  if (!matches) return tl::unexpected(matches.error());
  std::vector<AlbumShare> shares;
  std::vector<core::ChatMessage> by_content;
  for (auto& match : *matches) {
    if (match.bound) shares.push_back(match.share);
    if (!match.by_content) continue;
    auto card = core::get_message(store, match.share.group_id, match.share.message_id);
    if (!card) return tl::unexpected(card.error().message);
    if (*card) by_content.push_back(std::move(**card));
  }
  // A card matched by its name and files belongs to this album only when the settled vault has
  // exactly this album with exactly its files. The restore status comes with the account-state
  // work; until then no restore is taken to be in progress.
  if (!by_content.empty()) {
    std::set<std::string> names;
    for (const auto& card : by_content) names.insert(card.media_filename);
    auto snapshot = core::collect_vault_snapshot(store, names);
    if (!snapshot) return tl::unexpected(snapshot.error().message);
    for (const auto& card : by_content) {
      if (!*snapshot) break;
      const auto files = parse_album_files(card.text).value_or(std::vector<std::pair<std::string, std::string>>{});
      const auto match = find_album_with_same_files(**snapshot, card.media_filename, files);
      if (const auto* id = std::get_if<std::string>(&match); id && *id == album_id) {
        for (auto& m : *matches) {
          if (m.share.group_id == card.group_id && m.share.message_id == card.id) shares.push_back(m.share);
        }
      }
    }
  }
  sort_shares(shares);
  return shares;
}

Answer<std::optional<std::string>> find_local_album_for_manifest(core::SqliteStore& store, const std::string& group_id,
                                                                 const std::string& message_id,
                                                                 const std::string& album_json) {
  using Found = std::optional<std::string>;
  auto files = parse_album_files(album_json);
  if (!files) return Found{};
  std::set<std::string> wanted;
  for (const auto& [cid, name] : *files) wanted.insert(cid);
  if (wanted.empty()) return Found{};
  const auto json = nlohmann::json::parse(album_json, nullptr, false);
  const std::string name = json.is_object() ? text_member(json, "name") : std::string();
  std::optional<std::string> source;
  if (!group_id.empty() && !message_id.empty()) {
    auto recorded = get_album_source(store, group_id, message_id);
    if (!recorded) return tl::unexpected(recorded.error());
    if (*recorded && !(*recorded)->empty()) source = **recorded;
  }
  auto map = parent_map(store);
  if (!map) return tl::unexpected(map.error());
  auto albums = core::list_albums(store);
  if (!albums) return tl::unexpected(albums.error().message);
  std::vector<core::VaultAlbumSnapshot> candidates;
  for (const auto& album : *albums) {
    if (album.name != name && album.id != source) continue;
    auto followed = in_followed_branch(store, *map, album.id);
    if (!followed) return tl::unexpected(followed.error());
    if (*followed) continue;
    auto cids = album_cids(store, album.id);
    if (!cids) return tl::unexpected(cids.error());
    if (album.id == source && *cids == wanted) return Found{album.id};
    if (album.name == name) candidates.push_back(core::VaultAlbumSnapshot{album.id, album.name, std::move(*cids)});
  }
  const auto match = find_album_with_same_files(candidates, name, *files);
  if (const auto* id = std::get_if<std::string>(&match)) return Found{*id};
  return Found{};
}

}  // namespace corvetail::app
