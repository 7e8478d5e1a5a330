#pragma once
// What a burst (a seek's or an activation's) or a segment window's planning opened, and the
// words of the lane's "[MEDIA-SEEK]" line for it.
#include <cstdint>
#include <string>
#include <vector>

#include "app/downloads/express/range_requests.hpp"
#include "app/downloads/transfer/segment_fetch.hpp"

namespace corvetail::app::downloads {

enum class BurstTag : std::uint8_t {
  CursorChunk = 0,    // the cursor chunk was asked for
  SegmentWindow = 1,  // the segment window's missing bytes were asked for
  OnDisk = 2,         // nothing missing from the cursor (or in the window)
  OnTheWay = 3,       // what is missing there is already asked for
  NoSources = 4,      // owed until sources come
  SlotTaken = 5,      // the ledger gave the first request no source; owed
  Demoted = 6,        // no attention: the download goes back to the background lane
};

struct BurstOutcome {
  BurstTag tag = BurstTag::OnDisk;
  /// In opening order: the cursor chunk (or the window's first piece) first.
  std::vector<RangeRequest> requests;
  /// The ledger refused the first request while one of the sources had room.
  bool blocked = false;
};

/// "hueco del salto a <peer>", "rango exacto a <peer> (<n> piezas, <k> KB)", "ya en disco",
/// "ya en camino", "sin fuentes (pendiente)", "hueco ocupado" or "se degrada al fondo".
std::string describe_burst_outcome(const BurstOutcome& outcome);

}  // namespace corvetail::app::downloads
