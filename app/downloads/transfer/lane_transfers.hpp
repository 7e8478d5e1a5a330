#pragma once
// What a download lane starts its work through: the preparation of a download, one chunk
// request, the completion of a download holding every chunk, the whole-object fetch of the first
// media protocol, a provider search, and the test whether the object is already on disk. The
// node's form runs them on the runtime; tests give a fake.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/downloads/candidates/candidate_gathering.hpp"
#include "app/downloads/completion/completion_task.hpp"
#include "app/downloads/lane_records.hpp"
#include "app/downloads/ledger/ledger_records.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/sources/source_search.hpp"
#include "app/downloads/transfer/asked_range.hpp"
#include "app/downloads/transfer/chunk_outcome.hpp"
#include "p2p/core/future.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

/// What a finished chunk request gives back. No outcome: the express lane took the reply, as it
/// holds the download now. No range: the request asked for the whole chunk.
struct ChunkTaskResult {
  std::string cid;
  std::uint64_t chunk = 0;
  p2p::PeerId peer;
  std::optional<ChunkOutcome> outcome;
  std::optional<AskedRange> asked{};
};

/// A finished preparation, with the request it was for.
struct InitOutcome {
  MediaGesture gesture;
  Result<DownloadJob> job;
};

/// The outcome of a request task that ended without one.
inline constexpr std::string_view kChunkTaskCut = "tarea del trozo cortada";

class LaneTransfers {
 public:
  virtual ~LaneTransfers() = default;
  virtual p2p::BoxFuture<Result<DownloadJob>> prepare(const MediaGesture& gesture) = 0;
  /// Asks for [offset, offset + length), which lies inside one chunk.
  virtual p2p::BoxFuture<ChunkTaskResult> request_range(const DownloadJob& job, std::uint64_t offset,
                                                        std::uint64_t length, const Opened& opened) = 0;
  p2p::BoxFuture<ChunkTaskResult> request_chunk(const DownloadJob& job, std::uint64_t chunk, std::uint64_t length,
                                                const Opened& opened) {
    return request_range(job, chunk * kChunkSize, length, opened);
  }
  virtual void complete(DownloadJob job) = 0;
  virtual void fetch_whole(const std::string& cid) = 0;
  /// Asks every peer for the whole object when the store knows it as small enough; the answer
  /// is not awaited.
  virtual void retry_whole_piece(const std::string& cid) = 0;
  virtual void watch_sources(const std::string& cid, const std::string& reason, p2p::Sender<ProviderReport> reports) = 0;
  virtual bool final_file_present(const std::string& cid) = 0;
};

/// The node's transfers for a lane (its tag, account folder, store and completion slots) with the
/// candidate sources of the account. The background lane's chunk requests run as tasks of their
/// own whose answer goes to the express lane once that lane holds the download; the express
/// lane's run inside the lane.
std::shared_ptr<LaneTransfers> node_lane_transfers(std::uint8_t lane_byte, LaneContext lane, CandidateSources sources,
                                                   p2p::PeerId own_peer, EmitEvent emit);

}  // namespace corvetail::app::downloads
