#pragma once
// Why a media object was asked for, and the wait schedule of a small object's on-demand fetch.
// The origin comes from the interface as text, matched exactly ("rescue", "batch", "thumb",
// "hover", "auto"); anything else, and no text, is the user's own gesture. `User`, `Rescue` and
// `Batch` are gestures; `Thumb`, `Hover` and `Auto` are automatic and wait for an unmetered
// network.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvetail::app {

enum class FetchOrigin : std::uint8_t { User = 0, Rescue = 1, Batch = 2, Thumb = 3, Hover = 4, Auto = 5 };

FetchOrigin fetch_origin_from_text(std::optional<std::string_view> text);
/// "User", "Rescue", "Batch", "Thumb", "Hover" or "Auto", as log lines show it.
std::string_view origin_name(FetchOrigin origin);
bool is_gesture(FetchOrigin origin);

/// One point of the wait schedule: seconds since the fetch began; `retry` asks the peers again.
struct Checkpoint {
  std::uint64_t seconds = 0;
  bool retry = false;
  bool operator==(const Checkpoint&) const = default;
};

/// 3, 6, 11, 16, 26, 36, 46, 56, 66 joined with the retry points 0, 3 (metered) or 0, 3, 8,
/// ascending, each once; a point is `retry` when it is one of the retry points.
std::vector<Checkpoint> on_demand_checkpoints(bool metered);

}  // namespace corvetail::app
