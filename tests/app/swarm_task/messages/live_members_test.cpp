// Who counts on a topic for the live outbox, over a real group people book: on a group's topic
// the account's devices and the members; on a private chat's, only a peer that proved it holds
// the chat's key and is no device of this account.
#include "app/swarm_task/messages/live_members.hpp"

#include <gtest/gtest.h>

#include "core/identity/topics.hpp"

namespace corvetail::app::swarm_task {
namespace {

TEST(LiveMembers, OnAChatOnlyTheOtherPersonsProvenProgramCountsOnAGroupOwnDevicesDoToo) {
  core::GroupKeyBytes key{};
  key[0] = 7;
  const GroupProofKey proof_key{core::member_proof_key(key), 1};
  GroupPeopleSources sources;
  sources.read = [&](const std::string&) { return std::optional<GroupRecord>(GroupRecord{{}, proof_key}); };
  sources.list = [] { return std::vector<std::string>{"chat", "grupo"}; };
  auto book = std::make_shared<GroupPeopleBook>(std::move(sources));
  const p2p::Instant now{};
  book->load_all(now);

  const auto partner = p2p::PeerId::random(), own_device = p2p::PeerId::random(), stranger = p2p::PeerId::random();
  const auto proves = [&](const std::string& id, const p2p::PeerId& peer) {
    const auto proof = core::member_proof(proof_key.key, id, peer.to_bytes());
    ASSERT_TRUE(book->proves(id, peer, Bytes(proof.begin(), proof.end()), now));
  };
  for (const auto* id : {"chat", "grupo"}) {
    proves(id, partner);
    proves(id, own_device);
  }
  SwarmTaskContext context;
  context.group_people = book;
  context.is_sibling_device = [&](const p2p::PeerId& peer) { return peer == own_device; };
  const auto counts = live_member_test(context, [now] { return now; });
  struct Case {
    const char* topic;
    LiveAudience audience;
    p2p::PeerId peer;
    bool counts;
  };
  const Case cases[] = {
      {"chat", LiveAudience::PrivateChat, partner, true},
      {"chat", LiveAudience::PrivateChat, own_device, false},
      {"chat", LiveAudience::PrivateChat, stranger, false},
      {"grupo", LiveAudience::Group, partner, true},
      {"grupo", LiveAudience::Group, own_device, true},
      {"grupo", LiveAudience::Group, stranger, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counts(core::group_topic(c.topic), c.audience, c.peer), c.counts)
        << c.topic << " " << (c.peer == partner ? "partner" : c.peer == own_device ? "own device" : "stranger");
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
