/*
 * Connects a lane to the node's real transfers: preparing a job, requesting ranges, completing a
 * download and falling back to fetching it whole. One class serves both lanes, and the lane byte
 * given at construction decides how it prepares and requests. Both kinds of range request end as a
 * `ChunkTaskResult`, so the lane handles one type whichever way the answer came.
 */
#include "app/downloads/transfer/lane_transfers.hpp"

#include "app/downloads/completion/small_media_retry.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/jobs/download_jobs.hpp"
#include "app/downloads/preparation/chunked_transfer.hpp"
#include "app/downloads/transfer/chunk_requests.hpp"
#include "app/state/media/media_presence.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::downloads {
namespace {

// Members are copied, not moved, into each request, since one object serves many downloads.
class NodeTransfers final : public LaneTransfers {
 public:
  NodeTransfers(std::uint8_t lane_byte, LaneContext lane, CandidateSources sources, p2p::PeerId own, EmitEvent emit)
      : lane_byte_(lane_byte),
        lane_(std::move(lane)),
        sources_(std::move(sources)),
        own_(std::move(own)),
        emit_(std::move(emit)) {}

  p2p::BoxFuture<Result<DownloadJob>> prepare(const MediaGesture& gesture) override {
    // Stays empty when the gesture names this node itself, which cannot be a source for its own
    // download.
    std::optional<p2p::PeerId> first;
    if (gesture.peer != own_) first = gesture.peer;
    // A video's start asked for ahead of the rest is fetched as a head start by the background lane.
    const bool head_only =
        lane_byte_ == kLaneBackground && lane_.state.downloads->head_starts->head_start_contains(gesture.cid);
    DownloadRequest request{gesture.cid, own_,      std::move(first),           lane_.account_folder, lane_.state,
                            sources_,    head_only, lane_byte_ == kLaneBackground, emit_};
    return p2p::boxed(run_chunked_transfer(std::move(request)));
  }

  p2p::BoxFuture<ChunkTaskResult> request_range(const DownloadJob& job, std::uint64_t offset, std::uint64_t length,
                                                const Opened& opened) override {
    // Division rounds down, so a piece from the middle of a chunk carries the index of the chunk
    // it lies in.
    const auto chunk = offset / kChunkSize;
    // `length` is cut to 32 bits here, so callers must keep a range below 4 GiB.
    ChunkRequestFields fields{job.cid,           lane_.state, opened.source, offset,
                              static_cast<std::uint32_t>(length), opened.request_id, chunk};
    // The express lane polls the request itself, so dropping the future ends the wait. Its result
    // also names the exact range, which tells a piece from a whole chunk.
    if (lane_byte_ == kLaneExpress) {
      return p2p::map_future(express_chunk_request(std::move(fields)), [](ExpressChunkResult ended) {
        return ChunkTaskResult{std::move(ended.cid), ended.chunk_index, std::move(ended.source),
                               std::move(ended.outcome), AskedRange{ended.offset, ended.length}};
      });
    }
    // The background request runs as a task of its own, which lets it hand its answer to the
    // express lane. The spawner is captured by value, so the callback does not depend on this
    // object.
    const auto& spawner = lane_.state.downloads->spawner;
    auto running = spawn_forwarding_chunk_request(std::move(fields), [spawner](p2p::BoxFuture<void> task) {
      spawner->spawn(std::move(task));
    });
    // The cid and peer are copied into the callback because `job` and `opened` are references that
    // may be gone when the answer arrives.
    return p2p::map_future(std::move(running), [cid = job.cid, chunk, peer = opened.source](
                                                    std::optional<ForwardedChunkResult> ended) {
      // The outcome starts empty and stays so when the answer was handed to the express lane; the
      // background lane then has nothing to apply.
      ChunkTaskResult result{cid, chunk, peer, std::nullopt};
      if (!ended) {
        // A task that ended without a result is reported as a failed request, so the lane still
        // gets an outcome for the chunk.
        result.outcome = ChunkOutcome{chunk_outcome::Failed{std::string(kChunkTaskCut)}};
      } else if (auto* outcome = std::get_if<ChunkOutcome>(&*ended)) {
        result.outcome = std::move(*outcome);
      }
      return result;
    });
  }

  // Takes the job by value: the lane gives it up here and the spawned work owns it from then on.
  void complete(DownloadJob job) override { (void)spawn_download_job(std::move(job), lane_); }

  void fetch_whole(const std::string& cid) override { lane_.state.request_media_from_all_detached(cid); }

  void retry_whole_piece(const std::string& cid) override {
    lane_.state.downloads->spawner->spawn(p2p::boxed(retry_small_media_v1(cid, lane_.state, lane_.store)));
  }

  void watch_sources(const std::string& cid, const std::string& reason, p2p::Sender<ProviderReport> reports) override {
    spawn_source_watch(*lane_.state.downloads, cid, reason, true, std::move(reports));
  }

  bool final_file_present(const std::string& cid) override {
    // Without a store the answer is false, the same as for a file that is not there.
    return lane_.store && media_present_locally(*lane_.store, lane_.account_folder, cid);
  }

 private:
  std::uint8_t lane_byte_;
  LaneContext lane_;
  CandidateSources sources_;
  p2p::PeerId own_;
  EmitEvent emit_;
};

}  // namespace

// Callers see only the `LaneTransfers` interface. The lane byte cannot change afterwards, so each
// lane needs an object of its own.
std::shared_ptr<LaneTransfers> node_lane_transfers(std::uint8_t lane_byte, LaneContext lane, CandidateSources sources,
                                                   p2p::PeerId own_peer, EmitEvent emit) {
  return std::make_shared<NodeTransfers>(lane_byte, std::move(lane), std::move(sources), std::move(own_peer),
                                         std::move(emit));
}

}  // namespace corvetail::app::downloads
