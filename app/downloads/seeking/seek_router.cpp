/*
 * Keeps recent positions and byte ranges as (value, time) pairs in separate maps and passes seeks
 * on to one of two queues. Writes go through record_stamped, which prunes only when a map has
 * grown too large, so timed reads go through fresh, which checks the age again. A player's seek is
 * recorded first and then dispatched; a command's seek looks for that record and gives way to it
 * while it is fresh. Noting a segment window also counts as a player seek to the window's start,
 * while segment ranges and wanted ranges are stored without any seek.
 */
#include "app/downloads/seeking/seek_router.hpp"

#include <algorithm>

#include "app/downloads/scheduler_cid.hpp"

namespace corvetail::app::downloads {
namespace {

// A stamp later than `now` gives age zero, so callers whose times arrive out of order never get a
// negative age and such an entry counts as fresh.
p2p::Duration age(p2p::Instant stamped, p2p::Instant now) { return now > stamped ? now - stamped : p2p::Duration{}; }

/// Insert or replace, then keep the map at 128 entries: first without those past `keep`, then
/// without the oldest.
template <class Map, class Key, class Value>
void record_stamped(Map& map, Key key, Value value, p2p::Instant now, p2p::Duration keep) {
  // Replacing also renews the stamp, so a repeated write restarts the keep window.
  map.insert_or_assign(std::move(key), std::make_pair(std::move(value), now));
  // Up to 128 entries nothing is pruned, and stale entries may stay in the map.
  if (map.size() <= kSeekMapMax) return;
  std::erase_if(map, [&](const auto& item) { return age(item.second.second, now) >= keep; });
  while (map.size() > kSeekMapMax) {
    auto oldest = std::min_element(map.begin(), map.end(),
                                   [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
    // With 129 fresh entries exactly one goes: the smallest stamp or, on equal stamps, the first
    // in key order.
    map.erase(oldest);
  }
}

// The caller must hold the map's mutex. The result is a copy, usable after the lock is gone. The
// window's end is exclusive: with a 1.5 s window, an entry aged exactly 1.5 s is absent. A stale
// entry is not erased here.
template <class Map, class Key>
auto fresh(Map& map, const Key& key, p2p::Instant now, p2p::Duration keep)
    -> std::optional<typename Map::mapped_type> {
  auto found = map.find(key);
  if (found == map.end() || age(found->second.second, now) >= keep) return std::nullopt;
  return found->second;
}

}  // namespace

SeekRouter::SeekRouter(std::shared_ptr<ExpressSet> express_set, p2p::Sender<SeekTarget> background_seek_queue,
                       p2p::Sender<SeekTarget> express_seek_queue)
    : shared_(std::make_shared<Shared>(std::move(express_set), std::move(background_seek_queue),
                                       std::move(express_seek_queue))) {}

// The seek is recorded before it is dispatched, so a command arriving in between already finds it.
// The inner scope releases this lock before dispatch_seek takes another one.
void SeekRouter::route_seek(std::string_view cid, std::uint64_t offset, p2p::Instant now) const {
  if (!is_scheduler_cid(cid)) return;
  {
    std::lock_guard lock(shared_->player_seeks.mutex);
    record_stamped(shared_->player_seeks.entries, std::string(cid), offset, now, kPlayerSeekKeep);
  }
  dispatch_seek(cid, offset, now);
}

// Does not check the content id itself; route_seek and route_command_seek do that before calling.
// The offset is recorded before the send and the result of try_send is discarded, so the record
// stands whatever the queue answered.
void SeekRouter::dispatch_seek(std::string_view cid, std::uint64_t offset, p2p::Instant now) const {
  {
    std::lock_guard lock(shared_->dispatched_seeks.mutex);
    record_stamped(shared_->dispatched_seeks.entries, std::string(cid), offset, now, kDispatchedSeekKeep);
  }
  const bool express = shared_->express_set->contains(cid);
  auto& queue = express ? shared_->express_seek_queue : shared_->background_seek_queue;
  (void)queue.try_send(SeekTarget{std::string(cid), offset});
}

// Example: the player sought 5000 at 0 s. A command at 1 s returns (5000, 1 s) and sends nothing;
// one at 1.5 s is dispatched and returns nothing. A refused content id returns nothing too. The
// command's own offset is not kept as a player seek, so it does not hold back later commands.
std::optional<std::pair<std::uint64_t, p2p::Duration>> SeekRouter::route_command_seek(std::string_view cid,
                                                                                      std::uint64_t offset,
                                                                                      p2p::Instant now) const {
  if (!is_scheduler_cid(cid)) return std::nullopt;
  std::optional<std::pair<std::uint64_t, p2p::Instant>> player;
  {
    std::lock_guard lock(shared_->player_seeks.mutex);
    player = fresh(shared_->player_seeks.entries, cid, now, kPlayerSeekKeep);
  }
  if (player) return std::make_pair(player->first, age(player->second, now));
  dispatch_seek(cid, offset, now);
  return std::nullopt;
}

std::optional<std::uint64_t> SeekRouter::last_dispatched_seek(std::string_view cid, p2p::Instant now) const {
  std::lock_guard lock(shared_->dispatched_seeks.mutex);
  auto found = fresh(shared_->dispatched_seeks.entries, cid, now, kDispatchedSeekKeep);
  if (!found) return std::nullopt;
  return found->first;
}

// The lock covers both the comparison and the send, so no newer offset can be recorded between
// them. If 900 was dispatched last, requeueing 400 sends nothing and returns 900. Without a record
// the seek is sent. The stored stamp is not renewed.
std::optional<std::uint64_t> SeekRouter::requeue_seek_to_express(std::string_view cid, std::uint64_t offset) const {
  std::lock_guard lock(shared_->dispatched_seeks.mutex);
  auto& entries = shared_->dispatched_seeks.entries;
  if (auto found = entries.find(cid); found != entries.end() && found->second.first != offset) {
    return found->second.first;
  }
  (void)shared_->express_seek_queue.try_send(SeekTarget{std::string(cid), offset});
  return std::nullopt;
}

void SeekRouter::note_segment_window(std::string_view cid, std::uint64_t segment, std::uint64_t start,
                                     std::uint64_t end, p2p::Instant now) const {
  {
    std::lock_guard lock(shared_->segment_windows.mutex);
    record_stamped(shared_->segment_windows.entries, std::string(cid), SegmentWindow{segment, start, end}, now,
                   kSegmentWindowKeep);
  }
  // The window is stored first, so whoever takes the resulting target off the queue can already
  // look it up.
  route_seek(cid, start, now);
}

std::optional<std::pair<SegmentWindow, p2p::Instant>> SeekRouter::segment_window(std::string_view cid,
                                                                                 p2p::Instant now) const {
  std::lock_guard lock(shared_->segment_windows.mutex);
  return fresh(shared_->segment_windows.entries, cid, now, kSegmentWindowKeep);
}

// An object has one window, replaced by each later segment. Comparing the segment keeps a late
// clear for segment 4 from removing the window that segment 5 has since put there.
bool SeekRouter::clear_segment_window(std::string_view cid, std::uint64_t segment) const {
  std::lock_guard lock(shared_->segment_windows.mutex);
  auto& entries = shared_->segment_windows.entries;
  auto found = entries.find(cid);
  if (found == entries.end() || found->second.first.segment != segment) return false;
  entries.erase(found);
  return true;
}

// The key includes the segment, so ranges of several segments of one object live side by side,
// unlike windows.
void SeekRouter::note_segment_range(std::string_view cid, std::uint64_t segment, std::uint64_t start,
                                    std::uint64_t end, p2p::Instant now) const {
  std::lock_guard lock(shared_->segment_ranges.mutex);
  record_stamped(shared_->segment_ranges.entries, SegmentKey{std::string(cid), segment}, ByteRange{start, end}, now,
                 kSegmentRangeKeep);
}

std::optional<ByteRange> SeekRouter::segment_range(std::string_view cid, std::uint64_t segment,
                                                   p2p::Instant now) const {
  std::lock_guard lock(shared_->segment_ranges.mutex);
  auto found = fresh(shared_->segment_ranges.entries, SegmentKey{std::string(cid), segment}, now, kSegmentRangeKeep);
  if (!found) return std::nullopt;
  return found->first;
}

// The new list replaces the old one whole; nothing is merged. After an empty list, readers see the
// same as if none had ever been set.
void SeekRouter::set_wanted_ranges(std::string_view cid, std::vector<ByteRange> ranges, p2p::Instant now) const {
  std::lock_guard lock(shared_->wanted_ranges.mutex);
  auto& entries = shared_->wanted_ranges.entries;
  if (ranges.empty()) {
    if (auto found = entries.find(cid); found != entries.end()) entries.erase(found);
    return;
  }
  record_stamped(entries, std::string(cid), std::move(ranges), now, kWantedRangesKeep);
}

std::optional<std::vector<ByteRange>> SeekRouter::seek_router_recent(std::string_view cid, p2p::Instant now) const {
  std::lock_guard lock(shared_->wanted_ranges.mutex);
  auto found = fresh(shared_->wanted_ranges.entries, cid, now, kWantedRangesKeep);
  if (!found) return std::nullopt;
  return found->first;
}

// Only the wanted ranges go; recorded seeks, windows and segment ranges stay until they age out or
// are pruned.
void SeekRouter::seek_router_forget(std::string_view cid) const {
  std::lock_guard lock(shared_->wanted_ranges.mutex);
  auto& entries = shared_->wanted_ranges.entries;
  if (auto found = entries.find(cid); found != entries.end()) entries.erase(found);
}

}  // namespace corvetail::app::downloads
