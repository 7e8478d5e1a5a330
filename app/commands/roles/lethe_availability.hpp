#pragma once
// Whether Lethe nodes hold some content ids, for the marks beside a piece of media: per id the
// number of nodes the replica census counts (each showed its copy); for ids the census counts
// no holder of, the number of their chosen holders that say they hold it now and give back a
// random range of the piece held here byte for byte (a holder that fails a test counts for none
// of the ids of the call; a piece not here cannot be shown, so no word counts for it). 0 when
// holders answered and none showed it, -1 when no holder answered about it. A node the census
// found claiming copies it cannot show is not asked. Changes nothing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/roles/replication_exchanges.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

using LetheAvailability = std::map<std::string, std::int64_t>;

/// `test` puts each yes to the test (an empty one: no account is open, nothing can be tested).
p2p::Task<LetheAvailability> check_lethe_availability(AppState state, std::vector<std::string> cids, std::uint64_t now,
                                                      roles::ClaimTest test);

}  // namespace corvetail::app
