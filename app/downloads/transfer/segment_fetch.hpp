#pragma once
// The express lane's segment windows: per content id, the HLS segment the player is waiting
// for, its byte window, how many requests (and bytes) were opened for it, and whether it still
// needs planning or is already complete. Owned by the express lane task, no lock.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

struct SegmentFetch {
  std::uint64_t segment = 0;
  std::uint64_t start = 0;  // [start, end) of the segment in the object
  std::uint64_t end = 0;
  std::uint64_t requests_sent = 0;
  std::uint64_t bytes_requested = 0;
  /// When the seek router noted the window.
  p2p::Instant noted_at{};
  /// First planned when its download was activated, not on a seek of a running one.
  bool on_activation = false;
  bool needs_planning = false;
  /// Every byte of the window is on disk or in the range buffer; set once.
  bool complete = false;
};
using SegmentFetches = std::map<std::string, SegmentFetch, std::less<>>;

/// Kilobytes, a started one counted whole, as the "[RANGO]" lines show sizes.
std::uint64_t kilobytes_up(std::uint64_t bytes);

/// Why a range was asked again from another source.
enum class RerouteReason : std::uint8_t { Expired = 0, Mute = 1, Failed = 2, Length = 3 };
/// "otra fuente: caducó", "otra fuente: muda", "otra fuente: falló", "otra fuente: longitud".
std::string_view reroute_reason_text(RerouteReason reason);

/// Counts a range asked again from `source` against the content id's window when it overlaps
/// it, and logs it.
void note_received_range(SegmentFetches& fetches, std::string_view cid, std::uint64_t offset, std::uint64_t length,
                         const p2p::PeerId& source, RerouteReason reason);

}  // namespace corvetail::app::downloads
