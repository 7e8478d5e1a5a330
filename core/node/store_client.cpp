#include "core/node/store_client.hpp"

#include <spdlog/spdlog.h>

#include <random>

#include "core/node/dial_notifier.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/identity/peer_id_format.hpp"

namespace corvetail::core {
namespace {

using Reply = p2p::OneshotSender<StoreCallResult>;
using StoreEvent = StoreClientMember::Event;

constexpr const char* kClientGone = "el swarm de usar y tirar se cerró";

StoreCallError no_route(std::string why) { return {StoreCallError::NoRoute{std::move(why)}}; }

// One client's task: the only user of its swarm. Each pass starts with a randomly chosen one of
// its two sources (the queue and the swarm), so a busy one never starves the other.
class StoreClientTask {
 public:
  StoreClientTask(std::unique_ptr<StoreSwarm> swarm, p2p::Receiver<StoreCommand> commands, StoreRole role,
                  std::shared_ptr<std::atomic<bool>> ended)
      : swarm_(std::move(swarm)), commands_(std::move(commands)), role_(role), ended_(std::move(ended)) {}

  p2p::Poll<void> poll(p2p::Context& cx) {
    for (int served = 0; served < 64; ++served) {
      const bool queue_first = std::bernoulli_distribution(0.5)(random_);
      const bool progressed = queue_first ? (poll_queue(cx) || poll_swarm(cx)) : (poll_swarm(cx) || poll_queue(cx));
      if (!commands_) return finish();
      if (!progressed) return p2p::pending;
    }
    cx.waker().wake();
    return p2p::pending;
  }

 private:
  // No sender is left, so no call waits any more: what the maps still hold goes unanswered.
  p2p::Poll<void> finish() {
    waiting_.clear();
    queued_.clear();
    swarm_.reset();
    ended_->store(true);
    return p2p::ready;
  }

  bool poll_queue(p2p::Context& cx) {
    if (!commands_) return false;
    auto polled = commands_->poll_recv(cx);
    if (polled.is_pending()) return false;
    auto command = polled.take();
    if (!command) {
      commands_.reset();
      return true;
    }
    handle_command(std::move(*command));
    return true;
  }

  bool poll_swarm(p2p::Context& cx) {
    if (!swarm_) return false;
    auto polled = swarm_->poll(cx);
    if (polled.is_pending()) return false;
    handle_event(polled.take());
    return true;
  }

  void send(const p2p::PeerId& peer, store_wire::StoreOp operation, Reply reply) {
    waiting_.emplace(swarm_->behaviour().store().send_request(peer, std::move(operation)), std::move(reply));
  }

  void handle_command(StoreCommand command) {
    const auto& peer = command.node.peer_id;
    if (swarm_->is_connected(peer)) return send(peer, std::move(command.operation), std::move(command.reply));
    if (command.node.addresses.empty()) {
      (void)command.reply.send(tl::unexpected(no_route("sin direcciones")));
      return;
    }
    queued_[peer].emplace_back(std::move(command.operation), std::move(command.reply));
    auto options = p2p::dial_opts::DialOpts::peer(peer, std::move(command.node.addresses));
    options.condition = p2p::PeerCondition::DisconnectedAndNotDialing;
    auto dialed = swarm_->dial(std::move(options));
    if (dialed || dialed.error().get<p2p::DialError::DialPeerConditionFalse>()) return;
    fail_queued(peer, dialed.error().display());
  }

  void fail_queued(const p2p::PeerId& peer, const std::string& why) {
    auto found = queued_.find(peer);
    if (found == queued_.end()) return;
    auto waiting = std::move(found->second);
    queued_.erase(found);
    for (auto& [operation, reply] : waiting) (void)reply.send(tl::unexpected(no_route(why)));
  }

  void handle_event(StoreSwarm::Event event) {
    if (auto* up = event.get<StoreSwarm::Event::ConnectionEstablished>()) {
      auto found = queued_.find(up->peer_id);
      if (found == queued_.end()) return;
      auto waiting = std::move(found->second);
      queued_.erase(found);
      for (auto& [operation, reply] : waiting) send(up->peer_id, std::move(operation), std::move(reply));
    } else if (auto* failed = event.get<StoreSwarm::Event::OutgoingConnectionError>()) {
      if (!failed->peer_id || swarm_->is_connected(*failed->peer_id)) return;
      const auto why = failed->error.display();
      spdlog::debug("[STORE] {}: sin camino a {}: {}", store_role_name(role_), failed->peer_id->to_base58(), why);
      fail_queued(*failed->peer_id, why);
    } else if (auto* behaviour = event.get<StoreSwarm::Event::Behaviour>()) {
      // The relay client's own events (reservations, circuits) need nothing here.
      if (behaviour->event.is_right()) handle_store_event(std::move(behaviour->event.right()));
    }
  }

  void handle_store_event(StoreEvent event) {
    if (auto* message = std::get_if<StoreEvent::Message>(&event.value)) {
      using Exchanged = decltype(message->message);
      if (auto* response = std::get_if<Exchanged::Response>(&message->message.value)) {
        answer(response->request_id, std::move(response->response));
      }
    } else if (auto* failed = std::get_if<StoreEvent::OutboundFailure>(&event.value)) {
      answer(failed->request_id, tl::unexpected(outbound_failure_to_error(failed->error)));
    }
  }

  void answer(p2p::request_response::OutboundRequestId id, StoreCallResult result) {
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    auto reply = std::move(found->second);
    waiting_.erase(found);
    (void)reply.send(std::move(result));
  }

