// A private chat's history pages as the node serves them, over a real store, the people book that
// checks the askers' proofs and a device registry that learnt certificates: they go to the
// person the chat was made with and that person's devices once they prove the chat's key, and to
// the account's own devices; another identity holding the key gets what a stranger gets.
#include <gtest/gtest.h>

#include "app/state/network/device_certificate_check.hpp"
#include "app/swarm_task/history/history_setup.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/member_proof.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/device_net/account_devices.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task {
namespace {

// One id serves for the direct chat, its group row, the key and the message; that is what ties
// them together.
const std::string kChat(32, 'c');

// Ana's node answers the same history request from seven askers. Beto is the chat's partner, and
// Dora shows that a valid proof does not replace being that partner. Certificates in the registry
// link each device to its account, so every device has to be enrolled there before the requests
// are served.
TEST(ChatPageServing, OnlyThePartnerProvingTheKeyAndOwnDevicesGetTheChatsPage) {
  corvetail::testing::TempFolder folder;
  const app::testing::TestAccount ana, beto, dora;
  auto store = swarm_task::testing::open_test_store(folder, ana.peer().to_bytes());
  core::GroupKeyBytes key{};
  key.fill(0x5a);
  // The askers' proofs below are computed from this same key, so the node can check them against
  // its stored copy.
  ASSERT_TRUE(core::upsert_group_key(*store, kChat, core::group_key_text(key), 1));
  core::DirectChatRow chat;
  chat.chat_id = kChat;
  // This row makes the chat Beto's: a proof of the key counts only for this peer and for devices
  // certified by it.
  chat.peer = beto.peer().to_bytes();
  chat.my_pseudo = Bytes(38, 0x0a);
  chat.state = 2;
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  core::Group chat_group;
  chat_group.id = kChat;
  ASSERT_TRUE(core::upsert_group(*store, chat_group));
  core::ChatMessage betos;
  betos.id = "m-1";
  betos.group_id = kChat;
  betos.sender_peer_id = Bytes(38, 0x0b);
  betos.timestamp = swarm_task::testing::kStart;
  betos.enc_body = Bytes{1, 2, 3};
  ASSERT_TRUE(core::insert_message(*store, betos));

  const auto timers = std::make_shared<p2p::ManualTimerSource>();
  SwarmTaskContext context;
  context.store = store;
  context.own_peer_id = ana.peer().to_bytes();
  context.device_registry = std::make_shared<SharedDeviceRegistry>(ana.peer());
  const auto anas_laptop = ana.device_in(*context.device_registry);
  const auto betos_phone = beto.device_in(*context.device_registry);
  // Dora holds the chat's key (leaked, or shared with her) under an identity of her own.
  const auto doras_phone = dora.device_in(*context.device_registry);
  // The fallback test says no to everyone, so the laptop can pass as an own device only through
  // its certificate in the registry.
  context.is_sibling_device = own_device_test(context.device_registry, ana.peer(), context.now_seconds,
                                              [](const p2p::PeerId&) { return false; });
  context.group_people = GroupPeopleBook::over(store, context.spawn, std::nullopt, context.now_seconds, timers);
  // The book takes its records from the store here, so the key, the chat and the group have to be
  // written before this call.
  context.group_people->load_all(timers->now());
  const auto exchange = node_history_exchange(
      context, ana.device_in(*context.device_registry), timers, [](const p2p::PeerId&) { return true; },
      std::make_shared<NodeHistoryHost>(NodeHistoryHostParts{}), [](const p2p::PeerId&) { return false; },
      ComparisonPorts{}, [] {});

  // A proof covers the key, the chat id and the asker's own peer id. Each case therefore needs its
  // own, and one made for Beto does not fit his phone.
  const auto proof_of = [&](const p2p::PeerId& peer) {
    const auto proof = core::member_proof(core::member_proof_key(key), kChat, peer.to_bytes());
    return Bytes(proof.begin(), proof.end());
  };
  struct Case {
    const char* who;
    p2p::PeerId peer;
    bool proves;
    std::size_t rows;
  };
  const Case cases[] = {
      {"the person the chat was made with", beto.peer(), true, 1},
      {"a device whose certificate names that person", betos_phone, true, 1},
      {"another identity holding the key", dora.peer(), true, 0},
      {"a device of that other identity", doras_phone, true, 0},
      {"the partner without the key's proof", beto.peer(), false, 0},
      {"an own device, on its own road", anas_laptop, false, 1},
      {"a stranger", p2p::PeerId::random(), false, 0},
  };
  for (const auto& c : cases) {
    std::vector<core::HistorySyncResponse> answers;
    core::HistorySyncRequest request{kChat, 0};
    // Without this the proof stays empty, which is how the own laptop asks and is still served.
    if (c.proves) request.member_proof = proof_of(c.peer);
    core::serve_history_request(exchange->setup().serving, exchange->setup().facts,
                                {c.peer, std::move(request), false, static_cast<std::uint64_t>(context.now_seconds())},
                                {[] { return true; }, [&](core::HistorySyncResponse r) { answers.push_back(r); }});
    // The answer is expected by the time the call returns, since nothing is driven in between, and
    // exactly once, even for a refused asker.
    ASSERT_EQ(answers.size(), 1u) << c.who;
    EXPECT_EQ(core::unpack_messages(answers[0].messages).size(), c.rows) << c.who;
    if (c.rows == 0) {
      // The whole response is compared with an empty one, not just its rows, so no other field can
      // reveal to a refused asker that the chat exists here.
      EXPECT_EQ(answers[0], core::HistorySyncResponse{}) << c.who << ": as for an id held nowhere";
    }
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
