/*
 * Decides whether a text may name a media file or serve as a path below the media folder. The id
 * check ends in the reserved-name check, while the path check looks only at a path's shape.
 */
#include "core/util/media_names.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace corvetail::core {
namespace {

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper;
}

/// One digit after COM or LPT: 0-9, or ¹ ² ³ (U+00B9, U+00B2, U+00B3) in UTF-8.
bool is_device_digit(std::string_view rest) {
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

}  // namespace

bool is_reserved_file_name(std::string_view name) {
  // With no dot, the clamp keeps the whole name. "nul .txt" gives "nul ", then "NUL", which is
  // reserved; ".con" gives an empty stem, which is not.
  std::string_view stem = name.substr(0, std::min(name.find('.'), name.size()));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string upper = upper_ascii(stem);
  constexpr std::array<std::string_view, 6> kDevices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end()) return true;
  const std::string_view view(upper);
  // The prefix test guarantees three bytes before the cut. "COM" leaves nothing and "COM10" leaves
  // two digits, so neither is reserved.
  return (view.starts_with("COM") || view.starts_with("LPT")) && is_device_digit(view.substr(3));
}

bool is_safe_media_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return !is_reserved_file_name(name);
}

bool is_plain_relative_path(const std::filesystem::path& path) {
  if (path.empty() || path.has_root_path()) return false;
  for (const auto& part : path) {
    // A trailing separator, as in "a/", yields an empty last component and is refused here.
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace corvetail::core
