/*
 * Turns the stored sender ids of a media object into the peers a fetch asks, keeping the store's
 * order. Two synchronous functions do the work, one giving the plain senders and one putting a
 * preferred peer in front without repeats. Each has a wrapper that runs it on the blocking pool,
 * as the store read blocks.
 */
#include "app/commands/media/on_demand/media_senders.hpp"

#include <algorithm>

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
    // Unreadable ids and the own id are passed over before the limit is tested, so they use up no
    // place. With a limit of 4 the store is asked for 5: the own id among them leaves 4, otherwise
    // the fifth is cut off by the break.
    if (!peer || *peer == own) continue;
    if (senders.size() == limit) break;
    senders.push_back(*peer);
  }
  return senders;
}

p2p::BoxFuture<std::vector<p2p::PeerId>> media_senders_async(core::SqliteStorePtr store, std::string cid,
                                                             p2p::PeerId own) {
  // The job holds its own store pointer and copies of the ids, so it does not depend on the
  // caller's variables.
  return on_blocking_pool<std::vector<p2p::PeerId>>(
      [store = std::move(store), cid = std::move(cid), own] { return media_senders(*store, cid, own, kSendersAsked); },
      {});
}

std::vector<p2p::PeerId> list_media_sender_peers(core::SqliteStore& store, std::string_view cid,
                                                 const std::optional<p2p::PeerId>& first, const p2p::PeerId& own,
                                                 std::size_t limit) {
  std::vector<p2p::PeerId> peers;
  // The single gate for `first` and the stored senders alike: it keeps the limit, leaves out the
  // own id and refuses a peer already taken.
  const auto take = [&](const p2p::PeerId& peer) {
    if (peers.size() < limit && peer != own && std::find(peers.begin(), peers.end(), peer) == peers.end()) {
      peers.push_back(peer);
    }
  };
  if (first) take(*first);
  // Two rows to spare, since both the own id and a repeat of `first` may be among them and add
  // nothing.
  auto stored = core::list_media_senders(store, cid, static_cast<std::int64_t>(limit + 2));
  // A store error is read as an empty list, so the result can still hold `first`.
  for (const auto& bytes : stored ? *stored : std::vector<Bytes>{}) {
    if (auto peer = p2p::PeerId::from_bytes(bytes)) take(*peer);
  }
  return peers;
}

p2p::BoxFuture<std::vector<p2p::PeerId>> media_sender_candidates(core::SqliteStorePtr store, std::string cid,
                                                                 std::optional<p2p::PeerId> first, p2p::PeerId own,
                                                                 std::size_t limit) {
  return on_blocking_pool<std::vector<p2p::PeerId>>(
      [store = std::move(store), cid = std::move(cid), first = std::move(first), own, limit] {
        return list_media_sender_peers(*store, cid, first, own, limit);
      },
      {});
}

}  // namespace corvetail::app
