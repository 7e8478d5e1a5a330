#pragma once
// The user's own files a storage plan keeps for want of another holder, as the page is told of
// them: each once, in the groups' order, under the name the user knows it by. What a clean-up
// offers to delete too, and what the figures say may still be deleted so.
#include <vector>

#include "app/commands/media/storage_plan.hpp"
#include "app/records/storage_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The kept objects of `groups`, each once, named by the file name a message gives it (the id's
/// first 8 characters when none does). Blocking (store).
std::vector<KeptOwnFile> kept_own_files(core::SqliteStore& store, const std::vector<PlannedGroup>& groups);

}  // namespace corvetail::app
