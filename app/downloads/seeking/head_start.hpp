#pragma once
// HeadStartRegistry: the videos whose start ("arranque") was asked for before the rest: the
// byte ranges of the MP4 index (the HLS init) and of the first segment, fetched first so that
// playback can begin long before the download ends. A media command registers the request; the
// background lane prepares the ranges once the file's beginning is on disk (through the media
// server's HLS layout); the transfer driver and the media server ask whether an object has one.
//
// At most 512 entries: a new object evicts the oldest ones not being prepared, ties in content
// id order. One lock over the map, held for each whole operation.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/downloads/seeking/seek_router.hpp"
#include "core/media/hls_layout.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kHeadStartsMax = 512;
inline constexpr auto kHeadStartRearmAfter = std::chrono::seconds(600);

namespace head_start {
struct Pending {
  bool operator==(const Pending&) const = default;
};
struct Ready {
  std::vector<ByteRange> ranges;
  bool index_at_front = false;
  bool operator==(const Ready&) const = default;
};
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
}  // namespace head_start
using HeadStartState = std::variant<head_start::Pending, head_start::Ready, head_start::Failed>;

struct HeadStartEntry {
  HeadStartState state;
  p2p::Instant requested_at;
  bool preparing = false;
  bool stalled = false;
};

class HeadStartRegistry {
 public:
  explicit HeadStartRegistry(std::shared_ptr<p2p::TimerSource> timers) : timers_(std::move(timers)) {}

  /// Registers the object, or re-arms it when stalled or 600 s old (Failed becomes Pending);
  /// false when it was left as it was.
  bool head_start_request(std::string_view cid);
  bool head_start_contains(std::string_view cid) const;
  std::optional<HeadStartEntry> head_start_get(std::string_view cid) const;
  std::optional<HeadStartEntry> head_start_take(std::string_view cid);
  bool mark_head_start_no_complete_source(std::string_view cid);
  bool head_start_clear_stall(std::string_view cid);
  /// Marks a head start that found no source of the complete file, with a line when it had one.
  void note_start_without_complete_source(std::string_view cid);
  /// True, and `preparing` set, only for a Pending entry not being prepared.
  bool head_start_begin_preparation(std::string_view cid);
  /// Ends a preparation; the state stored when a Pending entry got Ready or Failed.
  std::optional<HeadStartState> head_start_finish(std::string_view cid, HeadStartState outcome);
  std::size_t size() const;

 private:
  std::shared_ptr<p2p::TimerSource> timers_;
  mutable std::mutex mutex_;
  std::map<std::string, HeadStartEntry, std::less<>> entries_;
};

/// The distinct chunks the non-empty ranges touch, ascending; `chunk_size` must be positive.
std::vector<std::uint64_t> chunks_of_ranges(const std::vector<ByteRange>& ranges, std::uint64_t chunk_size);

/// What the media server tells a preparation.
struct HeadStartHost {
  /// The video's HLS layout, or none.
  std::function<p2p::BoxFuture<std::optional<core::HlsLayout>>(const std::string& cid)> derive_hls_layout;
  /// The reason of a layout failure still remembered for the object.
  std::function<std::optional<std::string>(const std::string& cid)> layout_failure;
  /// The partial download's total size, or none without one.
  std::function<std::optional<std::uint64_t>(const std::string& cid)> partial_total_size;
  /// Whether the layout comes with the media's key (the object then ends in a 16-byte tag).
  std::function<bool(const std::string& cid)> sealed;
};

/// The outcome of a preparation from what the media server answered.
HeadStartState head_start_outcome(const std::optional<core::HlsLayout>& layout,
                                  const std::optional<std::string>& layout_failure,
                                  std::optional<std::uint64_t> partial_total_size, bool sealed);

/// Starts `prepare_head_start` when the entry may be prepared; false otherwise.
bool spawn_head_start_preparation(std::shared_ptr<HeadStartRegistry> registry, HeadStartHost host, std::string cid,
                                  const std::function<void(p2p::BoxFuture<void>)>& spawn);
p2p::Task<void> prepare_head_start(std::shared_ptr<HeadStartRegistry> registry, HeadStartHost host, std::string cid);

}  // namespace corvetail::app::downloads
