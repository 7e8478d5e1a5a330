#pragma once
// The store client: how any part of the application performs one store operation against one
// store node. A registry holds at most one client per `StoreRole`; each client is a task that
// owns a store-client swarm with a throw-away identity of its own, dials store nodes when a
// call needs them, sends the requests and routes every answer back to its caller. A network
// change (a new dial-notifier generation) gives every role a new identity on its next call,
// while calls already under way finish on the old one.
//
//   auto registry = new_store_client_registry(io, timers, network_key, false);
//   auto call = store_client_call(store_wire::Hello{}, 10s, registry, node, timers);
//   StoreCallResult reply = co_await std::move(call);
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/node/store_call.hpp"
#include "core/node/store_swarm.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::core {

inline constexpr std::size_t kStoreClientQueue = 256;

using StoreCallResult = tl::expected<store_wire::StoreReply, StoreCallError>;

struct StoreCommand {
  StoreNode node;
  store_wire::StoreOp operation;
  p2p::OneshotSender<StoreCallResult> reply;
};

struct StoreClientHandle {
  p2p::Sender<StoreCommand> commands;
  p2p::PeerId peer_id;
  /// Raised by the client task when it ends.
  std::shared_ptr<std::atomic<bool>> ended;
};

/// Builds and starts the client of one role; an error text when its swarm cannot be built.
using StartStoreClient = std::function<tl::expected<StoreClientHandle, std::string>(StoreRole)>;

class StoreClientRegistry {
 public:
  StoreClientRegistry(std::function<std::uint64_t()> generation_source, StartStoreClient start);

  /// The role's live client, started when there is none or the generation moved on. The lock is
  /// not held while a client is built, so other callers never wait for key generation.
  tl::expected<StoreClientHandle, std::string> client_for(StoreRole role);

 private:
  std::optional<StoreClientHandle> live_client(StoreRole role);

  std::function<std::uint64_t()> generation_source_;
  StartStoreClient start_;
  std::mutex mutex_;
  std::map<StoreRole, StoreClientHandle> clients_;
  std::uint64_t generation_;
};

/// Starts clients whose swarms are built on `io`, each with a fresh Ed25519 key pair.
StartStoreClient store_client_starter(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                      p2p::PnetKey network_key, bool skip_dial_filter);

/// The registry of a running node: identities follow the dial notifier's generation, and each
/// client's swarm is built on `io` with a fresh Ed25519 key pair.
std::shared_ptr<StoreClientRegistry> new_store_client_registry(asio::io_context& io,
                                                               std::shared_ptr<p2p::TimerSource> timers,
                                                               p2p::PnetKey network_key, bool skip_dial_filter);

/// Starts the task that serves one client's queue with `swarm` until the queue has no sender.
void run_store_client(asio::io_context& io, std::unique_ptr<StoreSwarm> swarm, p2p::Receiver<StoreCommand> commands,
                      StoreRole role, std::shared_ptr<std::atomic<bool>> ended);

/// One operation against one node, within `limit` for queueing, dialling and the exchange.
p2p::Task<StoreCallResult> store_client_call(store_wire::StoreOp operation, p2p::Duration limit,
                                             std::shared_ptr<StoreClientRegistry> registry, StoreNode node,
                                             std::shared_ptr<p2p::TimerSource> timers);

}  // namespace corvetail::core
