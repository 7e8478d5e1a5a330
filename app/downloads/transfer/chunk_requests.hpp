#pragma once
// One chunk (or piece of a chunk) asked of a peer: the lane has opened the request in the chunk
// ledger, which chose the source and the request id; the request goes through the network task
// and its answer is awaited at most 75 s from the first poll. Three forms, one per way back:
//   express_chunk_request      the express lane's set of running requests (names cid and range);
//   background_chunk_request   the background lane's set (names source and chunk);
//   forwarding_chunk_request   a task of its own for the background lane, whose answer goes to
//                              the express lane when that lane took the download over meanwhile.
// Dropping a request before its answer cancels the wait; a late reply then finds no receiver.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/downloads/sources/source_hub.hpp"
#include "app/downloads/transfer/chunk_outcome.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kChunkRequestLimit = std::chrono::seconds(75);

struct ChunkRequestFields {
  std::string cid;
  AppState state;
  p2p::PeerId source;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint64_t request_id = 0;  // the ledger's
  std::uint64_t chunk_index = 0;
};

struct ExpressChunkResult {
  std::string cid;
  std::uint64_t chunk_index = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  p2p::PeerId source;
  ChunkOutcome outcome;
};

struct BackgroundChunkResult {
  p2p::PeerId source;
  std::uint64_t chunk_index = 0;
  ChunkOutcome outcome;
};

/// The outcome went to the express lane's reply queue.
struct HandedOver {};
using ForwardedChunkResult = std::variant<ChunkOutcome, HandedOver>;

/// The range's bytes, the failure ("Network task dropped" when the network task's reply closed),
/// or no outcome after 75 s.
p2p::Task<ChunkOutcome> chunk_range_outcome(ChunkRequestFields fields);

p2p::BoxFuture<ExpressChunkResult> express_chunk_request(ChunkRequestFields fields);
p2p::BoxFuture<BackgroundChunkResult> background_chunk_request(ChunkRequestFields fields);
p2p::Task<ForwardedChunkResult> forwarding_chunk_request(ChunkRequestFields fields);

/// Runs `forwarding_chunk_request` as a task of its own; the future gives its result, none when
/// the task ended without one.
p2p::BoxFuture<std::optional<ForwardedChunkResult>> spawn_forwarding_chunk_request(ChunkRequestFields fields,
                                                                                   const TaskSpawner& spawn);

}  // namespace corvetail::app::downloads
