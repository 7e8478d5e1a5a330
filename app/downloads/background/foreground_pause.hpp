#pragma once
// The background lane's pause "by the foreground": while the user's own media needs the links
// (a download of it running or queued here, the express lane busy, a request of it in flight, a
// gesture at most 4 s old) the lane serves only what the user recently opened, one download at
// a time. `find_foreground_focus` says whether a pass must pause and for which content id;
// `set_foreground_pause` records the running pause and writes its start and end lines. A running
// pause keeps its first cause until it ends.
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/downloads/lane_records.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {
class AppState;
}

namespace corvetail::app::downloads {

enum class PauseReason : std::uint8_t {
  ActiveInBackground = 0,
  QueuedInBackground = 1,
  ExpressBusy = 2,
  RequestInFlight = 3,
  GestureMargin = 4,
};

std::string_view pause_reason_text(PauseReason reason);

struct WantedPause {
  PauseReason reason = PauseReason::ActiveInBackground;
  std::string cid;
  bool operator==(const WantedPause&) const = default;
};

struct ForegroundPause {
  std::string cid;
  p2p::Instant since;
  PauseReason reason = PauseReason::ActiveInBackground;
};

/// Starts, keeps or ends the pause; logs only a start and an end.
void set_foreground_pause(std::optional<ForegroundPause>& current, const std::optional<WantedPause>& wanted,
                          p2p::Instant now);

using AttentionEntries = std::vector<std::pair<std::string, p2p::Instant>>;

/// A media request of the content id is in flight: an on-demand fetch, or a download of either
/// lane that is not complete and being verified.
bool has_request_in_flight(const AppState& state, std::string_view cid);

/// The first reason that holds, in the order of `PauseReason`, with its content id; none when
/// the foreground wants nothing. `attention` is oldest first, none 300 s old; `express` a copy
/// of the express lane's set.
std::optional<WantedPause> find_foreground_focus(const AttentionEntries& attention, p2p::Instant now,
                                                 const std::vector<DownloadJob>& active,
                                                 const std::deque<MediaGesture>& queue,
                                                 const std::set<std::string, std::less<>>& express,
                                                 const AppState& state);

}  // namespace corvetail::app::downloads
