/*
 * Mirrors an album published elsewhere into local albums and keeps it in step with newer
 * manifests. import_live_album starts from a card and creates the album or updates the one already
 * held; sync_followed_album starts from a pointer and decides whether to delete, skip, ask for the
 * manifest or update. Both updates go through apply_live_album_update, which reconciles root
 * files, then folders, then the name, and records the version last. Folder albums get ids derived
 * from the root album's id, so repeated updates find the same rows. capture_followed_album
 * replaces the followed album with a copy under a new id.
 */
#include "core/store/followed_albums.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

#include "core/crypto/sha256.hpp"
#include "core/media/live_manifest_seal.hpp"
#include "core/store/album_walks.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "core/util/media_names.hpp"
#include "core/util/standard_base64.hpp"
#include "core/util/uuid.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

std::vector<VaultEntry> entries_of(const std::vector<AlbumManifestFile>& files) {
  std::vector<VaultEntry> out;
  for (const auto& file : files) out.push_back({file.cid, file.filename, file.mime, file.size, file.thumb});
  return out;
}

void store_media_keys(SqliteStore& store, const std::vector<AlbumManifestFile>& files) {
  for (const auto& file : files) {
    // A failed write is ignored, so one key that cannot be stored does not stop the import or
    // update.
    if (!file.cid.empty() && !file.key.empty()) (void)upsert_media_key(store, file.cid, file.key, "", 1);
  }
}

// The entries a list of content ids names, through the index; unknown ids are skipped.
std::vector<VaultEntry> through_index(const std::vector<std::string>& cids, const ManifestFileIndex& index) {
  std::map<std::string_view, const VaultEntry*> by_cid;
  // The views point into `index`, which must stay unchanged while the map is used. A content id
  // listed twice resolves to its later entry.
  for (const auto& entry : index) by_cid[entry.cid] = &entry;
  std::vector<VaultEntry> out;
  for (const auto& cid : cids) {
    if (const auto found = by_cid.find(cid); found != by_cid.end()) {
      out.push_back(*found->second);
      // Thumbnails are written to disk from the full entry list, so these copies do not carry
      // them.
      out.back().thumb.clear();
    }
  }
  return out;
}

// Makes the children of one album match one manifest level, then recurses with each folder's album
// as the parent. `root_id` stays the same all the way down because the derived ids depend on it.
Result<void> apply_level(SqliteStore& store, std::string_view root_id, std::string_view parent_id,
                         const std::vector<ManifestFolder>& folders, const ManifestFileIndex& index,
                         std::set<std::string>& seen) {
  // Read before any upsert at this level, so the deletion loop at the end looks only at children
  // that stood here beforehand.
  auto current = list_child_albums(store, parent_id);
  if (!current) return tl::unexpected(current.error());
  std::set<std::string> kept;
  for (const auto& folder : folders) {
    if (folder.id.empty()) continue;
    const auto local = live_folder_album_id(root_id, folder.id);
    // `seen` spans the whole tree: a folder id met a second time, at any depth, is skipped with
    // its files and subfolders, and the first place wins.
    if (!seen.insert(local).second) continue;
    kept.insert(local);
    if (auto upserted = upsert_album_with_parent(store, local, folder.name, parent_id); !upserted) return upserted;
    if (auto files = reconcile_album_files(store, local, through_index(folder.files, index)); !files) {
      return tl::unexpected(files.error());
    }
    if (auto below = apply_level(store, root_id, local, folder.folders, index, seen); !below) return below;
  }
  // Comes after the folders of this level and below have been applied, so an error on the way
  // leaves this level's old children undeleted.
  for (const auto& [child, name] : *current) {
    if (kept.contains(child)) continue;
    if (auto deleted = delete_album_tree(store, child); !deleted) return deleted;
  }
  return {};
}

std::string album_name(SqliteStore& store, std::string_view album_id, const char* fallback) {
  auto albums = list_albums(store);
  if (albums) {
    for (const auto& album : *albums) {
      if (album.id == album_id) return album.name;
    }
  }
  // Reached both when the album is not listed and when the listing failed.
  return fallback;
}

