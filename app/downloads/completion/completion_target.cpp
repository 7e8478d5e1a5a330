/*
 * Chooses where a finished download goes and moves it there. completion_target picks a name that
 * looks free, but another file may take it before the move, so move_into_place lets the rename
 * itself decide and goes on to further names. Both searches build their names with renamed_target
 * from a fixed base, so the counter replaces the previous suffix instead of being added to it.
 */
#include "app/downloads/completion/completion_target.hpp"

#include <fmt/format.h>
#include <stdio.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "core/media/media_paths.hpp"
#include "core/media/object_names.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_messages.hpp"
#include "core/store/settings.hpp"
#include "core/platform/atomic_file.hpp"

namespace corvetail::app::downloads {
namespace {

namespace fs = std::filesystem;

// More clashing names than this means something keeps creating them; the move gives up.
constexpr unsigned kRenamesMax = 1000;

bool taken(const fs::path& path) { return core::file_metadata_readable(path); }

std::optional<std::string> setting(core::SqliteStore& store, std::string_view key) {
  auto value = core::get_config(store, key);
  return value ? *value : std::nullopt;
}

// A failed read and an unknown group both give an empty name.
std::string group_name(core::SqliteStore& store, std::string_view group_id) {
  auto group = core::get_group(store, group_id);
  return group && *group ? (*group)->name : std::string();
}

// When the limit is reached, the last name is returned even if it is taken; the move still refuses
// to replace that file.
CompletionTarget free_target(CompletionTarget target, std::string_view cid) {
  const CompletionTarget base = target;
  for (unsigned attempt = 1; taken(target.path()) && attempt <= kRenamesMax; ++attempt) {
    target = renamed_target(base, cid, attempt);
  }
  return target;
}

/// 0 when renamed; else the errno of the failure (EEXIST: the name is taken).
int rename_without_replacing(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the test and the rename one step; a plain rename would silently replace
  // an existing file.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

}  // namespace

CompletionTarget completion_target(core::SqliteStore& store, const fs::path& account_folder, std::string_view cid) {
  const auto origin = core::get_media_origin(store, cid);
  // This folder is not created here but in move_into_place.
  if (!origin) return CompletionTarget{account_folder / "media", std::string(cid), "", true};
  const auto media_root = core::media_dir(account_folder, setting(store, "media:custom_path"));
  const auto folder_name = core::group_folder_name(origin->group_id, group_name(store, origin->group_id));
  // A failure to create the folder is not reported here; it surfaces as the error of the move.
  std::error_code ignored;
  fs::create_directories(media_root / folder_name, ignored);
  // Even when the content id stands in for an unusable name, by_content_id stays false, so a clash
  // leads to another name and not to a replacement.
  const auto name = core::clean_file_name(origin->media_filename).value_or(std::string(cid));
  return free_target(CompletionTarget{media_root / folder_name, name, folder_name + "/", false}, cid);
}

// For a content id starting "abcdef12", "photo.jpg" becomes "photo_abcdef12.jpg" and at attempt 2
// "photo_abcdef12_2.jpg". Only the last extension is split off: "a.tar.gz" gives
// "a.tar_abcdef12.gz".
CompletionTarget renamed_target(const CompletionTarget& base, std::string_view cid, unsigned attempt) {
  const fs::path name(base.file_name);
  auto stem = name.stem().string();
  if (stem.empty()) stem = std::string(cid);
  auto extension = name.extension().string();
  // "photo." has the extension "."; dropping it avoids a name that ends in a dot.
  if (extension == ".") extension.clear();
  auto renamed = base;
  const auto short_cid = cid.substr(0, 8);
  renamed.file_name = attempt == 1 ? fmt::format("{}_{}{}", stem, short_cid, extension)
                                   : fmt::format("{}_{}_{}{}", stem, short_cid, attempt, extension);
  return renamed;
}

tl::expected<CompletionTarget, MoveFailure> move_into_place(const fs::path& from, CompletionTarget target,
                                                            std::string_view cid) {
  const CompletionTarget base = target;
  std::error_code error;
  if (target.by_content_id) {
    fs::create_directories(target.folder, error);
    fs::rename(from, target.path(), error);
    if (!error) return target;
  } else {
    // The first pass tries the target as given, so alternative name N is tried in pass N + 1.
    for (unsigned attempt = 1; attempt <= kRenamesMax; ++attempt) {
      const int failed = rename_without_replacing(from, target.path());
      if (failed == 0) return target;
      // Another name would not cure a failure such as EXDEV (another file system), so the search
      // ends and the copy below is tried.
      if (failed != EEXIST) {
        error = std::error_code(failed, std::generic_category());
        break;
      }
      target = renamed_target(base, cid, attempt);
    }
  }
  // No error here means that the loop ran out of attempts.
  const std::string rename_error = error ? error.message() : "too many names taken";
  // Another file system: copy, never over an existing file but the object's own.
  const auto options = target.by_content_id ? fs::copy_options::overwrite_existing : fs::copy_options::none;
  std::error_code copy_error;
  if (!fs::copy_file(from, target.path(), options, copy_error) || copy_error) {
    return tl::unexpected(MoveFailure{rename_error, copy_error ? copy_error.message() : "not copied"});
  }
  // remove answers false without an error when the file was not there, hence the fixed text.
  if (!fs::remove(from, copy_error) || copy_error) {
    return tl::unexpected(MoveFailure{rename_error, copy_error ? copy_error.message() : "part file not removed"});
  }
  return target;
}

}  // namespace corvetail::app::downloads
