/*
 * Keeps the cache's logging out of the template header.
 */
#include "p2p/protocols/gossipsub/time_cache.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p::gossipsub {

void report_invalid_ttl() { spdlog::error("[libp2p_gossipsub] invalid time cache ttl"); }

}  // namespace corvetail::p2p::gossipsub
