#pragma once
// Command tests of the storage roles: a running account whose network queue is kept, so a test
// reads which topics a switch joined and left.
#include <string>
#include <vector>

#include "app/downloads/download_parts.hpp"
#include "core/store/groups.hpp"
#include "core/media/lethe_shards.hpp"
#include "core/store/groups_directory.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app::testing {

struct TopicMoves {
  std::vector<std::string> joined;
  std::vector<std::string> left;
  /// How many times the node was asked for an immediate Lethe scan and sync.
  int lethe_passes = 0;
};

class RoleCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    auto [tx, rx] = p2p::channel<SwarmCommand>(256);
    env = CommandEnv{AppState(tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
    network.emplace(std::move(rx));
    start_account();
    // The account's second device: it runs under a key of its own, whose shard is not the
    // account key's at any width, so a shard taken from the account's id shows.
    const auto account_shard = core::shard_prefix_of(own_peer.to_bytes(), 4);
    auto device = p2p::Keypair::generate_ed25519();
    while (core::shard_prefix_of(p2p::PeerId::from_public_key(device.public_key()).to_bytes(), 4) == account_shard) {
      device = p2p::Keypair::generate_ed25519();
    }
    env.state.lethe.node = std::make_shared<const LetheNodeKey>(LetheNodeKey::of(device));
    device_peer = env.state.lethe.node->peer_id;
  }

  /// The subscriptions and unsubscriptions queued since the last call, in order.
  TopicMoves topic_moves() {
    TopicMoves moves;
    while (auto command = network->try_recv()) {
      if (auto* joined = std::get_if<command::Subscribe>(&command->value)) moves.joined.push_back(joined->topic);
      if (auto* left = std::get_if<command::Unsubscribe>(&command->value)) moves.left.push_back(left->topic);
      if (std::holds_alternative<command::StartLethePasses>(command->value)) ++moves.lethe_passes;
    }
    return moves;
  }

  void add_own_group(const std::string& id) {
    core::Group group;
    group.id = id;
    group.name = "Grupo propio " + id;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }

  void add_directory_group(const std::string& id) {
    core::Group group;
    group.id = id;
    group.name = "Grupo del directorio " + id;
    ASSERT_TRUE(core::upsert_directory_group(*store, group));
  }

  std::vector<std::string> own_group_ids() {
    std::vector<std::string> ids;
    const auto groups = core::list_all_groups(*store).value();
    for (const auto& group : groups) ids.push_back(group.id);
    return ids;
  }

  std::optional<p2p::Receiver<SwarmCommand>> network;
  /// The peer id the network knows this device by.
  p2p::PeerId device_peer = p2p::PeerId::random();
};

inline std::string topic(const std::string& group_id) { return "crvt3/group/" + group_id; }

}  // namespace corvetail::app::testing
