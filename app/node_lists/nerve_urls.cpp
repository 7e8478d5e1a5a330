#include "app/node_lists/nerve_urls.hpp"

namespace corvetail::app {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string nerve_probe_base(std::string_view entry) {
  if (entry.starts_with("http")) return std::string(without_trailing_slashes(entry));
  return "http://" + std::string(entry);
}

std::string nerve_url(std::string_view entry) {
  const auto trimmed = without_trailing_slashes(entry);
  return trimmed.starts_with("http") ? std::string(trimmed) : "http://" + std::string(trimmed);
}

}  // namespace corvetail::app
