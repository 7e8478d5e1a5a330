#pragma once
// A running account for the media commands: its store, folders and identity, the interface's
// events recorded, and helpers that store media messages and objects.
#include <gtest/gtest.h>

#include <fstream>

#include "app/startup/node_media_neighbours.hpp"
#include "core/crypto/media_object.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::testing {

namespace fs = std::filesystem;

class MediaCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    start_account();
    env.events = events;
    env.state.media_neighbours = std::make_shared<NodeMediaNeighbours>(EmitEvent{});
  }

  fs::path media_root() const { return account_folder / "media"; }

  core::ChatMessage media_message(const std::string& id, const std::string& group, const std::string& cid,
                                  const std::string& type = "image/jpeg") {
    core::ChatMessage message;
    message.id = id;
    message.group_id = group;
    message.sender_peer_id = own_peer.to_bytes();
    message.timestamp = 1'700'000'000;
    message.media_cid = cid;
    message.media_type = type;
    message.media_filename = "foto.jpg";
    return message;
  }
  void store_message(const core::ChatMessage& message) { ASSERT_TRUE(core::insert_message(*store, message)); }
  /// A message of `group` sealed by someone else, so that this node, holding no key for the group,
  /// cannot seal there.
  void store_sealed_elsewhere(const std::string& group) {
    core::ChatMessage sealed;
    sealed.id = "m-foreign";
    sealed.group_id = group;
    sealed.sender_peer_id = p2p::PeerId::random().to_bytes();
    sealed.timestamp = 1;
    sealed.enc_body = {9, 9, 9};
    store_message(sealed);
  }

  /// A sealed object at root/cid with its key row; the content id of the sealed bytes.
  std::string store_sealed(const std::string& plaintext) {
    const auto sealed = core::encrypt_convergent(as_bytes(plaintext));
    const std::string cid = core::media_cid(sealed.sealed);
    fs::create_directories(media_root());
    std::ofstream(media_root() / cid, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.sealed.data()), static_cast<std::streamsize>(sealed.sealed.size()));
    EXPECT_TRUE(core::upsert_media_key(*store, cid, sealed.key_hex, "digest", 1));
    return cid;
  }
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::shared_ptr<swarm_task::testing::RecordingEvents> events = std::make_shared<swarm_task::testing::RecordingEvents>();
};

/// The media commands with the network task's queue in place, its commands kept for the test.
class NetworkedMediaCommandTest : public MediaCommandTest {
 protected:
  void SetUp() override {
    MediaCommandTest::SetUp();
    auto [tx, rx] = p2p::channel<SwarmCommand>(64);
    env.state.swarm_tx = tx;
    network.emplace(std::move(rx));
  }

  /// The content ids offered to the distributed hash table since the last call.
  std::vector<std::string> announced() {
    std::vector<std::string> cids;
    while (auto next = network->try_recv()) {
      if (auto* providing = std::get_if<command::StartProviding>(&next->value)) cids.push_back(providing->cid);
    }
    return cids;
  }

  std::optional<p2p::Receiver<SwarmCommand>> network;
};

}  // namespace corvetail::app::testing
