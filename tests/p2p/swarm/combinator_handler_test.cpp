/*
 * Runs the handler combinators by hand, with no connection behind them, and checks how they route.
 * The select chain nests to the left, so a left-left tag means h1, left-right means h2 and a plain
 * right means h3, for events going in and coming out alike. Recorders append what reaches them to
 * a shared log, which the tests compare line by line, while what handlers emit is read from
 * `poll`. The toggle and either tests cover handlers that are switched off or replaced by one that
 * does nothing. Calls with tags that don't fit are expected to abort the process.
 */
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/swarm/combinator_either_handler.hpp"
#include "p2p/swarm/combinator_null_handler.hpp"
#include "p2p/swarm/combinator_select_handler.hpp"
#include "p2p/swarm/combinator_toggle_handler.hpp"
#include "recording_handler.hpp"

namespace corvetail::p2p {
namespace {

using testing::Log;
using testing::RecordingHandler;
using Pair = SelectHandler<RecordingHandler, RecordingHandler>;
using Chain = SelectHandler<Pair, RecordingHandler>;  // ((h1 ⊕ h2) ⊕ h3)
using ChainEvent = HandlerEventOf<Chain>;
using ChainConnectionEvent = ConnectionEventOf<Chain>;

// Checked at compile time, so a combinator that no longer meets the handler concept fails here by
// name and not deep inside a template that nests it.
static_assert(ConnectionHandler<Chain>);
static_assert(ConnectionHandler<ToggleHandler<RecordingHandler>>);
static_assert(ConnectionHandler<EitherHandler<RecordingHandler, NullHandler>>);
static_assert(ConnectionHandler<NullHandler>);

// The parse result is dereferenced unchecked, so the literal has to stay a valid multiaddr.
Multiaddr address() { return *Multiaddr::parse("/ip4/198.51.100.1/tcp/4001"); }

// The three recorders of a chain write to the same log, so the order of its lines is the order of
// calls across members, not just within one.
class ChainTest : public ::testing::Test {
 protected:
  // A recorder's name comes back twice: as its protocol, with "h1" offering "/h1", and as the
  // first word of its log lines.
  Chain make_chain(Duration t1 = kDefaultStreamTimeout, Duration t2 = kDefaultStreamTimeout,
                   Duration t3 = kDefaultStreamTimeout) {
    return Chain(Pair(RecordingHandler("h1", log_, t1), RecordingHandler("h2", log_, t2)),
                 RecordingHandler("h3", log_, t3));
  }
  // These references point into the chain itself, so they must not be used once it is moved or
  // destroyed.
  static RecordingHandler& h1(Chain& c) { return c.first().first(); }
  static RecordingHandler& h2(Chain& c) { return c.first().second(); }
  static RecordingHandler& h3(Chain& c) { return c.second(); }

  // Clears the shared vector in place. The recorders hold the same vector, so giving `log_` a new
  // one would leave them writing where the test no longer looks.
  std::vector<std::string> take_log() {
    auto lines = *log_;
    log_->clear();
    return lines;
  }

