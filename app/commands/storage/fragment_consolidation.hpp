#pragma once
// Gathering the media folder's loose fragments into its "_fragments" folder. A loose fragment
// is a file named by a content id that no message uses as its media or thumbnail, lying at the
// folder's top level or in one of its direct sub-folders. Each gathered file takes its side file
// (".mime") along and gets a media index row pointing into "_fragments"; a copy already there
// wins and the loose one goes. Side files whose object is gone are gathered too. Blocking file
// and store work, one file after another.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "app/records/storage_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// Fails before moving anything when "_fragments" cannot be made, the referenced ids cannot be
/// read or the media folder cannot be listed; a fragment that cannot be moved is counted in
/// `errors` and stays.
tl::expected<MigrateSummary, std::string> consolidate_fragment_files(core::SqliteStore& store,
                                                                     const std::filesystem::path& account_folder);

}  // namespace corvetail::app
