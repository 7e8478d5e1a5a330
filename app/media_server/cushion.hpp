#pragma once
// The playback cushion's table: per video being downloaded, its playlist's segment durations
// and a playback clock (the last segment the player took and when its buffer should run dry).
// A segment asked right at the start, or right after the player ran dry, may be held while the
// download builds a cushion (cushion_hold, in the HLS route). One mutex, held per call.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::app {

using CushionClock = std::chrono::steady_clock;

/// The durations of the "#EXTINF:" lines, in order; a number that does not parse is skipped,
/// a negative or non-finite one counts as 0.
std::vector<double> playlist_durations(std::string_view playlist);

struct CushionContext {
  std::shared_ptr<const std::vector<double>> durations;
  std::size_t segment_index = 0;
  std::uint64_t generation = 0;
  /// The first lookup of an entry made less than 60 s before.
  bool fresh = false;
};

struct ClockState {
  enum class Kind { NoHistory, Playing, RanDry } kind = Kind::NoHistory;
  double dry_for = 0;  // seconds since the buffer ran out
};

class CushionTable {
 public:
  /// Records (or replaces) the video's playlist; entries untouched for an hour go first.
  void remember_playlist(std::string_view video_cid, std::string playlist, CushionClock::time_point now);
  /// None for an init, a video whose whole file is on disk, an unknown video or a segment the
  /// playlist does not name (logged once per playlist).
  std::optional<CushionContext> cushion_context(std::string_view video_cid, std::string_view segment_cid,
                                                bool is_init, bool whole_on_disk, CushionClock::time_point now);
  void note_segment_served(std::string_view video_cid, const CushionContext& context, CushionClock::time_point now);
  ClockState playback_clock_state(std::string_view video_cid, const CushionContext& context,
                                  CushionClock::time_point now);
  std::size_t size() const;

 private:
  struct Entry {
    std::optional<std::size_t> last_served;
    double buffer_end = 0;
    CushionClock::time_point created;
    CushionClock::time_point touched;
    std::string playlist;
    std::shared_ptr<const std::vector<double>> durations;
    std::uint64_t generation = 0;
    bool looked_up = false;
  };
  Entry* live_entry(std::string_view video_cid, std::uint64_t generation);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t generation_ = 0;
};

}  // namespace corvetail::app
