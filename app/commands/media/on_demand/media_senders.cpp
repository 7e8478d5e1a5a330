#include "app/commands/media/on_demand/media_senders.hpp"

#include "app/runtime/blocking_pool.hpp"
#include "core/store/media_census.hpp"

namespace corvetail::app {

std::vector<p2p::PeerId> media_senders(core::SqliteStore& store, std::string_view cid, const p2p::PeerId& own,
                                       std::size_t limit) {
  std::vector<p2p::PeerId> senders;
  // One more than wanted: the node's own id may be among them.
  auto stored = core::list_media_senders(store, cid, static_cast<std::int64_t>(limit + 1));
  if (!stored) return senders;
  for (const auto& bytes : *stored) {
    auto peer = p2p::PeerId::from_bytes(bytes);
    if (!peer || *peer == own) continue;
    if (senders.size() == limit) break;
    senders.push_back(*peer);
  }
  return senders;
}

p2p::BoxFuture<std::vector<p2p::PeerId>> media_senders_async(core::SqliteStorePtr store, std::string cid,
                                                             p2p::PeerId own) {
  return on_blocking_pool<std::vector<p2p::PeerId>>(
      [store = std::move(store), cid = std::move(cid), own] { return media_senders(*store, cid, own, kSendersAsked); },
      {});
}

}  // namespace corvetail::app
