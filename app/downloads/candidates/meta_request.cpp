/*
 * Puts a time limit on one network request and folds its endings (an answer, an error text, a
 * timeout) into an outcome that carries the peer, so it can be matched to whoever was asked.
 */
#include "app/downloads/candidates/meta_request.hpp"

#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {
namespace {

p2p::Task<MetaOutcome> meta_request(AppState state, std::string cid, p2p::PeerId peer, p2p::Duration limit) {
  auto asking = p2p::within(state.request_media_chunk(std::move(cid), peer), state.timers->sleep(limit));
  auto answer = co_await std::move(asking);
  // Empty here means the limit passed first; this must be tested before the inner result is looked
  // at.
  if (!answer) co_return MetaOutcome{std::move(peer), MetaTimedOut{}};
  if (!*answer) co_return MetaOutcome{std::move(peer), std::move(answer->error().message)};
  co_return MetaOutcome{std::move(peer), std::move(**answer)};
}

}  // namespace

p2p::BoxFuture<MetaOutcome> box_transfer_future(const AppState& state, std::string cid, p2p::PeerId peer,
                                                p2p::Duration limit) {
  return p2p::boxed(meta_request(state, std::move(cid), std::move(peer), limit));
}

// The match is case-sensitive and may sit anywhere in the text.
bool says_not_found(std::string_view text) { return text.find("not found") != std::string_view::npos; }

}  // namespace corvetail::app::downloads
