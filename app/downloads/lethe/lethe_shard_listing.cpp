/*
 * Gathers a peer's paged listing into one vector. The loop awaits one page at a time through the
 * ShardPageAsk it was given, while shard_pages_over builds the asker that sends each request to
 * the network task's queue with a oneshot for its reply. The loop knows nothing of the queue, so
 * any other asker can take its place. Cursor, seen set and result live in the coroutine's own
 * frame.
 */
#include "app/downloads/lethe/lethe_shard_listing.hpp"

#include <set>

#include "app/network_queues/queue_command.hpp"
#include "app/state/state.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {
namespace {

using Page = core::lethe_response::ListByShardResp;

p2p::Task<Result<Page>> ask_page(SwarmCommandSender commands, p2p::PeerId peer, core::lethe_request::ListByShard asked) {
  auto [reply, answer] = p2p::oneshot<Result<Page>>();
  // The outcome of the send is ignored: failure is read from the answer alone, where an empty
  // optional becomes kNetworkTaskDropped.
  auto queued = queue_command(std::move(commands), SwarmCommand{command::LetheListByShard{std::move(peer), asked, std::move(reply)}});
  (void)co_await std::move(queued);
  auto waiting = p2p::BoxFuture<std::optional<Result<Page>>>(std::make_unique<p2p::OneshotReceiver<Result<Page>>>(std::move(answer)));
  auto answered = co_await std::move(waiting);
  if (!answered) co_return fail(kNetworkTaskDropped);
  co_return std::move(*answered);
}

p2p::Task<Result<std::vector<std::string>>> list_pages(ShardPageAsk ask, p2p::PeerId peer, std::string prefix,
                                                       std::uint8_t bits) {
  std::vector<std::string> listed;
  std::set<std::string, std::less<>> seen;
  std::uint64_t cursor = 0;
  for (std::size_t pages = 1;; ++pages) {
    auto asking = ask(peer, core::lethe_request::ListByShard{prefix, bits, cursor, kShardListingPageLimit});
    auto page = co_await std::move(asking);
    if (!page) co_return tl::unexpected(page.error());
    for (auto& cid : page->cids) {
      // The set takes its own copy first, so the move into the list leaves the set's entry intact.
      if (seen.insert(cid).second) listed.push_back(std::move(cid));
    }
    // A cursor that does not grow would list the same page for ever.
    if (!page->more || page->next_since <= cursor || pages >= kShardListingPagesMax) break;
    // With the cursor at 0, a page giving next_since 40 and the more flag leads to a request from
    // 40; if that one gives 40 again, the loop has already ended with what it gathered.
    cursor = page->next_since;
  }
  co_return listed;
}

}  // namespace

ShardPageAsk shard_pages_over(SwarmCommandSender commands) {
  // The sender is copied on each call, so one asker serves every page of a listing.
  return [commands](p2p::PeerId peer, core::lethe_request::ListByShard asked) {
    return p2p::boxed(ask_page(commands, std::move(peer), std::move(asked)));
  };
}

p2p::BoxFuture<Result<std::vector<std::string>>> lethe_list_by_shard(ShardPageAsk ask, p2p::PeerId peer,
                                                                     std::string prefix, std::uint8_t bits) {
  return p2p::boxed(list_pages(std::move(ask), std::move(peer), std::move(prefix), bits));
}

}  // namespace corvetail::app::downloads