  Log log_ = std::make_shared<std::vector<std::string>>();
  CountingWaker waker_;
};

TEST_F(ChainTest, OffersNamesInMemberOrderUnderTheLongestTimeout) {
  // The inner pair settles on 30 s out of 5 and 30, and the outer one compares that with h3's
  // default. The expected 30 s therefore holds only while the default is no longer than that.
  auto chain = make_chain(std::chrono::seconds(5), std::chrono::seconds(30));
  auto offer = chain.listen_protocol();
  EXPECT_EQ(upgrade_protocol_names(offer.upgrade), (std::vector<std::string>{"/h1", "/h2", "/h3"}));
  EXPECT_EQ(listen_protocol_names(chain), (std::vector<std::string>{"/h1", "/h2", "/h3"}));
  EXPECT_EQ(offer.timeout, std::chrono::seconds(30));

  // Here the default has to win over 5 s, which pins it from the other side.
  Pair shorter(RecordingHandler("a", log_, std::chrono::seconds(5)), RecordingHandler("b", log_));
  EXPECT_EQ(shorter.listen_protocol().timeout, kDefaultStreamTimeout);
}

TEST_F(ChainTest, PollServesMembersInOrderOneEventPerCall) {
  auto chain = make_chain();
  auto cx = waker_.context();
  // Queued in reverse, h3 before h1, so the result shows that position in the chain decides and
  // not the order of arrival.
  h3(chain).notify("third");
  h1(chain).notify("first");

  auto first = chain.poll(cx);
  ASSERT_TRUE(first.is_ready());
  auto& notify = std::get<ChainEvent::Notify>(first->value);
  // Each level adds its own tag on the way out: the inner pair wraps h1's event in a left and the
  // outer pair wraps that in another left.
  ASSERT_TRUE(notify.event.is_left() && notify.event.left().is_left());
  EXPECT_EQ(notify.event.left().left(), "first");

  auto second = chain.poll(cx);
  ASSERT_TRUE(second.is_ready());
  auto& later = std::get<ChainEvent::Notify>(second->value);
  // One tag is enough for h3, which sits directly in the outer pair.
  ASSERT_TRUE(later.event.is_right());
  EXPECT_EQ(later.event.right(), "third");
  EXPECT_TRUE(chain.poll(cx).is_pending());
}

TEST_F(ChainTest, RemoteProtocolsReportPassesUntagged) {
  auto chain = make_chain();
  auto cx = waker_.context();
  ProtocolsChange change{ProtocolsChange::Kind::Added, {*StreamProtocol::try_from_owned("/x")}};
  // The report comes from h2, yet it is read below without unwrapping a side, because this event
  // says something about the remote and has no member to be routed back to.
  h2(chain).queue(RecordingHandler::HandlerEventT::RemoteProtocolsReport{change});
  auto polled = chain.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  auto& report = std::get<ChainEvent::RemoteProtocolsReport>(polled->value);
  EXPECT_EQ(report.change.protocols, change.protocols);
}

TEST_F(ChainTest, OutboundRequestCarriesItsPathBackToItsMember) {
  auto chain = make_chain(kDefaultStreamTimeout, kDefaultStreamTimeout, kDefaultStreamTimeout);
  auto cx = waker_.context();
  h2(chain).request_outbound(7);
  auto polled = chain.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  auto& request = std::get<ChainEvent::OutboundStreamRequest>(polled->value);
  EXPECT_EQ(upgrade_protocol_names(request.offer.upgrade), std::vector<std::string>{"/h2"});
  // The info 7 that h2 attached is now left(right(7)). That path is the chain's only record of who
  // asked, so whoever opens the stream must hand it back unchanged.
  ASSERT_TRUE(request.offer.info.is_left() && request.offer.info.left().is_right());

  using Output = Chain::OutboundProtocol::Output;
  using Inner = Pair::OutboundProtocol::Output;
  // The output carries the same left-right path as the info, as both have to name h2. The null
  // stands in for a stream, since the recorder logs just the info.
  chain.on_connection_event(ChainConnectionEvent::OutboundNegotiated{
      Output::left(Inner::right(nullptr)), std::move(request.offer.info)});
  EXPECT_EQ(take_log(), std::vector<std::string>{"h2 outbound 7"});
}

TEST_F(ChainTest, CommandsAndStreamsReachTheMemberTheirTagsName) {
  auto chain = make_chain();
  using Command = Chain::FromBehaviour;
  chain.on_behaviour_event(Command::right("to-h3"));
  chain.on_behaviour_event(Command::left(Pair::FromBehaviour::left("to-h1")));

  using Output = Chain::InboundProtocol::Output;
  using Inner = Pair::InboundProtocol::Output;
  // Inbound info is not a choice of sides but a nest with one value per member, because the offer
  // covers them all before the remote picks a protocol. The output's left-right tag then selects 2
  // out of {{1, 2}, 3}.
  chain.on_connection_event(
      ChainConnectionEvent::InboundNegotiated{Output::left(Inner::right(nullptr)), {{1, 2}, 3}});
  // For a failed inbound upgrade the error's tag makes the selection, so right picks 3 and h3.
  chain.on_connection_event(ChainConnectionEvent::InboundUpgradeError{{{1, 2}, 3}, Chain::InboundProtocol::Error::right({})});
  EXPECT_EQ(take_log(), (std::vector<std::string>{"h3 command to-h3", "h1 command to-h1", "h2 inbound 2", "h3 inbound-error 3"}));
}

TEST_F(ChainTest, ConnectionWideEventsReachEveryMemberInOrder) {
  auto chain = make_chain();
  chain.on_connection_event(ChainConnectionEvent::AddressChange{address()});
  chain.on_connection_event(ChainConnectionEvent::LocalProtocolsChange{{ProtocolsChange::Kind::Added, {}}});
  const std::string a = " address " + address().to_string();
  // One event is passed to all three members before the next is handled, so the log is grouped by
  // event and not by member.
  EXPECT_EQ(take_log(), (std::vector<std::string>{"h1" + a, "h2" + a, "h3" + a, "h1 local-change", "h2 local-change",
                                                  "h3 local-change"}));
}

TEST_F(ChainTest, OutboundUpgradeFailureReachesItsMemberUntagged) {
  auto chain = make_chain();
  using Info = Chain::OutboundOpenInfo;
  using Failure = StreamUpgradeFailure<Chain::OutboundProtocol::Error>;
  // A timeout has no side of its own, so the info alone leads to the member. The last number in
  // the log tells the failures apart, 0 for the timeout and 2 for the failed negotiation, which
  // shows that the kind survives the unwrapping.
  chain.on_connection_event(ChainConnectionEvent::OutboundUpgradeError{
      Info::left(Pair::OutboundOpenInfo::left(4)), Failure::timeout()});
  chain.on_connection_event(ChainConnectionEvent::OutboundUpgradeError{Info::right(5), Failure::negotiation_failed()});
  EXPECT_EQ(take_log(), (std::vector<std::string>{"h1 outbound-error 4 0", "h3 outbound-error 5 2"}));
}

TEST_F(ChainTest, KeepsAliveWhenAnyMemberWants) {
  auto chain = make_chain();
  EXPECT_FALSE(chain.connection_keep_alive());
  // The last member is the one to ask, so its wish has to pass through the outer pair while h1 and
  // h2 still say no.
  h3(chain).set_keep_alive(true);
  EXPECT_TRUE(chain.connection_keep_alive());
}

TEST_F(ChainTest, DisagreeingTagsAreAFault) {
  auto chain = make_chain();
  using Output = Chain::OutboundProtocol::Output;
  using Info = Chain::OutboundOpenInfo;
  // The output names h3 and the info names h1, so no member could take both. The death check runs
  // the call in a child process, which leaves this process and its chain untouched.
  EXPECT_DEATH(chain.on_connection_event(ChainConnectionEvent::OutboundNegotiated{Output::right(nullptr), Info::left(
                                                                                      Pair::OutboundOpenInfo::left(1))}),
               "wrong API usage: the protocol doesn't match the upgrade info");
}

using Toggle = ToggleHandler<RecordingHandler>;

TEST(ToggleHandlerTest, SwitchedOffOffersNothingAndIgnoresConnectionWideEvents) {
  auto log = std::make_shared<std::vector<std::string>>();
  CountingWaker waker;
  auto cx = waker.context();
  auto off = Toggle::off();
  auto offer = off.listen_protocol();
  EXPECT_TRUE(upgrade_protocol_names(offer.upgrade).empty());
  EXPECT_TRUE(listen_protocol_names(off).empty());
  // An offer without names still carries a timeout, and with no inner handler to ask, it is the
  // default.
  EXPECT_EQ(offer.timeout, kDefaultStreamTimeout);
  EXPECT_FALSE(off.connection_keep_alive());
  EXPECT_TRUE(off.poll(cx).is_pending());
  // There is no recorder to look at here; the check is that both calls return, unlike the command
  // below, which must abort.
  off.on_connection_event(ConnectionEventOf<Toggle>::AddressChange{address()});
  off.on_connection_event(ConnectionEventOf<Toggle>::RemoteProtocolsChange{{ProtocolsChange::Kind::Added, {}}});
  EXPECT_DEATH(off.on_behaviour_event("x"), "Can't receive events if disabled; QED");
}

TEST(ToggleHandlerTest, SwitchedOnPassesEverythingThrough) {
  auto log = std::make_shared<std::vector<std::string>>();
  CountingWaker waker;
  auto cx = waker.context();
  auto on = Toggle::on(RecordingHandler("m", log, std::chrono::seconds(20)));
  auto offer = on.listen_protocol();
  EXPECT_EQ(upgrade_protocol_names(offer.upgrade), std::vector<std::string>{"/m"});
  EXPECT_EQ(listen_protocol_names(on), std::vector<std::string>{"/m"});
  EXPECT_EQ(offer.timeout, std::chrono::seconds(20));

  // Events of the inner handler come out of the toggle as they are, without a side tag.
  on.inner()->notify("e");
  auto polled = on.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  EXPECT_EQ(std::get<HandlerEventOf<Toggle>::Notify>(polled->value).event, "e");

  on.on_behaviour_event("c");
  // Streams and their info do carry a tag, with the wrapped handler on the left, whereas the
  // command above is passed in bare.
  on.on_connection_event(ConnectionEventOf<Toggle>::InboundNegotiated{Toggle::InboundProtocol::Output::left(nullptr),
                                                                      Toggle::InboundOpenInfo::left(9)});
  // The notification "e" is missing from the log because recorders write down what they receive,
  // not what they emit.
  EXPECT_EQ(*log, (std::vector<std::string>{"m command c", "m inbound 9"}));
}

TEST(EitherHandlerTest, HeldNullHandlerOffersNothingAndNeverKeepsAlive) {
  auto log = std::make_shared<std::vector<std::string>>();
  using Alternatives = EitherHandler<RecordingHandler, NullHandler>;
  // The side is chosen at construction, and the tags of later events have to match it.
  auto inert = Alternatives::right(NullHandler{});
  EXPECT_TRUE(upgrade_protocol_names(inert.listen_protocol().upgrade).empty());
  EXPECT_TRUE(listen_protocol_names(inert).empty());
  EXPECT_FALSE(inert.connection_keep_alive());
  inert.on_connection_event(ConnectionEventOf<Alternatives>::AddressChange{address()});

  auto active = Alternatives::left(RecordingHandler("relayed", log));
  EXPECT_EQ(upgrade_protocol_names(active.listen_protocol().upgrade), std::vector<std::string>{"/relayed"});
  EXPECT_EQ(listen_protocol_names(active), std::vector<std::string>{"/relayed"});
  active.on_behaviour_event(Alternatives::FromBehaviour::left("go"));
  EXPECT_EQ(*log, std::vector<std::string>{"relayed command go"});
  // `inert` holds the right side, so a command tagged left has nobody to go to and counts as a
  // broken invariant instead of being dropped.
  EXPECT_DEATH(inert.on_behaviour_event(Alternatives::FromBehaviour::left("go")),
               "internal error: entered unreachable code");
}

}  // namespace
}  // namespace corvetail::p2p
