#include "core/store/sqlite/files_held_open.hpp"

#include <map>
#include <mutex>
#include <system_error>

namespace corvetail::core {

namespace {

std::mutex held_mutex;
std::map<std::filesystem::path, int> held_files;

// One name for the file however the path reached it; a file that does not exist yet is held by nobody.
std::filesystem::path key_of(const std::filesystem::path& database) {
  std::error_code error;
  auto key = std::filesystem::weakly_canonical(database, error);
  return error ? database.lexically_normal() : key;
}

}  // namespace

Result<std::unique_ptr<FileHeldOpen>> FileHeldOpen::take(const std::filesystem::path& database,
                                                         const std::function<Result<void>()>& first_opening) {
  auto key = key_of(database);
  std::lock_guard lock(held_mutex);
  auto& count = held_files[key];
  if (count == 0) {
    if (auto opened = first_opening(); !opened) {
      held_files.erase(key);
      return tl::unexpected(opened.error());
    }
  }
  ++count;
  return std::unique_ptr<FileHeldOpen>(new FileHeldOpen(std::move(key)));
}

FileHeldOpen::~FileHeldOpen() {
  std::lock_guard lock(held_mutex);
  if (auto it = held_files.find(key_); it != held_files.end() && --it->second == 0) held_files.erase(it);
}

}  // namespace corvetail::core
