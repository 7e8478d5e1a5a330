// The peers heard on group topics: a pair is news once, each group lists its own, and the
// oldest pairs are forgotten past the bound, whatever the peers name.
#include "app/swarm_task/messages/group_topic_subscribers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvetail::app::swarm_task {
namespace {

TEST(GroupTopicSubscribers, APairIsNewsOnceAndEachGroupListsItsOwn) {
  GroupTopicSubscribers subscribers;
  const auto ana = p2p::PeerId::random(), beto = p2p::PeerId::random();
  EXPECT_TRUE(subscribers.note("g", ana));
  for (int i = 0; i < 10000; ++i) EXPECT_FALSE(subscribers.note("g", ana));
  EXPECT_TRUE(subscribers.note("g", beto));
  EXPECT_TRUE(subscribers.note("h", ana)) << "the same peer on another group's topic";
  auto heard = subscribers.heard_on("g");
  std::sort(heard.begin(), heard.end());
  auto both = std::vector<p2p::PeerId>{ana, beto};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(heard, both);
  EXPECT_EQ(subscribers.heard_on("h"), std::vector<p2p::PeerId>{ana});
  EXPECT_TRUE(subscribers.heard_on("nadie").empty());
}

TEST(GroupTopicSubscribers, TheOldestPairsAreForgottenPastTheBound) {
  GroupTopicSubscribers subscribers(3);
  std::vector<p2p::PeerId> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(p2p::PeerId::random());
  EXPECT_TRUE(subscribers.note("g", peers[0]));
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(subscribers.note("h" + std::to_string(i), peers[i]));
  EXPECT_TRUE(subscribers.heard_on("g").empty()) << "the first pair gave way to the fourth";
  EXPECT_EQ(subscribers.heard_on("h3"), std::vector<p2p::PeerId>{peers[3]});
  EXPECT_TRUE(subscribers.note("g", peers[0])) << "a forgotten pair is news again";
  EXPECT_FALSE(subscribers.note("h3", peers[3]));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
