// The transport abstraction: listener ids, refusals, boxing, the dummy transport and the
// boxed multiplexer.
#include "p2p/core/transport.hpp"

#include <gtest/gtest.h>

#include "p2p/core/boxed_transport.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/core/stream_muxer.hpp"
#include "tests/p2p/core/scripted_transport.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;

// Compares the two ids with each other, not with fixed numbers, so it holds whatever ids the
// process handed out earlier. Only the lower bound is absolute: 0 is never given out. The step of
// exactly one needs both calls to follow each other with no other taker in between.
TEST(ListenerId, RisesByOneAndIsNeverReused) {
  ListenerId first = ListenerId::next();
  ListenerId second = ListenerId::next();
  EXPECT_GE(first.value, 1u);
  EXPECT_EQ(second.value, first.value + 1);
  EXPECT_EQ(ListenerId{7}.debug(), "ListenerId(7)");
}

// The refusal hands back the very address it was given, for listening and dialing alike. A pending
// poll normally promises a later wake; here the waker's count stays at 0, so a task that waits on
// this transport alone sleeps for good.
TEST(DummyTransport, RefusesEverythingWithTheGivenAddressAndNeverWakes) {
  DummyTransport<std::string, TestError> dummy;
  Multiaddr address = addr("/ip4/10.0.0.1/tcp/4001");
  auto listened = dummy.listen_on(ListenerId{1}, address);
  ASSERT_FALSE(listened);
  ASSERT_TRUE(listened.error().is_not_supported());
  EXPECT_EQ(listened.error().address(), address);
  auto dialed = dummy.dial(address, {});
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().address(), address);
  EXPECT_FALSE(dummy.remove_listener(ListenerId{1}));
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_TRUE(dummy.poll(cx).is_pending());
  EXPECT_EQ(waker.count(), 0);
}

// A wrapped error leaves the outer text empty, so a caller that prints only to_string() shows
// nothing for it; the message has to be read through error().
TEST(TransportError, TextsAndDebugForms) {
  auto refused = TransportError<TestError>::not_supported(addr("/ip4/1.2.3.4/tcp/5"));
  EXPECT_EQ(refused.to_string(), "Multiaddr is not supported: /ip4/1.2.3.4/tcp/5");
  EXPECT_EQ(refused.debug(), "MultiaddrNotSupported(/ip4/1.2.3.4/tcp/5)");
  auto other = TransportError<TestError>::other(TestError{"boom"});
  EXPECT_EQ(other.to_string(), "");
  EXPECT_EQ(other.error().message, "boom");
}

// The four cases swap one relayed and one direct address. For a listener the first address is the
// local one: {relayed, direct} counts as relayed, {direct, relayed} does not, although the
// remote's address has the circuit part. The role override and port use play no part in the
// answer.
TEST(ConnectedPoint, RelayedLooksAtTheDialedOrLocalAddressOnly) {
  Multiaddr relayed = addr("/ip4/1.2.3.4/tcp/5/p2p-circuit");
  Multiaddr direct = addr("/ip4/1.2.3.4/tcp/5");
  EXPECT_TRUE(ConnectedPoint(ConnectedPoint::Dialer{relayed, Endpoint::Dialer, PortUse::Reuse}).is_relayed());
  EXPECT_FALSE(ConnectedPoint(ConnectedPoint::Dialer{direct, Endpoint::Dialer, PortUse::Reuse}).is_relayed());
  EXPECT_TRUE(ConnectedPoint(ConnectedPoint::Listener{relayed, direct}).is_relayed());
  EXPECT_FALSE(ConnectedPoint(ConnectedPoint::Listener{direct, relayed}).is_relayed());
  EXPECT_EQ(ConnectedPoint(ConnectedPoint::Dialer{direct, Endpoint::Listener, PortUse::New}).debug(),
            "Dialer { address: /ip4/1.2.3.4/tcp/5, role_override: Listener, port_use: New }");
}

// Member order matters here, because members are initialised from top to bottom: make() reads
// journal and sets inner, so both must stand above boxed. If inner stood below it, its nullptr
// initialiser would wipe the pointer just stored. In the same way cx needs the waker above it.
struct BoxedFixture : ::testing::Test {
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  // Not owned: it points into the transport that boxed holds, and is valid only as long as boxed
  // is. Tests use it to script behaviour after boxing.
  ScriptedTransport* inner = nullptr;
  TransportBox<std::string, IoError> boxed = make();
  CountingWaker waker;
  Context cx = waker.context();

  TransportBox<std::string, IoError> make() {
    // The raw pointer must be taken before the move, since scripted is null afterwards.
    auto scripted = std::make_unique<ScriptedTransport>("T", "/ip4", journal);
    inner = scripted.get();
    return box_transport<std::string, TestError>(std::move(scripted));
  }
};

