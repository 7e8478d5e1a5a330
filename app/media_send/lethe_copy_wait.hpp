#pragma once
// How long a send waits for the copies of its pieces to the Lethe storage nodes before it is
// published: until every copy has ended, at most 2 s from the moment the wait begins. A copy
// that succeeds after t shortens the wait to 3 × t, never below 0.5 s: a fast node says the
// others will not be long either, a slow one delays the send by at most 2 s. Copies still
// running when the wait ends go on in the background.
#include <memory>
#include <vector>

#include "p2p/core/future.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// Ends at once without copies. The clock starts at the first poll.
p2p::BoxFuture<void> wait_for_lethe_copies(std::vector<p2p::OneshotReceiver<bool>> copies,
                                           std::shared_ptr<p2p::TimerSource> timers);

}  // namespace corvetail::app
