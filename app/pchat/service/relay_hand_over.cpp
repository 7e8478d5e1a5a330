/*
 * Takes its parts by value, so the callbacks live in the coroutine's frame across each wait;
 * `wanted` is asked first, so `hand_over` runs only when wanted.
 */
#include "app/pchat/service/relay_hand_over.hpp"

namespace corvetail::app::pchat {

p2p::Task<void> relay_hand_over(RelayHandOverParts parts) {
  for (;;) {
    auto ready = parts.ready();
    co_await std::move(ready);
    if (!parts.wanted() || parts.hand_over()) co_return;
    auto pause = parts.timers->sleep(kRelayHandOverPause);
    co_await std::move(pause);
  }
}

}  // namespace corvetail::app::pchat
