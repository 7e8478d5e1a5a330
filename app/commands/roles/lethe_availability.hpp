#pragma once
// Whether Lethe nodes hold some content ids, for the marks beside a piece of media: per id the
// number of nodes the replica census knows to hold it; for ids the census knows no holder of,
// the number of their chosen holders that say they hold it now, 0 when holders answered and
// none holds it, and -1 when no holder answered about it. Changes nothing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

using LetheAvailability = std::map<std::string, std::int64_t>;

p2p::Task<LetheAvailability> check_lethe_availability(AppState state, std::vector<std::string> cids, std::uint64_t now);

}  // namespace corvetail::app
