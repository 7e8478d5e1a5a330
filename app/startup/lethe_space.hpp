#pragma once
// The Lethe role's space gate as the running node keeps it: the capacity the settings promise
// now (read at each admission, so a changed setting holds at once), the free space of the
// volume under the node's Lethe root, and the usage the store recorded at start.
#include <filesystem>
#include <memory>

#include "core/media/lethe_quota.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

std::shared_ptr<core::LetheQuota> make_lethe_quota(core::SqliteStorePtr store, const std::filesystem::path& account);

}  // namespace corvetail::app
