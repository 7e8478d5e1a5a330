#pragma once
// How one history request ended without a page. The texts are what every log line prints.
#include <cstdint>
#include <string_view>

#include "core/history/serve_limiter.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::core {

enum class HistoryRequestError : std::uint8_t {
  NotQueued = 0,         // it never reached the network task's queue
  SendFailed = 1,        // no connection to the peer, or the outbound request failed
  ConnectionClosed = 2,  // the connection carrying it closed before the answer
  NoOutcome = 3,         // the exchange reached its own time limit
  AskerDeadline = 4,     // the page did not come within the asker's deadline
  /// The peer closed the request without an answer over a connection still up: a server does
  /// that when the asker is over its limits for now (its rate, its class's queue) or its own
  /// network is metered, so the page is worth asking again once the peer's minute has passed.
  Unanswered = 5,
};

/// Whether the page may come when asked again of the same peer later.
bool refused_for_now(HistoryRequestError error);

/// A page refused for now is asked of the same peer again after this pause: a server's rate
/// window is a minute, so by then it serves again. The `kMaxRefusals`-th request in a row left
/// unanswered gives the peer up (refusal_streaks.hpp).
inline constexpr p2p::Duration kRefusalPause = kServeWindow;
inline constexpr std::uint32_t kMaxRefusals = 3;

std::string_view history_request_error_text(HistoryRequestError error);

}  // namespace corvetail::core
