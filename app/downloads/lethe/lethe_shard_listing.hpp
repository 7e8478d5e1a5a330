#pragma once
// Every content id a peer reports under one shard prefix, page by page over the lethe-query
// listing: up to 1,000 ids a page, the next page from the cursor the last one gave, each id
// once in the order first received. A page without the more flag, or whose cursor does not
// grow, is the last; after 1,000 pages the listing stops whatever the peer says. A failed page
// fails the whole listing (the ids gathered so far are dropped), and a reply the network task
// dropped fails with "Network task dropped". One page is in flight per call; it logs nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "p2p/core/future.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint32_t kShardListingPageLimit = 1000;
inline constexpr std::size_t kShardListingPagesMax = 1000;

/// Asks one page: (peer, the listing request) → the page, or a failure text.
using ShardPageAsk = std::function<p2p::BoxFuture<Result<core::lethe_response::ListByShardResp>>(
    p2p::PeerId, core::lethe_request::ListByShard)>;

/// The page asker over the network task's queue (`SwarmCommand::LetheListByShard`).
ShardPageAsk shard_pages_over(SwarmCommandSender commands);

/// `bits` travels unchanged in every page request.
p2p::BoxFuture<Result<std::vector<std::string>>> lethe_list_by_shard(ShardPageAsk ask, p2p::PeerId peer,
                                                                     std::string prefix, std::uint8_t bits);

}  // namespace corvetail::app::downloads