std::string text_or(const nlohmann::json& object, const char* key, std::string fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

// The card's entries with the keys of its raw "files" array attached (the last key of a content
// id wins).
std::vector<AlbumManifestFile> card_files(const nlohmann::json& card) {
  const auto files = card.find("files");
  if (files == card.end()) return {};
  auto entries = read_album_manifest_files(*files);
  std::map<std::string, std::string> keys;
  if (files->is_array()) {
    for (const auto& raw : *files) {
      if (!raw.is_object()) continue;
      const auto cid = raw.find("cid");
      const auto key = raw.find("key");
      // Items without a usable key are passed over and do not erase one found earlier: keys "k1"
      // then "" for the same cid leave "k1".
      if (cid != raw.end() && cid->is_string() && key != raw.end() && key->is_string() && !key->get_ref<const std::string&>().empty()) {
        keys[cid->get<std::string>()] = key->get<std::string>();
      }
    }
  }
  for (auto& entry : entries) {
    const auto found = keys.find(entry.cid);
    // Overwrites whatever key the reader set, so the raw array is the only source of keys here.
    entry.key = found == keys.end() ? std::string() : found->second;
  }
  return entries;
}

Result<std::string> create_followed_album(SqliteStore& store, const std::string& name,
                                          const std::vector<VaultEntry>& entries, const std::optional<ManifestTree>& tree,
                                          const AlbumLiveState& live) {
  const auto id = uuid_v4();
  if (auto created = create_album(store, id, name); !created) return tl::unexpected(created.error());
  // Without a tree every entry lands in the root; with one, only those its own list names, and
  // folders place the files they name themselves.
  const auto roots = tree ? through_index(tree->files, entries) : entries;
  for (const auto& entry : roots) {
    (void)add_shared_file(store, entry.cid, entry.filename, entry.mime, entry.size, "", false);
    (void)add_file_to_album(store, entry.cid, id);
  }
  if (tree) {
    if (auto folders = apply_manifest_folders(store, id, tree->folders, entries); !folders) {
      return tl::unexpected(folders.error());
    }
  }
  // Written after files and folders have been handled, so a folder error returns before the album
  // is marked as followed.
  if (auto set = set_album_live_state(store, id, "foreign", live.live_pubkey, live.live_d, live.live_ver, live.live_cid,
                                      live.live_ts);
      !set) {
    return tl::unexpected(set.error());
  }
  if (!live.live_origin_group.empty()) {
    if (auto origin = set_album_live_origin_group(store, id, live.live_origin_group); !origin) {
      return tl::unexpected(origin.error());
    }
  }
  return id;
}

}  // namespace

