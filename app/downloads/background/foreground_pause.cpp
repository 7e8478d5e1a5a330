/*
 * Finds out whether the foreground needs the links and keeps the record of the pause that follows.
 * The finder tries its reasons in a fixed order and returns the first that holds, changing
 * nothing. The setter compares that answer with the running pause and acts only when one must
 * start or end.
 */
#include "app/downloads/background/foreground_pause.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/download_parts.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::downloads {
namespace {

using swarm_task::truncate_utf8;

constexpr std::int64_t kGestureMarginSecs = 4;

std::int64_t whole_seconds_since(p2p::Instant at, p2p::Instant now) {
  // An instant at or after `now` counts as 0 seconds old, so no age is negative.
  return now > at ? std::chrono::duration_cast<std::chrono::seconds>(now - at).count() : 0;
}

// The entries come oldest first, so of several that pass the test the one opened longest ago is
// named.
template <class Test>
std::optional<WantedPause> first_entry(const AttentionEntries& attention, PauseReason reason, Test test) {
  for (const auto& [cid, at] : attention) {
    if (test(cid)) return WantedPause{reason, cid};
  }
  return std::nullopt;
}

/// The latest of the entries at most 4 whole seconds old; of equal instants the last listed.
std::optional<WantedPause> gesture_margin(const AttentionEntries& attention, p2p::Instant now) {
  const std::pair<std::string, p2p::Instant>* latest = nullptr;
  for (const auto& entry : attention) {
    // Ages are cut to whole seconds: 4.9 s counts as 4 and is still within the margin, while 5.0 s
    // is not.
    if (whole_seconds_since(entry.second, now) > kGestureMarginSecs) continue;
    if (latest == nullptr || entry.second >= latest->second) latest = &entry;
  }
  if (latest == nullptr) return std::nullopt;
  return WantedPause{PauseReason::GestureMargin, latest->first};
}

}  // namespace

std::string_view pause_reason_text(PauseReason reason) {
  switch (reason) {
    case PauseReason::ActiveInBackground: return "descarga activa en fondo";
    case PauseReason::QueuedInBackground: return "en cola en fondo";
    case PauseReason::ExpressBusy: return "exprés ocupado";
    case PauseReason::RequestInFlight: return "petición en vuelo";
    case PauseReason::GestureMargin: return "margen tras gesto";
  }
  return "?";
}

void set_foreground_pause(std::optional<ForegroundPause>& current, const std::optional<WantedPause>& wanted,
                          p2p::Instant now) {
  if (wanted && !current) {
    spdlog::info("[MEDIA-SWARM] pausa del fondo por primer plano: {} ({})", truncate_utf8(wanted->cid, 16),
                 pause_reason_text(wanted->reason));
    current = ForegroundPause{wanted->cid, now, wanted->reason};
    return;
  }
  // A pause that is still wanted also leaves here unchanged: one begun for content id A keeps A,
  // its reason and its start even when `wanted` now names B.
  if (wanted || !current) return;
  const auto paused_ms = now > current->since
                             ? std::chrono::duration_cast<std::chrono::milliseconds>(now - current->since).count()
                             : 0;
  spdlog::info("[MEDIA-SWARM] fondo reanudado tras {} ms de pausa por primer plano ({}: {})", paused_ms,
               pause_reason_text(current->reason), truncate_utf8(current->cid, 16));
  // Cleared after the line is written, since the line reads the reason and the content id from it.
  current.reset();
}

bool has_request_in_flight(const AppState& state, std::string_view cid) {
  // An on-demand fetch counts whatever the lanes say; the verifying test below applies only to a
  // content id listed by a lane.
  if (state.media_commands->on_demand_in_flight.contains(cid)) return true;
  if (!state.downloads->lanes.lane_cids->contains(cid)) return false;
  return !state.is_media_verifying(cid);
}

std::optional<WantedPause> find_foreground_focus(const AttentionEntries& attention, p2p::Instant now,
                                                 const std::vector<DownloadJob>& active,
                                                 const std::deque<MediaGesture>& queue,
                                                 const std::set<std::string, std::less<>>& express,
                                                 const AppState& state) {
  // The search runs over the attention entries, so an active download the user has not recently
  // opened does not give this reason.
  if (auto found = first_entry(attention, PauseReason::ActiveInBackground, [&](const std::string& cid) {
        return std::any_of(active.begin(), active.end(), [&](const auto& job) { return job.cid == cid; });
      })) {
    return found;
  }
  if (auto found = first_entry(attention, PauseReason::QueuedInBackground, [&](const std::string& cid) {
        return std::any_of(queue.begin(), queue.end(), [&](const auto& entry) { return entry.cid == cid; });
      })) {
    return found;
  }
  if (!express.empty()) {
    if (auto found = first_entry(attention, PauseReason::ExpressBusy,
                                 [&](const std::string& cid) { return express.contains(cid); })) {
      return found;
    }
    // A busy express lane pauses the background even when none of its content ids was recently
    // opened; the first in the set's order is then named.
    return WantedPause{PauseReason::ExpressBusy, *express.begin()};
  }
  if (auto found = first_entry(attention, PauseReason::RequestInFlight,
                               [&](const std::string& cid) { return has_request_in_flight(state, cid); })) {
    return found;
  }
  // Tried last, as it holds with no transfer at all. Unlike the searches above, it names the
  // latest gesture, not the oldest.
  return gesture_margin(attention, now);
}

}  // namespace corvetail::app::downloads
