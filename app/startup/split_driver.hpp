#pragma once
// The start-up pass over folders whose database mixes accounts: before anything opens the
// store it finishes a split an earlier start left half-committed, or splits a mixed folder,
// unless the folder's media is absent now or the same build failed on it within a day. It
// never stops start-up: every failure is logged and the folder stays as it was.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/platform/data_protection.hpp"

namespace corvetail::app {

struct SplitPassSettings {
  std::string build_id;
  std::function<std::uint64_t()> unix_now;
  const core::DataProtection* protection = nullptr;
  /// Passed to each split: see `core::SplitRequest::stop_at`. Empty in the program.
  std::function<bool(std::string_view point)> stop_at;
};

/// The account folder, then the data root when it is another folder.
void split_driver(const std::filesystem::path& data_root, const std::filesystem::path& account_folder,
                  const core::DataProtection& protection = core::DataProtection::for_current_user());

void split_driver(const std::filesystem::path& data_root, const std::filesystem::path& account_folder,
                  const SplitPassSettings& settings);

}  // namespace corvetail::app
