#pragma once
// How much the user cares about an express download right now, which decides its urgency, its
// window and whether it keeps its place: 0 in view, 1 opened at most 5 s ago, 2 no attention
// (also a video abandoned in the last 12 h on a metered network, unless in view), 3 playing
// (the player read it in the last 15 s).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/state.hpp"

namespace corvetail::app::downloads {

enum class ExpressAttention : std::uint8_t { Watched = 0, FreshGesture = 1, None = 2, Playing = 3 };

inline constexpr auto kFreshGesture = std::chrono::seconds(5);

/// The content id in view, as the media commands record it.
std::optional<std::string> watched_cid(const AppState& state);

ExpressAttention express_attention(std::string_view cid, const std::optional<std::string>& watched,
                                   const AppState& state, p2p::Instant now);

}  // namespace corvetail::app::downloads
