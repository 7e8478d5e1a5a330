#pragma once
// Where the catch-ups of a process just woken from a pause (a stop, a closed lid, a machine deep
// in swap) read the end of its history. At the wake the program takes at once what the person
// wrote meanwhile and may publish it before any catch-up is asked, to peers whose connections
// survived: stored with the wake's second and out, such a send is no longer left out as one not
// out yet (core::history_end_before), and would have every catch-up ask from that instant,
// missing all the others wrote while the process slept. So for a while after a wake the history
// is taken to end where it stood as the pause began: what was written since is asked again, at
// most the pause's worth and the while's, never the whole history.
//
// Times are Unix seconds on the wall clock, as the store's rows. The keepalive thread notes each
// pause; every catch-up road reads the bound. One mutex, held for one call.
//
//   horizon.note_pause(paused_from, woke_at);                                 // keepalive thread
//   core::history_end_before(store, group, horizon.history_up_to(now));       // a catch-up
#include <cstdint>
#include <mutex>
#include <optional>

namespace corvetail::core {

class WakeHorizon {
 public:
  /// How long after a wake its catch-ups read the history as it stood before the pause: they are
  /// asked within seconds of it (the reconnections, the members met again, the Nerve nodes).
  static constexpr std::int64_t kAfterWake = 120;

  /// The process ran up to `paused_from` and again from `woke_at`. A pause that begins while the
  /// one before still bounds the catch-ups keeps that one's start: what was written during the
  /// first may not have come yet.
  void note_pause(std::int64_t paused_from, std::int64_t woke_at);

  /// The latest second a catch-up asked at `now` takes as the end of the history: `now`, or,
  /// until kAfterWake after a wake, the second the pause began if earlier.
  std::int64_t history_up_to(std::int64_t now) const;

 private:
  struct Pause {
    std::int64_t from = 0;
    std::int64_t woke = 0;
  };
  static bool bounds(const Pause& pause, std::int64_t now) { return now < pause.woke + kAfterWake; }

  mutable std::mutex mutex_;
  std::optional<Pause> last_;
};

}  // namespace corvetail::core
