// When a peer counts as back on the open group, one event after another on a hand-driven clock:
// only a member or an own device ever is, however often anyone else comes and goes.
#include "app/swarm_task/members/member_returns.hpp"

#include <gtest/gtest.h>

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;

// Rows fill these fields by position, so their order is part of the table: {K::Subscribed, "h",
// 1s, true, "h"} is topic h, one second on, an ask expected, with h open. A new field belongs at
// the end, with a default that leaves the existing rows unchanged.
struct Step {
  enum class Kind { Connected, Subscribed, Unsubscribed, Gone, ToProve, Proven } kind;
  std::string group = "g";  // the topic's group (Subscribed, Unsubscribed)
  // Added to the clock before the event is handed on, so even the first step happens at 1 s, not
  // at zero.
  p2p::Duration after = 1s;  // since the step before
  // Must stay false for Unsubscribed and Gone: those calls return nothing, so a step of theirs
  // expecting an ask would fail.
  bool asks = false;
  // Passed with the event itself; opening another group is no step of its own, a row just changes
  // this value from one step to the next.
  std::string open = "g";
  bool member = true;  // a member of the group or an own device (Connected, Subscribed)
};

// A peer of no standing on the open group's topic, leaving it and joining it again a second
// later, for two minutes.
std::vector<Step> flapping_stranger() {
  std::vector<Step> steps{{Step::Kind::ToProve, "g", std::chrono::seconds(1), true}};
  // 59 rounds of two one-second steps put the last join 118 s after the ask, well inside the ten
  // minutes that must pass before another.
  for (int i = 0; i < 59; ++i) {
    steps.push_back({Step::Kind::Unsubscribed});
    steps.push_back({Step::Kind::ToProve, "g", std::chrono::seconds(1), false});
  }
  return steps;
}

TEST(MemberReturns, APeerIsAskedOncePerReturnToTheOpenGroup) {
  using K = Step::Kind;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The gaps between steps decide many rows. Asked at 1 s and gone at 2 s, a member joining again
  // at 3 s is still on the same return, while at 12 s it is asked anew.
  const Case cases[] = {
      {"heard on the topic for the first time", {{K::Subscribed, "g", 1s, true}}},
      {"a subscription it only repeats", {{K::Subscribed, "g", 1s, true}, {K::Subscribed, "g", 90s, false}}},
      {"another group's topic", {{K::Subscribed, "h", 1s, false}}},
      {"back on the topic after leaving it",
       {{K::Subscribed, "g", 1s, true}, {K::Unsubscribed}, {K::Subscribed, "g", 10s, true}}},
      {"back on the topic after losing its connections",
       {{K::Subscribed, "g", 1s, true}, {K::Gone}, {K::Subscribed, "g", 10s, true}}},
      {"a new connection while the old one lingers", {{K::Subscribed, "g", 1s, true}, {K::Connected, "g", 10s, true}}},
      {"a connection and its subscription are one return",
       {{K::Gone}, {K::Connected, "g", 10s, true}, {K::Subscribed, "g", 1s, false}}},
      {"leaving and coming back at once is the same return",
       {{K::Subscribed, "g", 1s, true}, {K::Unsubscribed}, {K::Subscribed, "g", 1s, false}}},
      {"another group opened: its topic is followed afresh",
       {{K::Subscribed, "g", 1s, true}, {K::Subscribed, "h", 1s, true, "h"}, {K::Subscribed, "g", 1s, false, "h"}}},
      {"a peer of no standing leaving and joining the topic every 5 s",
       {{K::Subscribed, "g", 1s, false, "g", false},
        {K::Unsubscribed},
        {K::Subscribed, "g", 5s, false, "g", false},
        {K::Unsubscribed},
        {K::Subscribed, "g", 5s, false, "g", false}}},
      {"a peer of no standing connecting afresh",
       {{K::Connected, "g", 1s, false, "g", false}, {K::Gone}, {K::Connected, "g", 10s, false, "g", false}}},
      {"a peer that became a member since it joined the topic",
       {{K::Subscribed, "g", 1s, false, "g", false}, {K::Subscribed, "g", 10s, true}}},
      {"a peer of no standing flapping on the topic is asked for its proof once", flapping_stranger()},
      {"and again ten minutes on", {{K::ToProve, "g", 1s, true}, {K::ToProve, "g", 10min, true}}},
      {"a peer of no standing on another group's topic", {{K::ToProve, "h", 1s, false}}},
      {"a peer whose proof just checked is asked once a return",
       {{K::Proven, "g", 1s, true}, {K::Proven, "g", 1s, false}, {K::Proven, "g", 5s, true}}},
      {"a proof of another group than the open one", {{K::Proven, "h", 1s, false}}},
      {"a proof that follows the return it came with", {{K::Subscribed, "g", 1s, true}, {K::Proven, "g", 1s, false}}},
  };
  // One id serves every row, since what was asked of it is kept in the MemberReturns made afresh
  // for each.
  const auto peer = p2p::PeerId::random();
  for (const Case& c : cases) {
    MemberReturns returns;
    p2p::Instant now{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      now += step.after;
      bool asked = false;
      // Connected carries no topic, so a row's group is ignored there, and the two proof calls
      // take no standing, so member is ignored in theirs.
      switch (step.kind) {
        case K::Connected: asked = returns.connected(step.open, peer, step.member, now); break;
        case K::Subscribed: asked = returns.subscribed(step.group, step.open, peer, step.member, now); break;
        case K::Unsubscribed: returns.unsubscribed(step.group, peer); break;
        case K::Gone: returns.gone(peer); break;
        case K::ToProve: asked = returns.to_prove(step.group, step.open, peer, now); break;
        case K::Proven: asked = returns.proven(step.group, step.open, peer, now); break;
      }
      // A mismatch doesn't stop the row: later steps still run on the same state, so the first
      // failure reported is the one to read. Steps are counted from 1.
      EXPECT_EQ(asked, step.asks) << c.name << ", step " << i + 1;
    }
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
