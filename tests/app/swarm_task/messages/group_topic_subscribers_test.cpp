// The peers heard on group topics: a pair is news once and an arrival at most once a minute,
// each group lists its own, and the oldest pairs are forgotten past the bound, each peer's
// within its own share, so that peers naming made-up topics push out their own pairs and not
// those of real members.
#include "app/swarm_task/messages/group_topic_subscribers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace corvetail::app::swarm_task {
namespace {

TEST(GroupTopicSubscribers, APairIsNewsOnceAndEachGroupListsItsOwn) {
  GroupTopicSubscribers subscribers;
  const auto ana = p2p::PeerId::random(), beto = p2p::PeerId::random();
  EXPECT_TRUE(subscribers.note("g", ana, 0).first);
  for (int i = 0; i < 10000; ++i) EXPECT_FALSE(subscribers.note("g", ana, 0).first);
  EXPECT_TRUE(subscribers.note("g", beto, 0).first);
  EXPECT_TRUE(subscribers.note("h", ana, 0).first) << "the same peer on another group's topic";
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
  EXPECT_TRUE(subscribers.note("g", peers[0], 0).first);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(subscribers.note("h" + std::to_string(i), peers[i], 0).first);
  EXPECT_TRUE(subscribers.heard_on("g").empty()) << "the first pair gave way to the fourth";
  EXPECT_EQ(subscribers.heard_on("h3"), std::vector<p2p::PeerId>{peers[3]});
  EXPECT_TRUE(subscribers.note("g", peers[0], 0).first) << "a forgotten pair is news again";
  EXPECT_FALSE(subscribers.note("h3", peers[3], 0).first);
}

// Peers that each name up to 1,024 topics (all a SUBSCRIBE may carry) of their own making,
// against real members on two groups each: the members' pairs stay however many such peers
// come, and each of those peers keeps only its own newest pairs.
TEST(GroupTopicSubscribers, PeersNamingMadeUpTopicsPushOutTheirOwnPairsOnly) {
  struct Case {
    std::size_t flooders;
    std::size_t topics_each;
  };
  const Case cases[] = {{1, 1024}, {4, 1024}, {16, 1024}, {64, 300}};
  for (const auto& c : cases) {
    GroupTopicSubscribers subscribers;
    std::vector<p2p::PeerId> members;
    for (int i = 0; i < 8; ++i) {
      members.push_back(p2p::PeerId::random());
      subscribers.note("casa", members.back(), 0);
      subscribers.note("trabajo", members.back(), 0);
    }
    std::vector<p2p::PeerId> flooders;
    for (std::size_t f = 0; f < c.flooders; ++f) {
      flooders.push_back(p2p::PeerId::random());
      for (std::size_t t = 0; t < c.topics_each; ++t) {
        subscribers.note("falso-" + std::to_string(f) + "-" + std::to_string(t), flooders.back(), 0);
      }
    }
    const auto label = std::to_string(c.flooders) + " peers naming " + std::to_string(c.topics_each);
    EXPECT_EQ(subscribers.heard_on("casa").size(), members.size()) << label;
    EXPECT_EQ(subscribers.heard_on("trabajo").size(), members.size()) << label;
    const auto last = "falso-0-" + std::to_string(c.topics_each - 1);
    EXPECT_EQ(subscribers.heard_on(last), std::vector<p2p::PeerId>{flooders[0]}) << label << ": its newest stays";
    EXPECT_TRUE(subscribers.heard_on("falso-0-0").empty()) << label << ": its oldest went";
  }
}

// The floods that cut a member to a dozen pairs or fewer: fresh peer ids, as many as anybody can
// make, naming groups this node does not hold, or groups it holds; a member of 32 groups this
// node holds keeps every pair, and each flood keeps to the bound.
TEST(GroupTopicSubscribers, FreshPeersFloodingTopicsNeverCutAMembersPairs) {
  struct Case {
    const char* name;
    std::size_t flooders;
    std::size_t topics_each;
    PairStanding flood;
    PairStanding member;  // as the member's SUBSCRIBE comes last
  };
  const Case cases[] = {
      {"300 ids x 256 made-up groups", 300, 256, PairStanding::Elsewhere, PairStanding::Held},
      {"600 ids x 256 made-up groups", 600, 256, PairStanding::Elsewhere, PairStanding::Held},
      {"4,000 ids x 4 made-up groups", 4000, 4, PairStanding::Elsewhere, PairStanding::Held},
      {"4,000 ids x 4 held groups, a proven member", 4000, 4, PairStanding::Held, PairStanding::Member},
  };
  constexpr std::size_t kMemberGroups = 32;
  for (const auto& c : cases) {
    GroupTopicSubscribers subscribers;
    const auto member = p2p::PeerId::random();
    // Heard before it was known for what it is; its repeat moves the pair.
    for (std::size_t g = 0; g < kMemberGroups; ++g) subscribers.note("grupo-" + std::to_string(g), member, 0);
    for (std::size_t g = 0; g < kMemberGroups; ++g) {
      subscribers.note("grupo-" + std::to_string(g), member, 0, c.member);
    }
    std::set<std::string> named;
    for (std::size_t f = 0; f < c.flooders; ++f) {
      const auto flooder = p2p::PeerId::random();
      for (std::size_t t = 0; t < c.topics_each; ++t) {
        const auto group = c.flood == PairStanding::Held ? "grupo-" + std::to_string(t % kMemberGroups)
                                                         : "falso-" + std::to_string(f) + "-" + std::to_string(t);
        subscribers.note(group, flooder, 0, c.flood);
        named.insert(group);
      }
    }
    std::size_t held = 0;
    for (const auto& group : named) held += subscribers.heard_on(group).size();
    EXPECT_LE(held, 4096u) << c.name;
    std::size_t kept = 0;
    for (std::size_t g = 0; g < kMemberGroups; ++g) {
      const auto heard = subscribers.heard_on("grupo-" + std::to_string(g));
      kept += std::count(heard.begin(), heard.end(), member);
    }
    EXPECT_EQ(kept, kMemberGroups) << c.name;
  }
}

// The seconds since the pair's last arrival decide whether a SUBSCRIBE arrives again.
TEST(GroupTopicSubscribers, APairArrivesAgainOnlyAMinuteAfterItsLastArrival) {
  struct Case {
    std::int64_t at;
    bool arrival;
    const char* why;
  };
  const Case cases[] = {
      {1000, true, "first heard"},
      {1000, false, "a repeat in the same second"},
      {1059, false, "59 s after"},
      {1060, true, "a minute after"},
      {1100, false, "40 s after that arrival, not after the first"},
      {1200, true, "the repeats in between did not push it on"},
      {500, true, "a clock set back"},
      {530, false, "and a repeat from there"},
  };
  GroupTopicSubscribers subscribers;
  const auto ana = p2p::PeerId::random();
  for (const auto& c : cases) {
    const auto heard = subscribers.note("g", ana, c.at);
    EXPECT_EQ(heard.arrival, c.arrival) << c.why;
    EXPECT_EQ(heard.first, c.at == 1000 && c.arrival) << c.why;
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
