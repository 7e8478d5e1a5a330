#pragma once
// The seek command's gate before the seek router: a seek that lands in the same 2 MiB block as
// the last one let through for that content id within 600 s is skipped; one the router finds
// the player already made less than 1.5 s ago is coalesced; the others are routed and
// remembered. One mutex over the map, never held across the router call; past 256 entries the
// ones 600 s old or older go.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "app/state/media/download_lanes.hpp"

namespace corvetail::app {

inline constexpr auto kSeekGateWindow = std::chrono::seconds(600);
inline constexpr std::uint64_t kSeekBlockMask = 0x1FFFFF;
inline constexpr std::size_t kSeekGateEntriesMax = 256;

namespace seek_gate {
struct Skipped {
  bool operator==(const Skipped&) const = default;
};
/// The router's own recent seek: its offset and how long ago it was.
struct Coalesced {
  std::uint64_t target = 0;
  p2p::Duration ago{};
  bool operator==(const Coalesced&) const = default;
};
/// Routed; `previous` is the offset last let through for the object (0 when none).
struct Routed {
  std::uint64_t previous = 0;
  bool operator==(const Routed&) const = default;
};
}  // namespace seek_gate
using SeekGateResult = std::variant<seek_gate::Skipped, seek_gate::Coalesced, seek_gate::Routed>;

class SeekGate {
 public:
  SeekGateResult gate(std::string_view cid, std::uint64_t offset, p2p::Instant now, DownloadLanes& lanes);
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t offset = 0;
    p2p::Instant at{};
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> recent_;
};

}  // namespace corvetail::app
