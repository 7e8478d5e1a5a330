/*
 * Finds a free name by letting the placing operation itself report a clash, so there is no
 * separate existence check that could go stale between the test and the move.
 */
#include "app/commands/media/free_file_name.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "app/program/log_text.hpp"

namespace corvetail::app {
namespace {

constexpr unsigned kAttemptsMax = 10'000;

}  // namespace

std::string candidate_name(std::string_view name, std::string_view cid, unsigned attempt) {
  if (attempt == 0) return std::string(name);
  const std::filesystem::path path{std::string(name)};
  // With `photo.jpg` and an id starting `ab12cd34`, attempts 0, 1 and 2 give `photo.jpg`,
  // `photo_ab12cd34.jpg` and `photo_ab12cd34_2.jpg`.
  std::string out = path.stem().string() + "_" + std::string(swarm_task::truncate_utf8(cid, 8));
  if (attempt > 1) out += "_" + std::to_string(attempt);
  return out + path.extension().string();
}

tl::expected<std::filesystem::path, std::error_code> place_under_free_name(
    const std::filesystem::path& folder, std::string_view name, std::string_view cid,
    const std::function<std::error_code(const std::filesystem::path&)>& place) {
  for (unsigned attempt = 0; attempt < kAttemptsMax; ++attempt) {
    const auto path = folder / candidate_name(name, cid, attempt);
    const std::error_code error = place(path);
    if (!error) return path;
    // Only a name clash is worth another name; any other error, such as a full disk, ends the
    // search at once.
    if (error != std::errc::file_exists) return tl::unexpected(error);
  }
  return tl::unexpected(std::make_error_code(std::errc::file_exists));
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
  // A hard link fails with EEXIST when `to` exists, so this path refuses to replace a file just as
  // the rename does.
  if (::link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  ::unlink(from.c_str());
  return {};
}

}  // namespace corvetail::app
