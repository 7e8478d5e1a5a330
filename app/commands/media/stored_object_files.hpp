#pragma once
// Where a finished media object lies, for the storage figures and the clean-ups: the recorded
// path under the media root (only a plain relative one), root/cid, the older places of the
// account's "media" folder ("_shared" and flat), and, for deletion, root/"_fragments". A content
// id that is no plain object id names no file. Blocking (disk).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

struct ObjectPlaces {
  std::filesystem::path data_folder;
  std::filesystem::path media_root;
  std::string cid;
  std::optional<std::string> relative_path;
};

/// The folders of the account: the media root ("media:custom_path", else data/"media").
std::filesystem::path account_media_root(core::SqliteStore& store, const std::filesystem::path& data_folder);

/// The places of one object, with its recorded path (a store error counts as none).
ObjectPlaces object_places(core::SqliteStore& store, const std::filesystem::path& data_folder,
                           const std::filesystem::path& media_root, std::string cid);

/// The first of the recorded path, root/cid, data/"media"/"_shared"/cid, data/"media"/cid
/// that exists.
std::optional<std::filesystem::path> existing_media_path(const ObjectPlaces& places);

/// Removes every place of the object that exists, each with its ".mime" side file; true when
/// one existed. Each removal's own failure is ignored.
bool remove_cid_files(const ObjectPlaces& places);

/// The partial downloads in data/"media": the distinct names of its ".part" and ".partmeta"
/// files without that extension, in no particular order.
std::vector<std::string> list_partial_cids(const std::filesystem::path& data_folder);

}  // namespace corvetail::app