  std::unique_ptr<StoreSwarm> swarm_;
  std::optional<p2p::Receiver<StoreCommand>> commands_;
  StoreRole role_;
  std::shared_ptr<std::atomic<bool>> ended_;
  std::map<p2p::request_response::OutboundRequestId, Reply> waiting_;
  std::map<p2p::PeerId, std::vector<std::pair<store_wire::StoreOp, Reply>>> queued_;
  std::mt19937 random_{std::random_device{}()};
};

/// Puts the command on the queue, waiting for room; false when the queue is closed.
p2p::BoxFuture<bool> queue_store_command(p2p::Sender<StoreCommand> commands, StoreCommand command) {
  return p2p::make_future<bool>([commands = std::move(commands), command = std::optional(std::move(command))](
                                    p2p::Context& cx) mutable -> p2p::Poll<bool> {
    auto room = commands.poll_ready(cx);
    if (room.is_pending()) return p2p::pending;
    if (!room.take()) return false;
    return commands.try_send(std::move(*command)).has_value();
  });
}

p2p::Task<StoreCallResult> queue_and_wait(StoreClientHandle client, StoreNode node, store_wire::StoreOp operation) {
  auto [reply, answer] = p2p::oneshot<StoreCallResult>();
  auto queued = queue_store_command(std::move(client.commands), {std::move(node), std::move(operation), std::move(reply)});
  if (!co_await std::move(queued)) co_return tl::unexpected(StoreCallError{StoreCallError::ProtocolFailure{kClientGone}});
  auto answered = co_await std::move(answer);
  if (!answered) co_return tl::unexpected(StoreCallError{StoreCallError::ProtocolFailure{kClientGone}});
  co_return std::move(*answered);
}

}  // namespace

StoreClientRegistry::StoreClientRegistry(std::function<std::uint64_t()> generation_source, StartStoreClient start)
    : generation_source_(std::move(generation_source)), start_(std::move(start)), generation_(generation_source_()) {}

std::optional<StoreClientHandle> StoreClientRegistry::live_client(StoreRole role) {
  std::lock_guard lock(mutex_);
  if (const auto now = generation_source_(); now != generation_) {
    generation_ = now;
    clients_.clear();
  }
  auto found = clients_.find(role);
  if (found == clients_.end() || found->second.ended->load()) return std::nullopt;
  return found->second;
}

// Two callers of one role may both find no client and both build one; the second to come back
// takes the first one's client and drops its own, so a role still has one identity at a time.
tl::expected<StoreClientHandle, std::string> StoreClientRegistry::client_for(StoreRole role) {
  if (auto live = live_client(role)) return *live;
  auto started = start_(role);
  if (!started) return tl::unexpected("no se pudo montar el swarm: " + started.error());
  std::lock_guard lock(mutex_);
  auto found = clients_.find(role);
  if (found != clients_.end() && !found->second.ended->load()) return found->second;
  clients_.insert_or_assign(role, *started);
  spdlog::debug("[STORE] identidad de usar y tirar nueva para {}: {}", store_role_name(role),
                started->peer_id.to_base58());
  return *started;
}

void run_store_client(asio::io_context& io, std::unique_ptr<StoreSwarm> swarm, p2p::Receiver<StoreCommand> commands,
                      StoreRole role, std::shared_ptr<std::atomic<bool>> ended) {
  auto task = std::make_shared<StoreClientTask>(std::move(swarm), std::move(commands), role, std::move(ended));
  p2p::spawn_fn(io, [task](p2p::Context& cx) { return task->poll(cx); });
}

StartStoreClient store_client_starter(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                      p2p::PnetKey network_key, bool skip_dial_filter) {
  return [&io, timers, network_key, skip_dial_filter](StoreRole role)
      -> tl::expected<StoreClientHandle, std::string> {
    const auto keypair = p2p::Keypair::generate_ed25519();
    auto swarm = build_store_swarm(io, timers, keypair, network_key, skip_dial_filter);
    if (!swarm) return tl::unexpected(swarm.error().message);
    auto [tx, rx] = p2p::channel<StoreCommand>(kStoreClientQueue);
    StoreClientHandle handle{std::move(tx), (*swarm)->local_peer_id(), std::make_shared<std::atomic<bool>>(false)};
    run_store_client(io, std::move(*swarm), std::move(rx), role, handle.ended);
    return handle;
  };
}

std::shared_ptr<StoreClientRegistry> new_store_client_registry(asio::io_context& io,
                                                               std::shared_ptr<p2p::TimerSource> timers,
                                                               p2p::PnetKey network_key, bool skip_dial_filter) {
  auto notifier = dial_notifier();
  return std::make_shared<StoreClientRegistry>([notifier] { return notifier->current_generation(); },
                                               store_client_starter(io, std::move(timers), network_key,
                                                                    skip_dial_filter));
}

p2p::Task<StoreCallResult> store_client_call(store_wire::StoreOp operation, p2p::Duration limit,
                                             std::shared_ptr<StoreClientRegistry> registry, StoreNode node,
                                             std::shared_ptr<p2p::TimerSource> timers) {
  auto client = registry->client_for(store_role_of(operation));
  if (!client) co_return tl::unexpected(StoreCallError{StoreCallError::ProtocolFailure{client.error()}});
  auto exchange = p2p::boxed(queue_and_wait(std::move(*client), std::move(node), std::move(operation)));
  // A limit too large to add to the clock means none.
  const auto now = timers->now();
  if (limit >= p2p::Instant::max() - now) co_return co_await std::move(exchange);
  auto bounded = p2p::within(std::move(exchange), timers->sleep_until(now + limit));
  auto result = co_await std::move(bounded);
  if (!result) co_return tl::unexpected(StoreCallError{StoreCallError::Timeout{}});
  co_return std::move(*result);
}

}  // namespace corvetail::core
