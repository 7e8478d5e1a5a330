#pragma once
// One envelope pushed to one Nerve target. A target named "p2p://" and a peer id is pushed over
// the store protocol through the store client (20 s at most), and by HTTP only when the node
// cannot be reached that way (no path, or it does not speak the protocol) and a URL is known
// for it; any other target is a base URL and gets the envelope as the whole body of a POST to
// its "/push-message". The answer is true when the node has the envelope or will never take
// it, false when the push is worth another try later; nothing else leaves.
//
//   NervePushRoutes routes{relay_memory, store_clients, timers};
//   bool taken = co_await push_to_nerve(routes, "p2p://12D3Koo…", envelope);
#include <memory>
#include <string>

#include "core/node/relay_memory.hpp"
#include "core/node/store_client.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

inline constexpr p2p::Duration kNerveStorePushLimit = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds kNerveHttpPushLimit = std::chrono::seconds(10);

struct NervePushRoutes {
  /// Which peers serve the store protocol and the URLs they answer at; without it every target
  /// is a URL.
  std::shared_ptr<core::RelayMemory> registry;
  /// The store clients every store-protocol push goes through.
  std::shared_ptr<core::StoreClientRegistry> store_clients;
  std::shared_ptr<p2p::TimerSource> timers;
};

p2p::Task<bool> push_to_nerve(NervePushRoutes routes, std::string target, Bytes envelope);

/// The HTTP push: the envelope as the whole body of a POST to the base URL's "/push-message";
/// any 2xx status is a confirmation.
p2p::BoxFuture<bool> http_push_to_nerve(std::string base_url, Bytes envelope);

}  // namespace corvetail::app
