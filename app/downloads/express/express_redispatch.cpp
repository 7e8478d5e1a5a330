/*
 * Drains the ledger's expired requests once per call and tries to open a replacement for those
 * that still matter. A note is first matched to an active download, then offered to the ledger
 * with that download's sources, and last logged and, for a piece, recorded in the segment fetches.
 */
#include "app/downloads/express/express_redispatch.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/ledger/ledger_lines.hpp"

namespace corvetail::app::downloads {
namespace {

/// "Ahead of the playhead": planning asks for these bytes again when it needs them.
constexpr std::uint8_t kAheadUrgency = 3;

/// The active download the note is for, while its chunk is still missing and worth asking again.
std::optional<std::size_t> download_to_ask(const ExpiryNote& note, const std::vector<DownloadJob>& active,
                                           const RangeBuffer& buffer) {
  if (note.lane != kLaneExpress || note.urgency >= kAheadUrgency) return std::nullopt;
  const auto job = std::find_if(active.begin(), active.end(), [&](const auto& held) { return held.cid == note.cid; });
  if (job == active.end()) return std::nullopt;
  if (note.chunk_index >= job->chunk_bitmap.size() || job->chunk_bitmap[note.chunk_index] != 0) return std::nullopt;
  // The bitmap only knows whole chunks, so a piece is also checked against the buffer: one at 1000
  // with length 500 is dropped when 1000 to 1500 is already there.
  if (note.partial && buffer.range_fully_buffered(note.cid, note.offset, note.offset + note.length)) {
    return std::nullopt;
  }
  // The position is good only while the active list keeps its order, so the results must be used
  // before downloads are added or removed.
  return static_cast<std::size_t>(job - active.begin());
}

}  // namespace

RedispatchPass redispatch_expired_express(const std::vector<DownloadJob>& active, ChunkLedger& ledger,
                                          const RangeBuffer& buffer, SegmentFetches& fetches, p2p::Instant now) {
  RedispatchPass pass;
  for (const auto& note : ledger.ledger_take_expired(now)) {
    std::optional<p2p::PeerId> other;
    if (const auto position = download_to_ask(note, active, buffer)) {
      const auto& job = active[*position];
      ChunkRequestSpec spec{note.cid, note.chunk_index, note.offset, note.length, kLaneExpress, note.urgency,
                            note.partial, false};
      const auto outcome = ledger.ledger_open_request(job.sources, spec, now);
      // If the ledger refuses, no other source is set: the line is still written, but the segment
      // window is not touched.
      if (const auto* opened = std::get_if<Opened>(&outcome)) {
        other = opened->source;
        pass.opened.push_back(Redispatched{*position, note.chunk_index, note.length, *opened, note.offset});
      }
    }
    pass.lines.push_back(format_still_on_wire_line(note, other));
    spdlog::warn("{}", pass.lines.back());
    if (other && note.partial) {
      note_received_range(fetches, note.cid, note.offset, note.length, *other, RerouteReason::Expired);
    }
  }
  return pass;
}

}  // namespace corvetail::app::downloads
