#pragma once
// Answering the peers' media digest requests: how many media messages newer than each asked
// read time this node holds for the groups it holds (never private chats), counted off the
// network task. A peer gets one answer at a time: a request that comes while its previous one
// is still being counted is dropped, so no peer can keep the store busy.
//
//   serving.serve(peer, std::move(request), std::move(channel));
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "core/node/node_behaviour_event.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

class DigestServing {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  using Channel = p2p::request_response::ResponseChannel<core::MediaDigestResponse>;

  DigestServing(core::SqliteStorePtr store, Spawn spawn);

  void serve(const p2p::PeerId& peer, core::MediaDigestRequest request, Channel channel);

 private:
  struct Busy {
    std::mutex mutex;
    std::set<p2p::PeerId> peers;
  };
  core::SqliteStorePtr store_;
  Spawn spawn_;
  std::shared_ptr<Busy> busy_ = std::make_shared<Busy>();
};

}  // namespace corvetail::app
