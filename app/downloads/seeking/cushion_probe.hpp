#pragma once
// The scheduler's half of the media server's cushion probe: the video's segments as its layout
// and playlist give them, the chunks its partial download holds, and the chunk ledger's
// transfers of it, put to the playback start cushion. Pure: the caller reads the partial state
// and the ledger.
#include <cstddef>
#include <vector>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/media_server/media_downloads.hpp"

namespace corvetail::app::downloads {

/// The chunks of the download held on disk, one flag each: its presence map when it has one,
/// else the chunks its unbroken prefix of received bytes covers.
std::vector<std::uint8_t> held_chunk_flags(const PartialStatus& partial);

/// The verdict for playing on from `segment_index`: "el índice no cuadra con el manifiesto"
/// when the index is past the segments both the layout and the playlist's durations know, else
/// the start cushion's answer (its reasons as they are; its lead as the projected stall).
CushionVerdict cushion_probe_verdict(const core::HlsLayout& layout, std::size_t segment_index,
                                     const std::vector<double>& durations, const PartialStatus& partial,
                                     const DownloadStatus& transfers);

}  // namespace corvetail::app::downloads
