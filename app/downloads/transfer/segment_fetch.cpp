/*
 * Words the size and reroute reason of a range asked again, and books that range against the
 * segment window kept for its content id.
 */
#include "app/downloads/transfer/segment_fetch.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {

// 2048 gives 2 and 1025 gives 1 + 1 = 2; testing the remainder avoids the overflow that adding
// 1023 first could cause.
std::uint64_t kilobytes_up(std::uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

std::string_view reroute_reason_text(RerouteReason reason) {
  switch (reason) {
    case RerouteReason::Expired: return "otra fuente: caducó";
    case RerouteReason::Mute: return "otra fuente: muda";
    case RerouteReason::Failed: return "otra fuente: falló";
    case RerouteReason::Length: return "otra fuente: longitud";
  }
  return "otra fuente";
}

void note_received_range(SegmentFetches& fetches, std::string_view cid, std::uint64_t offset, std::uint64_t length,
                         const p2p::PeerId& source, RerouteReason reason) {
  auto found = fetches.find(cid);
  if (found == fetches.end()) return;
  auto& fetch = found->second;
  // Both ranges are half-open: for a window [100, 200), [50, 100) and [200, 250) miss it, while
  // [199, 201) counts.
  if (offset >= fetch.end || offset + length <= fetch.start) return;
  fetch.requests_sent += 1;
  // The full length is added, including what lies outside the window.
  fetch.bytes_requested += length;
  spdlog::info("[RANGO] {} seg#{} [{}, {}) {} KB: {} pieza(s) a {} ({})", swarm_task::truncate_utf8(cid, 16),
               fetch.segment, fetch.start, fetch.end, kilobytes_up(length), 1,
               core::peer_short(source), reroute_reason_text(reason));
}

}  // namespace corvetail::app::downloads
