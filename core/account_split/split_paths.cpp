/*
 * Both tests bring the two paths to normal form and judge the lexical path between them, so
 * "/a/b/../c" against "/a" is judged as "c".
 */
#include "core/account_split/split_paths.hpp"

#include "core/util/media_names.hpp"

namespace corvetail::core {

std::optional<std::filesystem::path> relative_inside(const std::filesystem::path& path,
                                                     const std::filesystem::path& folder) {
  const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  if (!is_plain_relative_path(relative)) return std::nullopt;
  return relative;
}

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  // Equal paths give ".", which relative_inside has no separate case for.
  return relative == "." || is_plain_relative_path(relative);
}

}  // namespace corvetail::core
