#pragma once
// The database files this process holds open through SQLite. SQLite's locks on a file are the
// process's POSIX locks, and closing any descriptor of that file drops every one of them: the
// opening of a second store on a file the first one holds must not read the file by hand, or
// another program that then closes the file takes itself for its last user and removes the
// write-ahead log under the running stores.
#include <filesystem>

namespace corvetail::core {

/// Counts `database` as held open for as long as it lives.
class FileHeldOpen {
 public:
  explicit FileHeldOpen(const std::filesystem::path& database);
  FileHeldOpen(const FileHeldOpen&) = delete;
  FileHeldOpen& operator=(const FileHeldOpen&) = delete;
  ~FileHeldOpen();

  /// Whether some store of this process holds `database` open now.
  static bool held(const std::filesystem::path& database);

 private:
  std::filesystem::path key_;
};

}  // namespace corvetail::core
