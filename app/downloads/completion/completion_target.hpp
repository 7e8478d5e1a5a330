#pragma once
// Where a verified download goes. An object a group message carries goes into the group's
// folder of the media root, named by the message's file name; a clashing name gets the first 8
// characters of the content id, then a counter, until it is free, so that no file is ever
// replaced. An object no message names goes to the account's "media" folder under its content
// id, whatever the custom media folder says: the presence test finds it there either way. The
// media index records the path below its folder, with "/" between its parts.
// Blocking (store and disk): for a blocking thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

struct CompletionTarget {
  std::filesystem::path folder;
  std::string file_name;
  /// "{group folder}/" for a group's object; empty for one named by its content id.
  std::string relative_prefix;
  /// Named by the content id: a file already there is the same object and may be replaced.
  bool by_content_id = false;

  std::filesystem::path path() const { return folder / file_name; }
  std::string relative_path() const { return relative_prefix + file_name; }
};

/// The target of `cid` (a group folder is created as needed; store errors count as no origin,
/// no group, no custom folder). A group file of the name already there moves it to the next
/// free name.
CompletionTarget completion_target(core::SqliteStore& store, const std::filesystem::path& account_folder,
                                   std::string_view cid);

/// The `attempt`-th other name of a group target: "{stem}_{cid8}.{ext}" for 1, then
/// "{stem}_{cid8}_{attempt}.{ext}" (no dot without an extension).
CompletionTarget renamed_target(const CompletionTarget& base, std::string_view cid, unsigned attempt);

struct MoveFailure {
  std::string rename_error;
  std::string copy_error;
};

/// Renames (across file systems: copies, then deletes) `from` to the target, never over a group
/// file: a name taken meanwhile moves on to the next free one. The target it went to.
tl::expected<CompletionTarget, MoveFailure> move_into_place(const std::filesystem::path& from, CompletionTarget target,
                                                            std::string_view cid);

}  // namespace corvetail::app::downloads
