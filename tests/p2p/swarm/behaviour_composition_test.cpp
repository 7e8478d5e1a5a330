// Behaviours composed in member order: pairs and switched members.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/swarm/behaviour_select.hpp"
#include "p2p/swarm/behaviour_toggle.hpp"
#include "swarm_notifications.hpp"
#include "test_behaviour.hpp"

namespace corvetail::p2p {
namespace {

using testing::TestBehaviour;
using Toggled = ToggleBehaviour<TestBehaviour>;
using BehaviourPair = SelectBehaviour<TestBehaviour, Toggled>;
using BehaviourChain = SelectBehaviour<BehaviourPair, TestBehaviour>;  // ((first ⊕ switched) ⊕ last)

static_assert(NetworkBehaviour<Toggled>);
static_assert(NetworkBehaviour<BehaviourChain>);

class CompositionTest : public ::testing::Test {
 protected:
  BehaviourChain chain(bool switched_on, std::optional<ConnectionLimitsConfig> first_limits = std::nullopt) {
    TestBehaviour first("first", first_limits), switched("switched"), last("last");
    for (auto* member : {&first, &switched, &last}) {
      member->log = log_;
      member->notify_with_name = true;
    }
    last.proposed_addresses = {address(2)};
    switched.proposed_addresses = {address(1)};
    return BehaviourChain(BehaviourPair(std::move(first), switched_on ? Toggled::on(std::move(switched)) : Toggled::off()),
                 std::move(last));
  }
  static Multiaddr address(int port) { return *Multiaddr::parse("/ip4/198.51.100.1/tcp/" + std::to_string(port)); }
  std::vector<std::string> take_log() {
    auto lines = *log_;
    log_->clear();
    return lines;
  }

  testing::Log log_ = std::make_shared<std::vector<std::string>>();
  PeerId peer_ = PeerId::random();
  CountingWaker waker_;
};

TEST_F(CompositionTest, NotificationsReachPresentMembersInOrder) {
  for (bool on : {true, false}) {
    auto composed = chain(on);
    testing::notifier(composed).confirmed(address(1));
    if (on) {
      EXPECT_EQ(take_log(), (std::vector<std::string>{"notify:first ExternalAddrConfirmed",
                                                      "notify:switched ExternalAddrConfirmed",
                                                      "notify:last ExternalAddrConfirmed"}));
    } else {
      EXPECT_EQ(take_log(), (std::vector<std::string>{"notify:first ExternalAddrConfirmed",
                                                      "notify:last ExternalAddrConfirmed"}));
    }
  }
}

TEST_F(CompositionTest, ProposedAddressesJoinInMemberOrder) {
  auto composed = chain(true);
  auto proposed = composed.handle_pending_outbound_connection(ConnectionId::next(), peer_, {}, Endpoint::Dialer);
  ASSERT_TRUE(proposed);
  EXPECT_EQ(*proposed, (std::vector<Multiaddr>{address(1), address(2)}));

  auto without = chain(false).handle_pending_outbound_connection(ConnectionId::next(), peer_, {}, Endpoint::Dialer);
  EXPECT_EQ(*without, std::vector<Multiaddr>{address(2)});
}

TEST_F(CompositionTest, FirstRefusalEndsAdmissionBeforeLaterMembersAreAsked) {
  auto composed = chain(true, ConnectionLimitsConfig{0, 0, 0, 0, {}, {}});
  const Multiaddr a = address(1);
  auto inbound = composed.handle_pending_inbound_connection(ConnectionId::next(), a, a);
  ASSERT_FALSE(inbound);
  EXPECT_EQ(inbound.error().inner.message,
            "connection limit exceeded: at most 0 pending incoming connections are allowed");
  auto outbound = composed.handle_pending_outbound_connection(ConnectionId::next(), peer_, {}, Endpoint::Dialer);
  ASSERT_FALSE(outbound);
  auto established = composed.handle_established_inbound_connection(ConnectionId::next(), peer_, a, a);
  ASSERT_FALSE(established);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"ask:first pending inbound", "ask:first pending outbound",
                                                  "ask:first established inbound"}));
}

TEST_F(CompositionTest, HandlerOfASwitchedOffMemberOffersNothing) {
  auto composed = chain(false);
  const Multiaddr a = address(1);
  auto handler = composed.handle_established_outbound_connection(ConnectionId::next(), peer_, a, Endpoint::Dialer,
                                                                 PortUse::Reuse);
  ASSERT_TRUE(handler);
  EXPECT_FALSE(handler->first().second().is_on());
  EXPECT_EQ(take_log(), (std::vector<std::string>{"ask:first established outbound", "ask:last established outbound"}));

  auto on = chain(true).handle_established_outbound_connection(ConnectionId::next(), peer_, a, Endpoint::Dialer,
                                                               PortUse::Reuse);
  EXPECT_TRUE(on->first().second().is_on());
}

TEST_F(CompositionTest, HandlerEventsReachTheMemberTheirTagsName) {
  auto composed = chain(true);
  using Ev = BehaviourChain::Handler::ToBehaviour;
  using Inner = BehaviourPair::Handler::ToBehaviour;
  composed.on_connection_handler_event(peer_, ConnectionId::next(), Ev::left(Inner::right("to switched")));
  composed.on_connection_handler_event(peer_, ConnectionId::next(), Ev::right("to last"));
  EXPECT_EQ(composed.first().second().inner()->handler_events, std::vector<std::string>{"switched to switched"});
  EXPECT_EQ(composed.second().handler_events, std::vector<std::string>{"last to last"});
  EXPECT_TRUE(composed.first().first().handler_events.empty());
}

TEST_F(CompositionTest, PollTakesTheFirstReadyMemberAndTagsItsCommand) {
  auto composed = chain(true);
  auto cx = waker_.context();
  EXPECT_TRUE(composed.poll(cx).is_pending());
  composed.second().push(TestBehaviour::Command::GenerateEvent{"from last"});
  composed.first().second().inner()->push(TestBehaviour::Command::NotifyHandler{peer_, NotifyTarget::any(), "cmd"});

  auto first = composed.poll(cx);
  ASSERT_TRUE(first.is_ready());
  auto* notify = std::get_if<ToSwarmOf<BehaviourChain>::NotifyHandler>(&first->value);
  ASSERT_TRUE(notify);
  ASSERT_TRUE(notify->event.is_left() && notify->event.left().is_right());
  EXPECT_EQ(notify->event.left().right(), "cmd");

  auto second = composed.poll(cx);
  ASSERT_TRUE(second.is_ready());
  auto* generated = std::get_if<ToSwarmOf<BehaviourChain>::GenerateEvent>(&second->value);
  ASSERT_TRUE(generated);
  ASSERT_TRUE(generated->event.is_right());
  EXPECT_EQ(generated->event.right(), "from last");
  EXPECT_TRUE(composed.poll(cx).is_pending());
}

TEST_F(CompositionTest, SwitchedOffMemberIsNeverReadyAndDropsHandlerEvents) {
  auto off = Toggled::off();
  auto cx = waker_.context();
  EXPECT_TRUE(off.poll(cx).is_pending());
  off.on_connection_handler_event(peer_, ConnectionId::next(), "dropped");
  const Multiaddr a = address(1);
  EXPECT_TRUE(off.handle_pending_inbound_connection(ConnectionId::next(), a, a));
  EXPECT_EQ(*off.handle_pending_outbound_connection(ConnectionId::next(), peer_, {}, Endpoint::Dialer),
            std::vector<Multiaddr>{});
}

}  // namespace
}  // namespace corvetail::p2p
