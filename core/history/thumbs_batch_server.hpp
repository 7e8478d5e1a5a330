#pragma once
// The server of thumbnail batches ("/crvt3/thumbs/1.0.0"). Only proven devices of this account
// get any: everyone else gets an empty batch at once. A private chat's thumbnail is never in a
// batch, not even an own device's. An own device's batch is refused on a metered network or
// while 8 batches are admitted and unfinished (the asker then turns to the nerves), and
// otherwise prepared behind the node's preparation permit. A refused batch is left unanswered.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/history/history_page_server.hpp"
#include "core/node/thumbs_sync_codec.hpp"

namespace corvetail::core {

inline constexpr std::uint64_t kThumbBatchesMax = 8;
inline constexpr std::uint64_t kThumbBatchBytes = 4'194'304;

/// Batches admitted and not yet finished.
class ThumbBatchCounter {
 public:
  /// Takes a place when fewer than 8 are taken; the count before, when refused.
  std::optional<std::uint64_t> try_take();
  void release();
  std::uint64_t taken() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t count_ = 0;
};

struct ThumbsAnswerSink {
  std::function<bool()> waiting;
  std::function<void(ThumbsSyncResponse)> answer;
};

/// The thumbnails the store keeps inline for the asked ids, for an own device only and none of a
/// private chat, in the order asked, within 4 MiB in all. When the store cannot tell which are a
/// private chat's, none.
Result<ThumbsSyncResponse> prepare_thumbs_batch(SqliteStore& store, const RequesterAudience& audience,
                                                const std::vector<std::string>& cids);

/// On the network task. `counter` lives as long as the serving state.
void serve_thumbs_request(const HistoryServeState& serving, const std::shared_ptr<ThumbBatchCounter>& counter,
                          const p2p::PeerId& requester, const RequesterAudience& audience, ThumbsSyncRequest request,
                          bool metered, ThumbsAnswerSink sink);

}  // namespace corvetail::core
