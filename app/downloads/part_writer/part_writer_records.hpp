#pragma once
// The values that callers of a part writer hand in and get back: the writer's phase, the
// side-record fields a driver may change, the side record as the writer holds it in memory,
// who sent each chunk, and the answers to a chunk handed in and to a purge request.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

using ByteRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

/// Running: accepts chunks. Verifying: completion claimed; the chunks queued before are still
/// written, then the file is checked.
/// Closed: completion finished. Purging: both files are to be deleted.
enum class PartWriterState { Running, Verifying, Closed, Purging };

/// What the driver decides about the side record; the writer copies what it takes.
struct PartWriterUpdate {
  std::optional<ByteRanges> start_ranges;  // absent: the writer's ranges stay
  bool head_only = false;                  // only ever clears the writer's flag
};

/// The side record of a live writer, in memory.
struct LivePartialMeta {
  std::string mime_type;
  std::vector<std::uint8_t> written;  // one flag per chunk on disk
  std::optional<ByteRanges> start_ranges;
  std::uint64_t total_size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t bytes_received = 0;
  bool head_only = false;
  bool operator==(const LivePartialMeta&) const = default;
};

/// Who sent a chunk: a peer, or none when not known (a chunk on disk before the writer opened).
using ChunkOrigin = std::optional<p2p::PeerId>;
using ChunkOrigins = std::vector<ChunkOrigin>;

enum class EnqueueOutcome : std::uint8_t { Queued = 0, Ignored = 1, Closed = 2, Purging = 3 };
enum class PurgeOutcome : std::uint8_t { PurgeStarted = 0, BeingVerified = 1, NoWriter = 2 };

}  // namespace corvetail::app::downloads
