/*
 * Rebuilds the text of an album message from the current state of the store and returns the new
 * message or the reason there is none; it writes nothing itself. Messages that list their files
 * without a live pointer are updated entry by entry, keeping the album as it was sent. The others
 * are built anew from the local album they are recorded as coming from, and are returned only if a
 * consistent snapshot holds that same set of files.
 */
#include "app/vault/cards/album_message_refresh.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>

#include "app/vault/cards/album_card_content.hpp"
#include "app/vault/cards/album_messages.hpp"
#include "app/vault/cards/own_album_messages.hpp"
#include "core/media/album_manifest.hpp"
#include "core/store/album_walks.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "core/store/vault_snapshot.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;

// The new time is always past the old one unless that is already the largest int64: old 100 with
// now 90 gives 101, with now 200 gives 200.
std::int64_t later_timestamp(std::int64_t old, std::int64_t now) {
  const std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  return std::max(now, next);
}

// A missing, fractional or non-numeric size counts as 0, and so does a negative one: -5 gives 0.
std::int64_t size_of(const json& entry) {
  const auto size = entry.find("size");
  if (size == entry.end()) return 0;
  if (size->is_number_unsigned()) return static_cast<std::int64_t>(size->get<std::uint64_t>());
  if (size->is_number_integer()) return std::max<std::int64_t>(0, size->get<std::int64_t>());
  return 0;
}

// Keeps id, sender, name and thumbnail of the old message; media_width stays too, so a caller that
// changes the number of files must set it.
core::ChatMessage with_text(const core::ChatMessage& old, const json& manifest, std::int64_t now, std::int64_t size) {
  core::ChatMessage fresh = old;
  fresh.text = core::manifest_text(manifest);
  fresh.timestamp = later_timestamp(old.timestamp, now);
  fresh.media_size = size;
  return fresh;
}

// Whether an inline message may be rebuilt by this account: posted in a private chat, proven
// its own, or matched to a local album.
tl::expected<bool, std::string> may_refresh_inline(core::SqliteStore& store, const core::ChatMessage& message,
                                                   ByteView own_peer_id) {
  auto private_chat = is_private_chat_group(store, message.group_id);
  // Returns both the store's error and a yes; only a plain no goes on to the next test. The same
  // holds for the ownership test below.
  if (!private_chat || *private_chat) return private_chat;
  auto own = album_message_proven_own(store, message, own_peer_id);
  if (!own || *own) return own;
  auto source = get_album_source(store, message.group_id, message.id);
  if (!source) return tl::unexpected(source.error());
  // An empty source is a search that was given up, so it gives no permission.
  return *source && !(*source)->empty();
}

RefreshOutcome refresh_inline(core::SqliteStore& store, const core::ChatMessage& message, ByteView own_peer_id,
                              std::int64_t now) {
  auto allowed = may_refresh_inline(store, message, own_peer_id);
  if (!allowed) return refresh::Failed{allowed.error()};
  if (!*allowed) return refresh::Unchanged{};
  json manifest = json::parse(message.text, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array()) {
    return refresh::Unchanged{};
  }
  std::int64_t total = 0;
  // Old cid to new cid, gathered in the loop so that the tree can be changed in one go afterwards.
  std::unordered_map<std::string, std::string> moved;
  for (auto& entry : manifest["files"]) {
    // One malformed entry leaves the whole message alone; entries changed before it exist only in
    // this local copy.
    if (!entry.is_object() || !entry.contains("cid") || !entry["cid"].is_string()) return refresh::Unchanged{};
    std::string cid = entry["cid"].get<std::string>();
    auto resealed = core::find_resealed_cid(store, cid);
    if (!resealed) return refresh::Failed{resealed.error().message};
    // If A was resealed as B, the entry gets B and B's size, the map gets A to B, and cid becomes
    // B so that the key lookup below asks for B's key.
    if (*resealed) {
      entry["cid"] = **resealed;
      auto file = core::get_shared_file(store, **resealed);
      if (!file) return refresh::Failed{file.error().message};
      if (*file) entry["size"] = (*file)->size;
      moved.emplace(cid, **resealed);
      cid = **resealed;
    }
    auto key = core::get_media_key(store, cid);
    if (!key) return refresh::Failed{key.error().message};
    if (*key && !(entry.contains("key") && entry["key"] == (*key)->key_hex)) entry["key"] = (*key)->key_hex;
    total += size_of(entry);
  }
  if (!moved.empty() && manifest.contains("tree")) remap_json_strings(manifest["tree"], moved);
  // From here the message counts as refreshed even if no cid moved, with a new time and the total
  // just summed. The number of files cannot have changed, so media_width still holds.
  manifest["republished_at"] = now;
  return refresh::Refreshed{with_text(message, manifest, now, total)};
}

