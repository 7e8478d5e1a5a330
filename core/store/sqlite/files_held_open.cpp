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

FileHeldOpen::FileHeldOpen(const std::filesystem::path& database) : key_(key_of(database)) {
  std::lock_guard lock(held_mutex);
  ++held_files[key_];
}

FileHeldOpen::~FileHeldOpen() {
  std::lock_guard lock(held_mutex);
  if (auto it = held_files.find(key_); it != held_files.end() && --it->second == 0) held_files.erase(it);
}

bool FileHeldOpen::held(const std::filesystem::path& database) {
  const auto key = key_of(database);
  std::lock_guard lock(held_mutex);
  return held_files.contains(key);
}

}  // namespace corvetail::core
