/*
 * Maps the interface's text to an origin, tells gestures from automatic origins, and builds the
 * list of points in time that the wait of a small object's fetch walks through. The functions
 * share no changing state, so any thread may call them.
 */
#include "app/commands/media/on_demand/fetch_origin.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace corvetail::app {

FetchOrigin fetch_origin_from_text(std::optional<std::string_view> text) {
  if (!text) return FetchOrigin::User;
  if (*text == "rescue") return FetchOrigin::Rescue;
  if (*text == "batch") return FetchOrigin::Batch;
  if (*text == "thumb") return FetchOrigin::Thumb;
  if (*text == "hover") return FetchOrigin::Hover;
  if (*text == "auto") return FetchOrigin::Auto;
  return FetchOrigin::User;
}

std::string_view origin_name(FetchOrigin origin) {
  switch (origin) {
    case FetchOrigin::User: return "User";
    case FetchOrigin::Rescue: return "Rescue";
    case FetchOrigin::Batch: return "Batch";
    case FetchOrigin::Thumb: return "Thumb";
    case FetchOrigin::Hover: return "Hover";
    case FetchOrigin::Auto: return "Auto";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; it gets the parser's
  // own default.
  return "User";
}

bool is_gesture(FetchOrigin origin) {
  return origin == FetchOrigin::User || origin == FetchOrigin::Rescue || origin == FetchOrigin::Batch;
}

std::vector<Checkpoint> on_demand_checkpoints(bool metered) {
  static constexpr std::array<std::uint64_t, 9> kBase = {3, 6, 11, 16, 26, 36, 46, 56, 66};
  static constexpr std::array<std::uint64_t, 3> kRetries = {0, 3, 8};
  // A metered network takes the first two retry points, so 8 must stay last in the table.
  const std::span<const std::uint64_t> retries(kRetries.data(), metered ? 2 : 3);
  std::vector<std::uint64_t> seconds(kBase.begin(), kBase.end());
  seconds.insert(seconds.end(), retries.begin(), retries.end());
  std::sort(seconds.begin(), seconds.end());
  // std::unique drops only neighbours, hence the sort before it. The 3 in both tables stays once:
  // unmetered gives 0, 3, 6, 8, 11 and so on up to 66, with 0, 3 and 8 as retries.
  seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
  std::vector<Checkpoint> points;
  for (auto at : seconds) points.push_back({at, std::find(retries.begin(), retries.end(), at) != retries.end()});
  return points;
}

}  // namespace corvetail::app
