#pragma once
// The database files this process holds open through SQLite. SQLite's locks on a file are the
// process's POSIX locks, and closing any descriptor of that file drops every one of them: the
// opening of a second store on a file the first one holds must not read the file by hand, or
// another program that then closes the file takes itself for its last user and removes the
// write-ahead log under the running stores.
#include <filesystem>
#include <functional>
#include <memory>

#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Counts `database` as held open for as long as it lives.
class FileHeldOpen {
 public:
  /// Counts `database` as held open from the start of a store's opening. When no store of this
  /// process holds it, `first_opening` runs first, under the same lock as the count: the one time
  /// the file may be read by hand, since no other opening reaches it through SQLite meanwhile.
  /// Its failure is returned, and the file is then not counted.
  static Result<std::unique_ptr<FileHeldOpen>> take(const std::filesystem::path& database,
                                                    const std::function<Result<void>()>& first_opening);
  FileHeldOpen(const FileHeldOpen&) = delete;
  FileHeldOpen& operator=(const FileHeldOpen&) = delete;
  ~FileHeldOpen();

 private:
  explicit FileHeldOpen(std::filesystem::path key) : key_(std::move(key)) {}
  std::filesystem::path key_;
};

}  // namespace corvetail::core