TEST_F(BoxedFixture, RefusalStaysARefusalAndErrorsBecomeOtherIoErrors) {
  auto refused = boxed->dial(addr("/ip6/::1/tcp/1"), {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_not_supported());
  EXPECT_EQ(refused.error().address(), addr("/ip6/::1/tcp/1"));

  // Set through the raw pointer after boxing, which works because the box holds this same object
  // and no copy.
  inner->fails = true;
  auto failed = boxed->listen_on(ListenerId{1}, addr("/ip4/1.1.1.1/tcp/1"));
  ASSERT_FALSE(failed);
  ASSERT_FALSE(failed.error().is_not_supported());
  EXPECT_EQ(failed.error().error().kind(), IoErrorKind::Other);
  EXPECT_EQ(failed.error().error().to_string(), "T failed");
  // The original error can still be reached by its own type, so boxing loses neither text nor
  // type.
  EXPECT_EQ(failed.error().error().inner_as<TestError>()->message, "T failed");
}

TEST_F(BoxedFixture, FuturesAndListenerEventsAreWrappedToo) {
  // The dial call itself succeeds and the failure shows only when the future is polled, so the box
  // has to convert errors in two places: the returned refusal and the future's result.
  inner->dial_future_fails = true;
  auto dialing = boxed->dial(addr("/ip4/1.1.1.1/tcp/1"), {});
  ASSERT_TRUE(dialing);
  auto result = (*dialing)->poll(cx);
  EXPECT_EQ(result->error().debug(), "Other: T connect failed");

  inner->push_event(ScriptedTransport::Event::ListenerError{ListenerId{3}, TestError{"hiccup"}});
  inner->push_event(ScriptedTransport::Event::NewAddress{ListenerId{3}, addr("/ip4/1.1.1.1/tcp/9")});
  inner->push_event(inner->incoming(3, "accepted"));
  // A closed listener carries a result: an error here, and an empty success in the event after it,
  // which reads "ok" below. Both must come through the box, with only the error converted.
  inner->push_event(ScriptedTransport::Event::ListenerClosed{ListenerId{3}, tl::unexpected(TestError{"gone"})});
  inner->push_event(ScriptedTransport::Event::ListenerClosed{ListenerId{4}, {}});
  std::vector<std::string> seen;
  // One poll yields one event, in the order pushed; the sixth poll below finds the queue empty and
  // is pending.
  for (int i = 0; i < 5; ++i) {
    auto event = boxed->poll(cx).take();
    seen.push_back(describe(event, cx));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ListenerError 3 Other: hiccup", "NewAddress 3 /ip4/1.1.1.1/tcp/9",
                                            "Incoming 3 ok", "ListenerClosed 3 Other: gone", "ListenerClosed 4 ok"}));
  EXPECT_TRUE(boxed->poll(cx).is_pending());
}

struct TestMuxerError {
  std::string to_string() const { return "muxer broke"; }
};

// The broken flag switches all four polls from success to failure. None of them is ever pending,
// so the context goes unused and one poll always gives an answer.
class TestMuxer final : public StreamMuxer<TestMuxerError> {
 public:
  bool broken = false;
  Poll<tl::expected<StreamBox, TestMuxerError>> poll_inbound(Context&) override {
    if (broken) return tl::unexpected(TestMuxerError{});
    // Only the left end is kept. The right one dies with the temporary pipe at the end of this
    // statement, so the substream has no peer and serves for type checks, not for traffic.
    return tl::expected<StreamBox, TestMuxerError>(std::move(memory_pipe().left));
  }
  Poll<tl::expected<StreamBox, TestMuxerError>> poll_outbound(Context& cx) override { return poll_inbound(cx); }
  Poll<tl::expected<void, TestMuxerError>> poll_close(Context&) override {
    if (broken) return tl::unexpected(TestMuxerError{});
    return tl::expected<void, TestMuxerError>{};
  }
  Poll<tl::expected<StreamMuxerEvent, TestMuxerError>> poll(Context&) override {
    if (broken) return tl::unexpected(TestMuxerError{});
    return tl::expected<StreamMuxerEvent, TestMuxerError>(StreamMuxerEvent{addr("/ip4/9.9.9.9/tcp/9")});
  }
};

TEST(StreamMuxerBox, BoxesSubstreamsAndWrapsErrorsAsOther) {
  CountingWaker waker;
  Context cx = waker.context();
  auto muxer = std::make_unique<TestMuxer>();
  // Taken before the move so that the test can break the multiplexer later; it stays valid while
  // the box lives.
  TestMuxer& raw = *muxer;
  auto boxed = StreamMuxerBox::box<TestMuxerError>(std::move(muxer));
  auto inbound = boxed->poll_inbound(cx);
  ASSERT_TRUE(inbound->has_value());
  EXPECT_NE(dynamic_cast<SubstreamBox*>(inbound->value().get()), nullptr);
  EXPECT_EQ(boxed->poll(cx)->value().address_change, addr("/ip4/9.9.9.9/tcp/9"));

  raw.broken = true;
  EXPECT_EQ(boxed->poll_outbound(cx)->error().debug(), "Other: muxer broke");
  EXPECT_EQ(boxed->poll_close(cx)->error().debug(), "Other: muxer broke");
}

TEST(StreamMuxerBox, BoxingABoxForwardsItsErrorsAndSubstreams) {
  CountingWaker waker;
  Context cx = waker.context();
  auto muxer = std::make_unique<TestMuxer>();
  TestMuxer& raw = *muxer;
  // The inner box already reports IoError, the same type the outer one reports, so the outer box
  // has nothing to convert and must hand errors on as they are.
  auto twice = StreamMuxerBox::box<IoError>(StreamMuxerBox::box<TestMuxerError>(std::move(muxer)));
  auto inbound = twice->poll_inbound(cx);
  ASSERT_TRUE(inbound->has_value());
  EXPECT_NE(dynamic_cast<SubstreamBox*>(inbound->value().get()), nullptr);

  raw.broken = true;
  // The multiplexer's own error, wrapped once: not an I/O error inside an I/O error.
  auto failed = twice->poll(cx);
  EXPECT_EQ(failed->error().debug(), "Other: muxer broke");
  // These two look at the stored type, which the debug text alone doesn't settle: the cause must
  // be the multiplexer's own error, directly under one IoError.
  EXPECT_NE(failed->error().inner_as<TestMuxerError>(), nullptr);
  EXPECT_EQ(failed->error().inner_as<IoError>(), nullptr);
}

}  // namespace
}  // namespace corvetail::p2p
