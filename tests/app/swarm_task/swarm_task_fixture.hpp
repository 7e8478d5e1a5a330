#pragma once
// A swarm-task context over a real store with a fake swarm around it: the interface events are
// recorded, the wall clock is turned by hand, spawned tasks run in place, and the network task's
// command queue is a channel the test reads. An author with its own store seals the messages
// the node receives, so they travel exactly as they would between two nodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/swarm_task/messages/gossip_intake.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/group_send.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task::testing {

/// Every event the node sends to the interface, in order.
class RecordingEvents final : public InterfaceEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// Forgets what was sent so far.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  /// The payloads of the events with this name.
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& [event, payload] : events()) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

inline core::SqliteStorePtr open_test_store(const corvetail::testing::TempFolder& folder, ByteView own_peer) {
  auto opened = core::open_store(folder.path() / "db");
  if (!opened) throw std::runtime_error(opened.error().message);
  (*opened)->set_own_peer_id(own_peer);
  return *opened;
}

inline constexpr const char* kGroup = "g-swarm-task";
inline constexpr std::int64_t kStart = 1'700'000'000;

class SwarmTaskTest : public ::testing::Test {
 protected:
  SwarmTaskTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    author_store = open_test_store(author_folder, core::testing::peer_id_of(author));
    context.store = open_test_store(node_folder, node_peer);
    context.events = events;
    context.own_peer_id = node_peer;
    context.data_folder = node_folder.path();
    context.commands = commands_tx;
    context.now_seconds = [this] { return now; };
  }

  /// The author's own message, sealed and wrapped as it would be published.
  core::OutgoingMessage author_message(std::string text = "hola", std::string group = kGroup) {
    const core::ChatMessage draft = core::compose_text_message({std::move(group), std::move(text), ""},
                                                               core::testing::peer_id_of(author), "Ana", now);
    return sealed(draft);
  }
  core::OutgoingMessage sealed(const core::ChatMessage& draft) {
    core::OutgoingSealHooks hooks;
    hooks.publish_key_event = [this](core::KeyEventData event) { minted_key_event = std::move(event); };
    auto outgoing = core::seal_for_group(*author_store, author, draft, hooks);
    if (!outgoing) throw std::runtime_error(core::seal_refusal_text(outgoing.error()));
    return *outgoing;
  }
  /// The node gets the author's group key.
  void share_key(std::string_view group = kGroup) {
    auto key = core::get_group_key(*author_store, group);
    ASSERT_TRUE(key && *key);
    ASSERT_TRUE(core::upsert_group_key(*context.store, group, (*key)->key_hex, (*key)->key_version));
  }
  /// The gossip delivery of `data` on `topic` from the author.
  void deliver(const Bytes& data, std::string topic = core::group_topic(kGroup)) {
    p2p::gossipsub::event::Message delivery{
        author_peer, p2p::gossipsub::MessageId{Bytes{1}},
        p2p::gossipsub::GossipMessage{author_peer, data, 1, p2p::gossipsub::TopicHash{std::move(topic)}}};
    handle_gossip_message(context, delivery);
  }
  Bytes envelope(std::int32_t type, Bytes payload, Bytes sender) {
    return core::encode_gossip_envelope(core::GossipEnvelope{type, std::move(payload), std::move(sender), now});
  }
  std::int64_t rows(const std::string& sql) {
    auto reader = context.store->acquire_read_connection();
    auto statement = reader->prepare(sql);
    EXPECT_TRUE(statement);
    auto row = statement->step();
    EXPECT_TRUE(row && *row);
    return statement->column_int(0).value_or(-1);
  }
  std::vector<SwarmCommand> queued_commands() {
    std::vector<SwarmCommand> queued;
    while (auto command = commands_rx.try_recv()) queued.push_back(std::move(*command));
    return queued;
  }

  p2p::testing::LogCapture log;
  corvetail::testing::TempFolder author_folder;
  corvetail::testing::TempFolder node_folder;
  p2p::Keypair author = core::testing::keypair_from_seed(1);
  p2p::PeerId author_peer = p2p::PeerId::from_public_key(author.public_key());
  Bytes node_peer = core::testing::peer_id_of(core::testing::keypair_from_seed(2));
  core::SqliteStorePtr author_store;
  /// The key event the author made when its first message minted the group key.
  std::optional<core::KeyEventData> minted_key_event;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::int64_t now = kStart;
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(16);
  SwarmCommandSender& commands_tx = queue.first;
  SwarmCommandReceiver& commands_rx = queue.second;
  SwarmTaskContext context;
};

}  // namespace corvetail::app::swarm_task::testing