// The live pointer of an own live album, or nothing.
std::optional<json> own_live_pointer(core::SqliteStore& store, const std::string& album_id) {
  // A store error here counts as no live album, and the rebuilt card then has no "manifest".
  auto live = core::get_album_live_state(store, album_id);
  if (!live || !*live || (*live)->live_kind != "own") return std::nullopt;
  json pointer = {{"pubkey", (*live)->live_pubkey}, {"d", album_id}, {"ver", (*live)->live_ver},
                  {"cid", (*live)->live_cid},       {"ts", (*live)->live_ts}};
  auto key = core::get_config(store, "live-manifest-key:" + (*live)->live_pubkey + ":" + album_id);
  // Left out when unreadable, missing or empty, so the pointer carries no blank key.
  if (key && *key && !(*key)->empty()) pointer["key"] = **key;
  return pointer;
}

// Only "files" and "manifest" are compared. The value of "republished_at" is not, since the fresh
// one is the current time and would make every pass a change; an old text lacking that member
// counts as different and is written again.
bool same_as_before(const json& old, const json& fresh) {
  if (!old.is_object() || !old.contains("files") || old["files"] != fresh["files"]) return false;
  if (old.contains("manifest") != fresh.contains("manifest")) return false;
  if (old.contains("manifest") && old["manifest"] != fresh["manifest"]) return false;
  return old.contains("republished_at");
}

// Whether a consistent snapshot of the vault holds the album with exactly these files.
RefreshOutcome check_consistent(core::SqliteStore& store, const core::ChatMessage& message, const std::string& album_id,
                                core::ChatMessage fresh, std::uint32_t count) {
  // The files were collected by separate queries, so a change in between could have mixed two
  // states of the album. This compares them with a single snapshot.
  auto snapshot = core::collect_vault_snapshot(store, {message.media_filename});
  if (!snapshot) return refresh::Failed{snapshot.error().message};
  if (!*snapshot) return refresh::NotSettled{};
  // A set, so order and repeats do not matter: files a and b against an album now holding a, b and
  // c give AlbumChanged.
  std::set<std::string> listed;
  for (const auto& [cid, filename] : parse_album_files(fresh.text).value_or(std::vector<std::pair<std::string, std::string>>{})) {
    listed.insert(cid);
  }
  for (const auto& album : **snapshot) {
    if (album.id == album_id && album.cids == listed) {
      fresh.media_width = count;
      return refresh::Refreshed{std::move(fresh)};
    }
  }
  return refresh::AlbumChanged{};
}

RefreshOutcome refresh_linked(core::SqliteStore& store, const std::vector<core::AlbumListEntry>& albums,
                              const core::ChatMessage& message, std::int64_t now) {
  auto listed = parse_album_files(message.text);
  if (!listed) return refresh::Unchanged{};
  auto source = get_album_source(store, message.group_id, message.id);
  // A failed read, no record and a given-up search all leave the message as it is.
  if (!source || !*source || (*source)->empty()) return refresh::Unchanged{};
  // Only the recorded album is offered to the name comparison, which can therefore confirm or
  // reject it but not pick another.
  std::vector<core::AlbumListEntry> recorded;
  for (const auto& album : albums) {
    if (album.id == **source) recorded.push_back(album);
  }
  auto chosen = best_album_by_shared_names(store, recorded, message.media_filename, *listed);
  if (!chosen) return refresh::Unchanged{};
  auto collected = core::collect_album_files(store, *chosen);
  // An album that is now empty does not empty the card; the old text stays.
  if (!collected || collected->empty()) return refresh::Unchanged{};
  std::int64_t total = 0;
  for (const auto& file : *collected) total += file.size;
  auto tree = core::build_album_manifest(store, *chosen);
  // A failed tree query gives content without "tree" and does not stop the refresh.
  json manifest = build_album_card_content(store, message.media_filename, *collected,
                                           tree ? *tree : std::optional<core::ManifestTree>());
  if (auto pointer = own_live_pointer(store, *chosen)) manifest["manifest"] = std::move(*pointer);
  manifest["republished_at"] = now;
  const json old = json::parse(message.text, nullptr, false);
  if (old.is_discarded() || same_as_before(old, manifest)) return refresh::Unchanged{};
  const auto count = static_cast<std::uint32_t>(collected->size());
  return check_consistent(store, message, *chosen, with_text(message, manifest, now, total), count);
}

}  // namespace

// Chooses the path by the form of the text: a card sent by publish_album_card with live false has
// "files" and no "manifest" and is updated in place, one sent with live true is rebuilt from its
// album.
RefreshOutcome refresh_album_message(core::SqliteStore& store, const std::vector<core::AlbumListEntry>& albums,
                                     const core::ChatMessage& message, ByteView own_peer_id, std::int64_t now) {
  // Parsing without exceptions yields a discarded value for text that is not JSON; it is no
  // object, so it takes the linked path. The contains tests must come first, because indexing a
  // const object by a missing key is undefined.
  const json parsed = json::parse(message.text, nullptr, false);
  const bool inline_form = parsed.is_object() && parsed.contains("files") && parsed["files"].is_array() &&
                           (!parsed.contains("manifest") || parsed["manifest"].is_null());
  if (inline_form) return refresh_inline(store, message, own_peer_id, now);
  return refresh_linked(store, albums, message, now);
}

}  // namespace corvetail::app
