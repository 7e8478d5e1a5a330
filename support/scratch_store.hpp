#pragma once
// ScratchStore: a real store in a folder of its own under the system's temporary folder, made
// for one measurement or test and removed with it. A store that cannot be opened ends the run:
// nothing measured on it would mean anything.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::support {

class ScratchStore {
 public:
  ScratchStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvetail-scratch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    auto opened = core::open_store(folder_ / "db");
    if (!opened) {
      std::cerr << "open_store: " << opened.error().message << "\n";
      std::abort();
    }
    store_ = *opened;
  }
  ~ScratchStore() {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;

  core::SqliteStore& operator*() { return *store_; }
  const core::SqliteStorePtr& store() const { return store_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  core::SqliteStorePtr store_;
};

}  // namespace corvetail::support
