/*
 * Matches digest answers to the questions sent, through a table keyed by request id. The table has
 * no lock, so send, settle and pending must not run at the same time.
 */
#include "app/media_digest/digest_queries.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app {

std::size_t DigestQueries::send(command::QueryMediaDigest asked, const IsConnected& connected,
                                const SendRequest& send_request) {
  std::size_t asked_peers = 0;
  for (const auto& peer : asked.peers) {
    if (!connected(peer)) continue;
    // A request id filed again replaces the old entry.
    digest_pending_[send_request(peer, asked.groups)] = asked.groups;
    ++asked_peers;
  }
  spdlog::debug("[NET] Media digest preguntado a {} peer(s) por {} grupo(s)", asked_peers, asked.groups.size());
  return asked_peers;
}

bool DigestQueries::settle(const core::MediaDigestEvent& event) {
  using Event = core::MediaDigestEvent;
  // A false return leaves the event to the caller: a message that is not a response, or an id that
  // is not in the table.
  if (const auto* message = std::get_if<Event::Message>(&event.value)) {
    const auto* response = std::get_if<1>(&message->message.value);
    if (response == nullptr) return false;
    const auto asked = digest_pending_.find(response->request_id.value);
    // An answer to nothing asked merges nothing: there is no asked time to weigh it against.
    if (asked == digest_pending_.end()) return false;
    const bool changed = state_->merge(asked->second, response->response);
    // The entry goes after the merge, which still reads its group list, and before the callback,
    // which therefore finds the request already settled.
    digest_pending_.erase(asked);
    if (changed && on_change_) on_change_();
    return true;
  }
  if (const auto* failure = std::get_if<Event::OutboundFailure>(&event.value)) {
    spdlog::debug("[DIGEST] Fallo contra {}: {}", failure->peer.to_base58(), failure->error.display());
    // Nothing is merged on a failure, so the groups' standings stay as they were.
    return digest_pending_.erase(failure->request_id.value) > 0;
  }
  return false;
}

const std::vector<core::DigestEntry>* DigestQueries::pending(std::uint64_t id) const {
  auto found = digest_pending_.find(id);
  return found == digest_pending_.end() ? nullptr : &found->second;
}

}  // namespace corvetail::app
