#pragma once
// Whether one path lies inside a folder, compared lexically (no file is touched), for every
// decision of the split about where a file is and where it may go.
#include <filesystem>
#include <optional>

namespace corvetail::core {

/// `path` relative to `folder` when it lies strictly inside it; nothing otherwise.
std::optional<std::filesystem::path> relative_inside(const std::filesystem::path& path,
                                                     const std::filesystem::path& folder);

/// True when `path` lies inside `folder`, or is `folder` itself.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace corvetail::core
