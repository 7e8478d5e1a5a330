#include "app/downloads/lethe/lethe_fragment_files.hpp"

#include <string>

#include "core/media/lethe_roots.hpp"

namespace corvetail::app::downloads {

void remove_lethe_fragment_files(const std::filesystem::path& data_folder, std::string_view cid) {
  // Only a plain id names a file of its own; anything else would reach outside the root.
  if (!core::is_fragment_id(cid)) return;
  auto roots = core::configured_lethe_roots();
  for (auto& root : core::all_lethe_roots(data_folder)) roots.push_back(std::move(root));
  for (const auto& root : roots) {
    const auto file = core::lethe_fragment_path(root, cid);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(file.parent_path() / (std::string(cid) + ".mime"), ignored);
  }
}

}  // namespace corvetail::app::downloads
