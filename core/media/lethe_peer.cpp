/*
 * Maps reachability values to their texts and back through one table, so both directions agree;
 * matching is exact, an unlisted text gives no value, and a value outside the table reads as
 * "unknown".
 */
#include "core/media/lethe_peer.hpp"

#include <array>
#include <utility>

namespace corvetail::core {
namespace {

constexpr std::array<std::pair<LetheReachability, std::string_view>, 4> kTexts = {{
    {LetheReachability::Unknown, "unknown"},
    {LetheReachability::Open, "open"},
    {LetheReachability::Relay, "relay"},
    {LetheReachability::Closed, "closed"},
}};

}  // namespace

std::string_view reachability_text(LetheReachability reachability) {
  for (const auto& [value, text] : kTexts) {
    if (value == reachability) return text;
  }
  return "unknown";
}

std::optional<LetheReachability> reachability_from_text(std::string_view text) {
  for (const auto& [value, name] : kTexts) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace corvetail::core
