#pragma once
// The express lane's segment hints: per content id, the HLS segment the player is waiting for,
// its byte window and how many ranges (and bytes) were asked again from another source for it.
// Owned by the express lane task, no lock.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

struct SegmentHint {
  std::uint64_t segment = 0;
  std::uint64_t start = 0;  // [start, end) of the segment in the object
  std::uint64_t end = 0;
  std::uint64_t ranges_asked = 0;
  std::uint64_t bytes_asked = 0;
};
using SegmentHintTable = std::map<std::string, SegmentHint, std::less<>>;

/// Why a range was asked again from another source.
enum class RerouteReason : std::uint8_t { Expired = 0, Mute = 1, Failed = 2, Length = 3 };
/// "otra fuente: caducó", "otra fuente: muda", "otra fuente: falló", "otra fuente: longitud".
std::string_view reroute_reason_text(RerouteReason reason);

/// Counts a range asked again from `source` against the content id's hint when it overlaps the
/// hint's window, and logs it.
void note_range_reasked(SegmentHintTable& hints, std::string_view cid, std::uint64_t offset, std::uint64_t length,
                        const p2p::PeerId& source, RerouteReason reason);

}  // namespace corvetail::app::downloads
