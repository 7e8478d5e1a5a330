// Who counts as holding a conversation's history for the group sync state, over a real store,
// people book and device registry: the account's own devices everywhere; in a group its members,
// tied by its rows or proven by the key, a member's device through its account; in a private
// chat the other person its record names and that person's devices. Whoever is merely seen in a
// group, a member of another group, the chat's partner in a group and strangers hold nothing.
#include "app/swarm_task/members/conversation_holders.hpp"

#include <gtest/gtest.h>

#include "core/crypto/group_key_text.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/device_net/account_devices.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using testing::TestAccount;

TEST(ConversationHolders, EachConversationCountsItsOwnPeopleAndTheAccountsDevices) {
  corvetail::testing::TempFolder folder;
  auto store = core::open_store(folder.path() / "db").value();
  const TestAccount own, member, other_member, partner;
  const auto seen = p2p::PeerId::random(), reader = p2p::PeerId::random(), stranger = p2p::PeerId::random();
  const std::string key_hex(64, 'a');
  for (const auto* id : {"grupo", "otro", "chat"}) {
    core::Group group;
    group.id = id;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }
  ASSERT_TRUE(core::upsert_group_key(*store, "grupo", key_hex, 1));
  ASSERT_TRUE(core::record_group_members(
      *store, "grupo", {{member.peer().to_base58(), true}, {seen.to_base58(), false}}, core::store_now_seconds()));
  ASSERT_TRUE(core::record_group_members(*store, "otro", {{other_member.peer().to_base58(), true}},
                                         core::store_now_seconds()));
  core::DirectChatRow chat;
  chat.chat_id = "chat";
  chat.peer = partner.peer().to_bytes();
  chat.name = "Chat privado";
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));

  auto registry = std::make_shared<SharedDeviceRegistry>(own.peer());
  const auto own_device = own.device_in(*registry), member_device = member.device_in(*registry);
  const auto partner_device = partner.device_in(*registry);
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  SwarmTaskContext context;
  context.own_peer_id = own.peer().to_bytes();
  context.device_registry = registry;
  context.is_sibling_device = own_device_test(registry, own.peer(), context.now_seconds, {});
  context.group_people = GroupPeopleBook::over(store, [](std::function<void()> job) { job(); }, own_device,
                                               context.now_seconds, timers);
  context.group_people->load_all(timers->now());
  const auto proof = core::member_proof(core::member_proof_key(*core::parse_group_key(key_hex)), "grupo",
                                        reader.to_bytes());
  ASSERT_TRUE(context.group_people->proves("grupo", reader, Bytes(proof.begin(), proof.end()), timers->now()));
  const auto holds = conversation_holder_test(context);

  struct Case {
    const char* conversation;
    const char* who;
    p2p::PeerId peer;
    bool holds;
  };
  const Case cases[] = {
      {"grupo", "an own device", own_device, true},
      {"grupo", "a member its rows tie", member.peer(), true},
      {"grupo", "a member's device", member_device, true},
      {"grupo", "a reader who proved the key", reader, true},
      {"grupo", "a peer only seen in it", seen, false},
      {"grupo", "a member of another group", other_member.peer(), false},
      {"grupo", "the partner of a chat", partner.peer(), false},
      {"grupo", "a stranger", stranger, false},
      {"otro", "its own member", other_member.peer(), true},
      {"chat", "an own device", own_device, true},
      {"chat", "the other person", partner.peer(), true},
      {"chat", "the other person's device", partner_device, true},
      {"chat", "a member of a group", member.peer(), false},
      {"chat", "a stranger", stranger, false},
      {"nada", "an own device, in a conversation the node does not hold", own_device, true},
      {"nada", "a member of a group, in a conversation the node does not hold", member.peer(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds(c.conversation, c.peer), c.holds) << c.conversation << ": " << c.who;
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
