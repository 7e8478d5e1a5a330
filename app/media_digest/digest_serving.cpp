/*
 * Counts the answer to a peer's digest request in a spawned task, with a shared set of busy peers
 * admitting one request per peer.
 */
#include "app/media_digest/digest_serving.hpp"

#include <spdlog/spdlog.h>

#include "core/store/media_digest_counts.hpp"

namespace corvetail::app {

DigestServing::DigestServing(core::SqliteStorePtr store, Spawn spawn) : store_(std::move(store)), spawn_(std::move(spawn)) {}

void DigestServing::serve(const p2p::PeerId& peer, core::MediaDigestRequest request, Channel channel) {
  {
    std::lock_guard lock(busy_->mutex);
    if (!busy_->peers.insert(peer).second) {
      spdlog::debug("[DIGEST] {} pregunta otra vez antes de tener su respuesta: se descarta", peer.to_base58());
      return;
    }
  }
  // std::function needs a copyable callable; the shared pointer lets the lambda hold the channel
  // without copying it. The lambda captures no this, so it may outlive the object.
  auto held = std::make_shared<Channel>(std::move(channel));
  spawn_([store = store_, busy = busy_, peer, request = std::move(request), held] {
    auto answer = core::media_digest_summary(*store, request, peer.to_bytes());
    spdlog::debug("[DIGEST] Respondiendo a {}: {} grupo(s) con media nueva", peer.to_base58(), answer.size());
    (void)held->send(std::move(answer));
    std::lock_guard lock(busy->mutex);
    busy->peers.erase(peer);
  });
}

}  // namespace corvetail::app
