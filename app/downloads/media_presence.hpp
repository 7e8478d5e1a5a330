#pragma once
// Whether a media object's file is on this machine: the media folder is the one chosen by the
// user ("media:custom_path") or the account's default, and the store's recorded path is tried
// before the usual places. Blocking (store and disk): for the blocking-work pool.
#include <filesystem>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::downloads {

bool media_present_locally(core::SqliteStore& store, const std::filesystem::path& data_folder, std::string_view cid);

}  // namespace corvetail::app::downloads
