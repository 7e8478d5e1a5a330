#pragma once
// The burst of a seek (or of an activation with a seek pending): at once, without waiting for
// the next planning pass, the first missing chunk in the 3 chunks from the new cursor goes out
// with urgency 0 and, room permitting, the next missing chunk after it. When the cursor chunk
// cannot go (no source, or the ledger gives it none) it is owed: the lane keeps the content id
// in its "cursor chunk due" set, and planning asks for it first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/express/express_planning.hpp"

namespace corvetail::app::downloads {

/// The chunks from the cursor on in which a burst or planning looks for the cursor chunk.
inline constexpr std::uint64_t kCursorWindow = 3;

enum class BurstTag : std::uint8_t {
  CursorChunk = 0,  // the cursor chunk was asked for
  OnDisk = 2,       // nothing missing from the cursor
  OnTheWay = 3,     // what is missing there is already asked for
  NoSources = 4,    // owed until sources come
  SlotTaken = 5,    // the ledger gave the cursor chunk no source; owed
  Demoted = 6,      // no attention: the download goes back to the background lane
};

struct BurstRequest {
  std::uint64_t chunk = 0;
  std::uint64_t length = 0;
  Opened opened;
};

struct BurstOutcome {
  BurstTag tag = BurstTag::OnDisk;
  /// In opening order: the cursor chunk first.
  std::vector<BurstRequest> requests;
  /// The cursor chunk could not go: the lane owes it.
  bool cursor_due = false;
};

/// "hueco del salto a <peer>", "ya en disco", "ya en camino", "sin fuentes (pendiente)",
/// "hueco ocupado" or "se degrada al fondo".
std::string describe_burst_outcome(const BurstOutcome& outcome);

/// The first chunk in the cursor window that is missing and not in flight.
std::optional<std::uint64_t> cursor_chunk(const DownloadJob& job, const std::set<std::uint64_t>& in_flight);

/// Opens the burst's requests for `download` (its cursor already moved) in the ledger.
BurstOutcome plan_download_burst(const PlannedDownload& download, const std::optional<std::string>& watched,
                                 std::uint64_t chunk_size, ChunkLedger& ledger, p2p::Instant now);

}  // namespace corvetail::app::downloads
