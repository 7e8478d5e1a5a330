#pragma once
// Where the catch-ups of a process just woken from a pause (a stop, a closed lid, a machine deep
// in swap) read the end of its history. At the wake the program takes at once what the person
// wrote meanwhile and may publish it before any catch-up is asked, to peers whose connections
// survived: stored with the wake's second and out, such a send is no longer left out as one not
// out yet (core::history_end_before), and would have every catch-up ask from that instant,
// missing all the others wrote while the process slept. So for a while after a wake the history
// is taken to end where it stood as the pause began: what was written since is asked again, at
// most the pauses' worth since the process last had time to catch up, and the while's, never the
// whole history.
//
// A pause can come before the catch-ups of the wake before it were answered (a machine in swap
// stops the process in fits); what was written during that one may not have come, and a live
// text that came since would hide it. So the catch-ups read from the first of the pauses after
// which the process has run less than `kCaughtUp` in all: each wake catches up every pause since
// the last one whose catch-ups had their time, and a process that stalls now and then for an
// hour reads from its last pause or two, not from the hour's start.
//
// Times are Unix seconds on the wall clock, as the store's rows. The keepalive thread notes each
// pause; every catch-up road reads the bound. One mutex, held for one call.
//
//   horizon.note_pause(paused_from, woke_at);                                 // keepalive thread
//   core::history_end_before(store, group, horizon.history_up_to(now));       // a catch-up
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace corvetail::core {

class WakeHorizon {
 public:
  /// How long after a wake its catch-ups read the history as it stood before the pause: they are
  /// asked within seconds of it (the reconnections, the members met again, the Nerve nodes).
  static constexpr std::int64_t kAfterWake = 120;
  /// Running time after a wake within which its catch-ups are asked and answered: the echoes of
  /// the connections that outlived the pause (10 s), the dials of those lost, the first pages.
  static constexpr std::int64_t kCaughtUp = 30;
  /// The pauses remembered at most: a process that never runs kCaughtUp between them (the echo
  /// checks note a pause every 20 s lost) keeps reading from the oldest of these.
  static constexpr std::size_t kPausesKept = 64;

  /// The process ran up to `paused_from` and again from `woke_at`.
  void note_pause(std::int64_t paused_from, std::int64_t woke_at);

  /// The latest second a catch-up asked at `now` takes as the end of the history: `now`, or,
  /// until kAfterWake after the last wake, the second the first pause not caught up began if
  /// earlier.
  std::int64_t history_up_to(std::int64_t now) const;

 private:
  struct Pause {
    std::int64_t from = 0;
    std::int64_t woke = 0;
    std::int64_t ran = 0;  // seconds the process has run since its wake, up to the last pause
  };

  mutable std::mutex mutex_;
  std::deque<Pause> not_caught_up_;  // oldest first; the last is the last pause
};

}  // namespace corvetail::core
