/*
 * Turns the outcome of a burst into the text of its log line, choosing by tag; the two tags that
 * stand for opened requests also name the peer of the first one.
 */
#include "app/downloads/express/burst_outcome.hpp"

#include <fmt/format.h>

#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {

std::string describe_burst_outcome(const BurstOutcome& outcome) {
  switch (outcome.tag) {
    // This tag and SegmentWindow read `requests.front()`, so whoever sets them must have put at
    // least one request in the list.
    case BurstTag::CursorChunk:
      return "hueco del salto a " + core::peer_short(outcome.requests.front().opened.source);
    case BurstTag::SegmentWindow: {
      std::uint64_t bytes = 0;
      for (const auto& request : outcome.requests) bytes += request.range.length;
      return fmt::format("rango exacto a {} ({} piezas, {} KB)", core::peer_short(outcome.requests.front().opened.source),
                         outcome.requests.size(), kilobytes_up(bytes));
    }
    case BurstTag::OnDisk:
      return "ya en disco";
    case BurstTag::OnTheWay:
      return "ya en camino";
    case BurstTag::NoSources:
      return "sin fuentes (pendiente)";
    case BurstTag::SlotTaken:
      return "hueco ocupado";
    case BurstTag::Demoted:
      break;
  }
  return "se degrada al fondo";
}

}  // namespace corvetail::app::downloads