std::string live_folder_album_id(std::string_view root_id, std::string_view folder_id) {
  Sha256 digest;
  digest.update(as_bytes("corvetail/live-folder/v1"));
  // A zero byte between the parts keeps their borders apart: root "ab" with folder "c" is hashed
  // as different input from root "a" with folder "bc".
  const std::uint8_t zero = 0;
  digest.update(ByteView(&zero, 1));
  digest.update(as_bytes(root_id));
  digest.update(ByteView(&zero, 1));
  digest.update(as_bytes(folder_id));
  auto bytes = digest.finish();
  // Sets the UUID version to 4 and, on the next line, the variant bits, so the text has the form
  // of a random UUID: 0xA7 becomes 0x47 here, and 0xFF becomes 0xBF there.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const auto hex = hex_encode(ByteView(bytes.data(), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

void write_manifest_thumbs(const std::filesystem::path& data_folder, const std::vector<VaultEntry>& entries) {
  const auto folder = data_folder / "thumbs_hq";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const auto& entry : entries) {
    // The content id becomes the file name, so it has to pass the name check before it is joined
    // to the folder.
    if (entry.thumb.empty() || !is_safe_media_name(entry.cid)) continue;
    auto bytes = standard_base64_decode(entry.thumb);
    if (!bytes) continue;
    // An existing thumbnail is replaced, and a failed open or write is not reported.
    std::ofstream(folder / entry.cid, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
}

// Turns the album's file list into the given set. With a and b held and b, c, c wanted, c is
// linked once, a is unlinked, and the result is one added and one removed.
Result<FileChanges> reconcile_album_files(SqliteStore& store, std::string_view album_id,
                                          const std::vector<VaultEntry>& entries) {
  auto current = list_album_files(store, album_id);
  if (!current) return tl::unexpected(current.error());
  std::set<std::string> held;
  for (const auto& row : *current) held.insert(row.cid);
  std::set<std::string> wanted;
  FileChanges changes;
  for (const auto& entry : entries) {
    wanted.insert(entry.cid);
    if (held.contains(entry.cid)) continue;
    (void)add_shared_file(store, entry.cid, entry.filename, entry.mime, entry.size, "", false);
    if (auto linked = add_file_to_album(store, entry.cid, album_id); !linked) return tl::unexpected(linked.error());
    held.insert(entry.cid);
    ++changes.added;
  }
  for (const auto& row : *current) {
    if (wanted.contains(row.cid)) continue;
    if (auto removed = remove_file_from_album(store, row.cid, album_id); !removed) return tl::unexpected(removed.error());
    ++changes.removed;
  }
  return changes;
}

Result<void> apply_manifest_folders(SqliteStore& store, std::string_view root_id,
                                    const std::vector<ManifestFolder>& folders, const ManifestFileIndex& index) {
  std::set<std::string> seen;
  return apply_level(store, root_id, root_id, folders, index, seen);
}

Result<LiveAlbumUpdate> apply_live_album_update(SqliteStore& store, const std::filesystem::path& data_folder,
                                                std::string_view album_id, std::int64_t ver, std::string_view cid,
                                                std::int64_t ts, const ParsedManifest& manifest) {
  store_media_keys(store, manifest.files);
  const auto entries = entries_of(manifest.files);
  write_manifest_thumbs(data_folder, entries);
  const auto roots = manifest.tree ? through_index(manifest.tree->files, entries) : entries;
  auto files = reconcile_album_files(store, album_id, roots);
  if (!files) return tl::unexpected(files.error());
  LiveAlbumUpdate update{files->added, files->removed, false};
  // A manifest without a tree applies an empty folder list, which deletes the child albums the
  // followed album had.
  static const std::vector<ManifestFolder> kNoFolders;
  if (auto folders = apply_manifest_folders(store, album_id, manifest.tree ? manifest.tree->folders : kNoFolders, entries);
      !folders) {
    return tl::unexpected(folders.error());
  }
  if (!manifest.name.empty()) {
    auto albums = list_albums(store);
    if (!albums) return tl::unexpected(albums.error());
    for (const auto& album : *albums) {
      if (album.id != album_id || album.name == manifest.name) continue;
      if (auto renamed = rename_album(store, album_id, manifest.name); !renamed) return tl::unexpected(renamed.error());
      update.renamed = true;
    }
  }
  // Has to come last: after an earlier error the old version still stands, so the same pointer
  // compares as newer next time and the update can run again from the start.
  if (auto recorded = update_live_album_version(store, album_id, ver, cid, ts); !recorded) {
    return tl::unexpected(recorded.error());
  }
  return update;
}

Result<LiveImport> import_live_album(SqliteStore& store, const std::filesystem::path& data_folder,
                                     const nlohmann::json& card, const std::optional<std::string>& origin_group) {
  // These checks come before any write, so a card without a usable pointer leaves store and disk
  // untouched.
  const auto pointer = card.find("manifest");
  if (pointer == card.end() || !pointer->is_object()) return followed::NotLive{};
  const auto pubkey = pointer->find("pubkey");
  const auto d = pointer->find("d");
  if (pubkey == pointer->end() || !pubkey->is_string() || d == pointer->end() || !d->is_string()) {
    return followed::NotLive{};
  }
  // A missing version counts as 0, so such a card can create an album but does not update one
  // already at version 0 or above.
  AlbumLiveState live{"foreign", pubkey->get<std::string>(), d->get<std::string>(),
                      signed_integer(*pointer, "ver").value_or(0), text_or(*pointer, "cid", ""),
                      signed_integer(*pointer, "ts").value_or(0), origin_group.value_or("")};
  if (const auto key = text_or(*pointer, "key", ""); !key.empty()) {
    (void)set_config(store, live_manifest_key_setting(live.live_pubkey, live.live_d), key);
  }
  const auto name = text_or(card, "name", "Album importado");
  const auto files = card_files(card);
  store_media_keys(store, files);
  std::optional<ManifestTree> tree;
  if (const auto found = card.find("tree"); found != card.end() && found->is_object()) tree = read_manifest_tree(*found);
  const auto entries = entries_of(files);
  write_manifest_thumbs(data_folder, entries);
  auto existing = find_live_album(store, live.live_pubkey, live.live_d);
  if (!existing) return tl::unexpected(existing.error());
  if (!*existing) {
    auto created = create_followed_album(store, name, entries, tree, live);
    if (!created) return tl::unexpected(created.error());
    return followed::Created{*created};
  }
  auto state = get_album_live_state(store, **existing);
  if (!state) return tl::unexpected(state.error());
  // Only a followed album moves with a card: a card naming one of the user's own live albums
  // is any group member's word and must not rewrite the user's album.
  const bool followed_here = *state && (*state)->live_kind == "foreign";
  // Strictly newer only: a card at 5 against a stored 5 leaves the album's contents alone, and a
  // card at 6 updates them. Either way a successful call returns Existing.
  if (followed_here && (*state)->live_ver < live.live_ver) {
    const ParsedManifest manifest{name, files, tree, live.live_ver, live.live_ts};
    auto applied = apply_live_album_update(store, data_folder, **existing, live.live_ver, live.live_cid, live.live_ts,
                                           manifest);
    if (!applied) return tl::unexpected(applied.error());
  }
  return followed::Existing{**existing};
}

Result<FollowedAlbumSync> sync_followed_album(SqliteStore& store, const std::filesystem::path& data_folder,
                                              std::string_view album_id, const AlbumLiveState& live,
                                              const LivePointer& pointer, const std::optional<ParsedManifest>& manifest) {
  if (live.live_kind != "foreign") return followed::NotFollowed{};
  // Checked before the versions, so a closed pointer deletes the album even when its version is
  // not newer.
  if (pointer.closed) {
    if (auto deleted = delete_album_tree(store, album_id); !deleted) return tl::unexpected(deleted.error());
    return followed::Closed{};
  }
  if (pointer.ver <= live.live_ver) return followed::UpToDate{};
  // With 4 stored, a pointer at 6 and no manifest ends here with nothing written; calling again
  // with the manifest applies it.
  if (!manifest) return followed::NeedsManifest{};
  auto update = apply_live_album_update(store, data_folder, album_id, pointer.ver, pointer.cid, pointer.ts, *manifest);
  if (!update) return tl::unexpected(update.error());
  return followed::Updated{*update};
}

tl::expected<std::string, std::string> capture_followed_album(SqliteStore& store, std::string_view album_id) {
  auto live = get_album_live_state(store, album_id);
  if (!live) return tl::unexpected(live.error().message);
  if (!*live || (*live)->live_kind != "foreign") return tl::unexpected(std::string(kOnlyFollowedCaptured));
  const auto name = album_name(store, album_id, "Álbum");
  auto files = list_album_files(store, album_id);
  if (!files) return tl::unexpected(files.error().message);
  const auto id = uuid_v4();
  if (auto created = create_album(store, id, name); !created) return tl::unexpected(created.error().message);
  for (const auto& file : *files) {
    if (auto linked = add_file_to_album(store, file.cid, id); !linked) return tl::unexpected(linked.error().message);
  }
  if (auto copied = copy_album_subtree(store, album_id, id); !copied) return tl::unexpected(copied.error().message);
  // The followed album goes only after its files and subalbums have been copied, so an earlier
  // error returns before anything of it is deleted.
  if (auto deleted = delete_album_tree(store, album_id); !deleted) return tl::unexpected(deleted.error().message);
  return id;
}

}  // namespace corvetail::core
