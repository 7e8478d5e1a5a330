/*
 * Cuts a name after its last dot and returns the rest only if it passes a check: "a.tar.gz" gives
 * "gz", "clip.my video" nothing.
 */
#include "app/media_send/log_safe_extension.hpp"

#include <algorithm>

namespace corvetail::app {

std::string log_safe_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto extension = name.substr(dot + 1);
  // Bytes of accented UTF-8 letters fail all three ranges.
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (extension.empty() || extension.size() > 8 || !std::all_of(extension.begin(), extension.end(), plain)) return {};
  return std::string(extension);
}

}  // namespace corvetail::app
