#pragma once
// Where a finished media object lies, for the storage figures and the clean-ups: the account's
// media root and an object's places with the path the store recorded (the files themselves:
// `core::existing_object_files`, `core::remove_object_files`). Blocking (store and disk).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/media/object_files.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The folders of the account: the media root ("media:custom_path", else data/"media").
std::filesystem::path account_media_root(core::SqliteStore& store, const std::filesystem::path& data_folder);

/// The places of one object, with its recorded path (a store error counts as none).
core::MediaLookup object_places(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                const std::filesystem::path& media_root, std::string cid);

/// The partial downloads in data/"media": the distinct names of its ".part" and ".partmeta"
/// files without that extension, in no particular order.
std::vector<std::string> list_partial_cids(const std::filesystem::path& data_folder);

}  // namespace corvetail::app
