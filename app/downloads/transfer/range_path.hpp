#pragma once
// The range path: a piece of a chunk, asked because the player needs those bytes before the
// chunk is whole, waits in the range buffer (where the media server already serves it) until
// every byte of its chunk is buffered; the chunk is then assembled and applied like a whole
// chunk reply, in the name of the source whose piece completed it.
#include <cstdint>

#include "app/downloads/transfer/chunk_reply.hpp"

namespace corvetail::app::downloads {

/// Applies the outcome of a request for [offset, offset + length). True when new bytes entered
/// the range buffer, or a failure went to `apply_chunk_reply` and it answered true. A piece
/// outside its chunk is dropped without charging the source; one of the wrong length charges it
/// as an uncounted failure.
bool handle_range_piece(DownloadJob& job, std::uint64_t offset, std::uint64_t length, const p2p::PeerId& source,
                        ChunkOutcome outcome, std::uint64_t chunk_size, const ChunkReplyParts& parts);

}  // namespace corvetail::app::downloads
