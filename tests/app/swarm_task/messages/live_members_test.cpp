// Who counts on a topic for the live outbox, over a real group people book: on a group's topic
// the account's devices and the members; on a private chat's, only the person the chat was made
// with, or a device of that person's, once it proved it holds the chat's key, and no device of
// this account.
#include "app/swarm_task/messages/live_members.hpp"

#include <gtest/gtest.h>

#include "core/identity/topics.hpp"
#include "tests/app/device_net/account_devices.hpp"

namespace corvetail::app::swarm_task {
namespace {

TEST(LiveMembers, OnAChatOnlyTheOtherPersonsProvenProgramsCountOnAGroupOwnDevicesDoToo) {
  core::GroupKeyBytes key{};
  key[0] = 7;
  const GroupProofKey proof_key{core::member_proof_key(key), 1};
  const app::testing::TestAccount partner_account;
  const auto partner = partner_account.peer();
  GroupPeopleSources sources;
  sources.read = [&](const std::string& id) {
    GroupRecord record{{}, proof_key, std::nullopt};
    if (id == "chat") record.chat = PrivateChatSide{partner};
    return std::optional<GroupRecord>(record);
  };
  sources.list = [] { return std::vector<std::string>{"chat", "grupo"}; };
  auto book = std::make_shared<GroupPeopleBook>(std::move(sources));
  const p2p::Instant now{};
  book->load_all(now);

  SwarmTaskContext context;
  context.device_registry = std::make_shared<SharedDeviceRegistry>();
  const auto partner_device = partner_account.device_in(*context.device_registry);
  // Holds the chat's key, leaked or shared, under an identity of its own.
  const auto key_holder = p2p::PeerId::random();
  const auto own_device = p2p::PeerId::random(), stranger = p2p::PeerId::random();
  const auto proves = [&](const std::string& id, const p2p::PeerId& peer) {
    const auto proof = core::member_proof(proof_key.key, id, peer.to_bytes());
    ASSERT_TRUE(book->proves(id, peer, Bytes(proof.begin(), proof.end()), now));
  };
  for (const auto* id : {"chat", "grupo"}) {
    for (const auto& peer : {partner, partner_device, key_holder, own_device}) proves(id, peer);
  }
  context.group_people = book;
  context.is_sibling_device = [&](const p2p::PeerId& peer) { return peer == own_device; };
  const auto counts = live_member_test(context, [now] { return now; });
  struct Case {
    const char* topic;
    LiveAudience audience;
    p2p::PeerId peer;
    const char* who;
    bool counts;
  };
  const Case cases[] = {
      {"chat", LiveAudience::PrivateChat, partner, "the person the chat was made with", true},
      {"chat", LiveAudience::PrivateChat, partner_device, "a device of that person's", true},
      {"chat", LiveAudience::PrivateChat, key_holder, "another identity holding the key", false},
      {"chat", LiveAudience::PrivateChat, own_device, "an own device", false},
      {"chat", LiveAudience::PrivateChat, stranger, "a stranger", false},
      {"grupo", LiveAudience::Group, partner, "a member", true},
      {"grupo", LiveAudience::Group, key_holder, "another member", true},
      {"grupo", LiveAudience::Group, own_device, "an own device", true},
      {"grupo", LiveAudience::Group, stranger, "a stranger", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counts(core::group_topic(c.topic), c.audience, c.peer), c.counts) << c.topic << ": " << c.who;
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
