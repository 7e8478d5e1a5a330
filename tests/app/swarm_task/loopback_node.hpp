#pragma once
// A whole node for tests that run several over loopback: its main swarm, its store, its command
// queue and what its interface receives, started as the network task on 127.0.0.1.
#include <asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/network_task/network_task.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task::testing {

/// A node: its main swarm, its store, its command queue and what its interface receives.
struct Node {
  /// `flags` are the desktop program's unless a test makes the node offer more (a Nerve's sync);
  /// `prepare` fills in what else the test's node reaches before its network task starts.
  Node(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers, std::vector<std::string> saved_peers,
       core::NodeFlags flags = core::desktop_node_flags(), std::function<void(SwarmTaskContext&)> prepare = {})
      : store(open_test_store(folder, peer.to_bytes())) {
    auto built = core::build_swarm_with_profile(keypair, std::string("corvetail-test"), flags, core::SwarmProfile{},
                                                p2p::PnetKey{}, io);
    if (!built) throw std::runtime_error("main swarm not built: " + built.error().message);
    auto [tx, rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
    commands.emplace(tx);
    context->store = store;
    context->events = events;
    context->own_peer_id = peer.to_bytes();
    context->data_folder = folder.path();
    context->commands = tx;
    context->account_key = std::make_shared<const p2p::Keypair>(keypair);
    context->lethe.node = std::make_shared<const LetheNodeKey>(LetheNodeKey::of(keypair));
    if (prepare) prepare(*context);
    NetworkTaskStart what;
    what.listen_addresses = {"/ip4/127.0.0.1/tcp/0"};
    what.saved_peers = std::move(saved_peers);
    what.swarm_task = context;
    task.emplace(NetworkTask::start(io, std::move(timers), std::move(*built), std::move(rx), std::move(what)));
  }
  void send(SwarmCommand command) { ASSERT_TRUE(commands->try_send(std::move(command))); }
  std::optional<std::string> tcp_address() const {
    std::lock_guard lock(task->shared().listen_addrs_seen->mutex);
    for (const auto& address : task->shared().listen_addrs_seen->addresses) {
      if (address.to_string().starts_with("/ip4/127.0.0.1/tcp/")) return address.to_string();
    }
    return std::nullopt;
  }

  corvetail::testing::TempFolder folder;
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());
  core::SqliteStorePtr store;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<SwarmTaskContext> context = std::make_shared<SwarmTaskContext>();
  std::optional<SwarmCommandSender> commands;
  std::optional<NetworkTask> task;
};

}  // namespace corvetail::app::swarm_task::testing
