/*
 * Connects two connections through a yamux pair and polls them in turn, with scripted handlers
 * that record what they are told. Both sides share a manual clock, so a deadline passes only when
 * a test advances it. The tests cover negotiation, request and idle timeouts, protocol changes,
 * the inbound limit and closing. The last two call the idle deadline calculation on its own.
 */
#include "p2p/swarm/connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/p2p/swarm/connection_test_support.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;
using test::HandlerScript;
using ScriptedHandler = test::RecordingHandler;

// One end of the pair with all it has produced so far. The script is shared with the handler, so a
// test can change the handler's behaviour after the connection has taken ownership of it.
struct Side {
  std::shared_ptr<HandlerScript> script = std::make_shared<HandlerScript>();
  std::optional<Connection<ScriptedHandler>> connection;
  std::vector<std::string> outputs;
  std::optional<ConnectionError> error;
  CountingWaker waker;

  void start(MuxerPtr muxer, ConnectionSettings settings) {
    connection.emplace(std::move(muxer), ScriptedHandler(script), std::move(settings));
  }
  // Does nothing before `start` and after an error, because an error is final and the connection
  // must not be polled past it. That lets `drive` go on while one side has already ended.
  void poll_once() {
    if (!connection || error) return;
    Context cx = waker.context();
    auto polled = connection->poll(cx);
    if (polled.is_pending()) return;
    if (!polled->has_value()) {
      error = polled->error();
      return;
    }
    std::visit(
        [this](auto& output) {
          // The output type with an `event` member is a handler event; the other one is taken to
          // be an address change.
          if constexpr (requires { output.event; }) {
            outputs.push_back("event " + output.event);
          } else {
            outputs.push_back("address " + output.new_address.to_string());
          }
        },
        polled->value().value);
  }
  bool saw(const std::string& text) const {
    return std::find(script->seen.begin(), script->seen.end(), text) != script->seen.end();
  }
};

// Hands out outbound streams only as the test allows, so requests can be made to wait for the
// muxer.
class GatedMuxer final : public StreamMuxer<IoError> {
 public:
  explicit GatedMuxer(MuxerPtr inner, std::shared_ptr<int> outbound_allowed)
      : inner_(std::move(inner)), outbound_allowed_(std::move(outbound_allowed)) {}
  Poll<tl::expected<StreamBox, IoError>> poll_inbound(Context& cx) override { return inner_->poll_inbound(cx); }
  Poll<tl::expected<StreamBox, IoError>> poll_outbound(Context& cx) override {
    // Stores no waker, so opening the gate wakes nobody and the test has to poll again itself.
    if (*outbound_allowed_ == 0) return pending;
    auto opened = inner_->poll_outbound(cx);
    // Any finished attempt uses up a permit, a failed one included, while a pending one costs
    // nothing.
    if (opened.is_ready()) --*outbound_allowed_;
    return opened;
  }
  Poll<tl::expected<void, IoError>> poll_close(Context& cx) override { return inner_->poll_close(cx); }
  Poll<tl::expected<StreamMuxerEvent, IoError>> poll(Context& cx) override { return inner_->poll(cx); }

 private:
  MuxerPtr inner_;
  std::shared_ptr<int> outbound_allowed_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  // Both sides get the same timer source, so advancing it moves time for `a` and `b` together.
  ConnectionSettings settings(Duration idle = 60s, std::size_t max_inbound = 128) {
    return ConnectionSettings{timers, std::nullopt, max_inbound, idle};
  }
  void start_both(Duration idle = 60s) {
    auto pair = test::yamux_pair();
    a.start(std::move(pair.client), settings(idle));
    b.start(std::move(pair.server), settings(idle));
  }
  // `a` gets its outbound streams only through the returned gate.
  std::shared_ptr<int> start_both_gated() {
    auto pair = test::yamux_pair();
    // The gate starts at 0, so no stream opens until the test raises the number through the shared
    // pointer.
    auto gate = std::make_shared<int>(0);
    a.start(StreamMuxerBox::box<IoError>(std::make_unique<GatedMuxer>(std::move(pair.client), gate)), settings());
    b.start(std::move(pair.server), settings());
    return gate;
  }
  // Rounds are not time: the clock stands still, so a deadline that isn't already due can't pass
  // in here.
  void drive(int rounds = 30) {
    for (int i = 0; i < rounds; ++i) {
      a.poll_once();
      b.poll_once();
    }
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Side a;
  Side b;
};

TEST_F(ConnectionTest, OutboundStreamIsNegotiatedAgainstTheRemoteOffer) {
  // Names are tried in the order given. The remote doesn't know "/test/none", so the second one is
  // agreed on, and the info 7 comes back with the stream.
  a.script->request_stream({"/test/none", "/test/1"}, 7);
  b.script->offered = {"/test/1"};
  b.script->keep_streams = true;  // a dropped yamux stream is reset, racing the confirmation
  start_both();
  drive();
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"outbound /test/1 info 7"}));
  EXPECT_EQ(b.script->seen, (std::vector<std::string>{"local +/test/1,", "inbound /test/1"}));
}

TEST_F(ConnectionTest, RefusedProtocolFailsOnlyTheOutboundSide) {
  a.script->request_stream({"/test/1"}, 3);
  b.script->offered = {"/other/1"};
  start_both();
  drive();
  // The requester learns of the refusal, while `b` logs nothing about the stream it turned down,
  // and neither connection ends over it.
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"outbound error NegotiationFailed info 3"}));
  EXPECT_EQ(b.script->seen, (std::vector<std::string>{"local +/other/1,"}));
  EXPECT_FALSE(a.error);
  EXPECT_FALSE(b.error);
}

TEST_F(ConnectionTest, OutboundRequestTimesOutWhenTheRemoteNeverAnswers) {
  a.script->request_stream({"/test/1"}, 5, 10s);
  b.script->offered = {"/test/1"};
  start_both();
  // `b` is never polled in this test, which is what makes the remote silent.
  a.poll_once();
  timers->advance(9s);
  a.poll_once();
  EXPECT_TRUE(a.script->seen.empty());
  // Now exactly 10 s have passed since the request, and reaching the deadline is enough to time
  // out.
  timers->advance(1s);
  a.poll_once();
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"outbound error Timeout info 5"}));
}

TEST_F(ConnectionTest, TheNewestWaitingRequestGetsTheNextStream) {
  a.script->request_stream({"/test/1"}, 1, 10s);
  a.script->request_stream({"/test/1"}, 2, 20s);
  b.script->offered = {"/test/1"};
  b.script->keep_streams = true;
  auto gate = start_both_gated();
  a.poll_once();  // both requests wait for the muxer
  *gate = 1;
  drive();
  // With one permit for two requests, the later one is served and request 1 keeps waiting.
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"outbound /test/1 info 2"}));
  // Request 1 reaches its 10 s limit without ever getting a stream, so the timeout also runs for
  // requests the muxer hasn't served.
  timers->advance(10s);
  a.poll_once();
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"outbound /test/1 info 2", "outbound error Timeout info 1"}));
}

TEST_F(ConnectionTest, TheRequestTimeOutCoversTheWaitForTheMuxerAndTheNegotiation) {
  a.script->request_stream({"/test/1"}, 5, 10s);
  b.script->offered = {"/test/1"};
  auto gate = start_both_gated();
  a.poll_once();
  timers->advance(8s);
  *gate = 1;
  a.poll_once();  // opened at 8 s; the remote never answers the negotiation
  // The used permit proves that the stream did open at 8 s, so the rest of the wait is
  // negotiation.
  EXPECT_EQ(*gate, 0);
  timers->advance(1s);
  a.poll_once();
  EXPECT_TRUE(a.script->seen.empty());
  // 8 s at the gate and 2 s of negotiation make up the 10 s. If opening the stream restarted the
  // clock, nothing would be due before 18 s.
  timers->advance(1s);
  a.poll_once();
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"outbound error Timeout info 5"}));
}

TEST_F(ConnectionTest, InboundTimeoutWinsOverAFinishedNegotiationAndIsNotReported) {
  a.script->request_stream({"/test/1"}, 1);
  b.script->offered = {"/test/1"};
  // With a limit of zero the timer is due from the start, so the stream is lost even if its
  // negotiation could finish in the same poll.
  b.script->inbound_timeout = 0s;
  start_both();
  drive();
  EXPECT_EQ(b.script->seen, (std::vector<std::string>{"local +/test/1,"}));
  // Although the handler hears nothing, the entry must be gone, or it would go on counting towards
  // the inbound limit.
  EXPECT_EQ(b.connection->negotiating_inbound_count(), 0u);
}

TEST_F(ConnectionTest, ZeroIdleTimeoutEndsAnIdleConnectionAtOnce) {
  start_both(0s);
  // One poll is enough, without advancing the clock.
  a.poll_once();
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->debug(), "KeepAliveTimeout");
}

TEST_F(ConnectionTest, IdleDeadlineIsNotPushedBackAndKeepAliveCancelsIt) {
  start_both(10s);
  a.poll_once();  // idle spell starts at t=0
  timers->advance(5s);
  a.poll_once();
  timers->advance(4s);
  a.poll_once();
  EXPECT_FALSE(a.error);
  a.script->keep_alive = true;
  a.poll_once();  // cancelled at t=9
  a.script->keep_alive = false;
  a.poll_once();  // a fresh spell: deadline t=19
  // This is t=18, well past the first deadline of t=10, so the lack of an error shows that the
  // cancelled deadline is really gone.
  timers->advance(9s);
  a.poll_once();
  EXPECT_FALSE(a.error);
  timers->advance(1s);
  a.poll_once();
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->kind(), ConnectionError::Kind::KeepAliveTimeout);
}

TEST_F(ConnectionTest, AStreamHeldByTheHandlerKeepsTheConnectionOpen) {
  a.script->request_stream({"/test/1"}, 1);
  b.script->offered = {"/test/1"};
  b.script->keep_streams = true;
  start_both(10s);
  drive();
  // The handler on `b` holds the stream through its script, so the test decides when it is
  // released.
  ASSERT_EQ(b.script->streams.size(), 1u);
  const auto watch = b.connection->stream_watch();
  EXPECT_GT(watch.use_count(), 1);  // what the pool reads: a stream is in use
  // Three times the idle limit passes without effect, because the stream counts as use even though
  // no data moves.
  timers->advance(30s);
  b.poll_once();
  EXPECT_FALSE(b.error);
  // Drops the last handle to the stream. The count falls back to 1, its value when no stream is in
  // use.
  b.script->streams.clear();
  EXPECT_EQ(watch.use_count(), 1);
  b.poll_once();  // the idle spell starts only now
  timers->advance(9s);
  b.poll_once();
  EXPECT_FALSE(b.error);
  timers->advance(1s);
  b.poll_once();
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.error->kind(), ConnectionError::Kind::KeepAliveTimeout);
}

TEST_F(ConnectionTest, LocalProtocolChangesReportAddedBeforeRemoved) {
  a.script->offered = {"/a", "/b", "no-slash"};
  start_both();
  // The first report is made while the connection is set up, before any poll, and the name without
  // a slash is left out.
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"local +/a,/b,"}));
  a.script->offered = {"/b", "/c", "no-slash"};
  a.poll_once();
  // The next poll compares the offer with the last known one: /c is new, /a is gone and /b stays
  // unmentioned.
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"local +/a,/b,", "local +/c,", "local -/a,"}));
  // With an unchanged offer another poll adds nothing.
  a.poll_once();
  EXPECT_EQ(a.script->seen.size(), 3u);
}

TEST_F(ConnectionTest, HandlerWithoutOfferGetsNoInitialLocalChange) {
  start_both();
  // An empty offer must not be announced as a change with no names in it.
  EXPECT_TRUE(a.script->seen.empty());
}

TEST_F(ConnectionTest, RemoteReportsOnlyPassOnRealChanges) {
  using HE = HandlerEvent<test::NamesUpgrade, int, std::string>;
  auto report = [](ProtocolsChange::Kind kind, const char* name) {
    return HE(HE::RemoteProtocolsReport{ProtocolsChange{kind, {*StreamProtocol::try_from_owned(name)}}});
  };
  a.script->to_emit.push_back(report(ProtocolsChange::Kind::Added, "/x"));
  a.script->to_emit.push_back(report(ProtocolsChange::Kind::Added, "/x"));
  a.script->to_emit.push_back(report(ProtocolsChange::Kind::Removed, "/y"));
  a.script->to_emit.push_back(report(ProtocolsChange::Kind::Removed, "/x"));
  start_both();
  // All four reports are used up in one poll, as they give the caller no output. The second /x is
  // already known and /y never was, so just the first and last are passed back to the handler.
  a.poll_once();
  EXPECT_EQ(a.script->seen, (std::vector<std::string>{"remote +/x,", "remote -/x,"}));
}

TEST_F(ConnectionTest, HandlerEventsComeOutOnePerPoll) {
  a.script->notify("first");
  a.script->notify("second");
  start_both();
  a.poll_once();
  EXPECT_EQ(a.outputs, (std::vector<std::string>{"event first"}));
  a.poll_once();
  EXPECT_EQ(a.outputs, (std::vector<std::string>{"event first", "event second"}));
}

TEST_F(ConnectionTest, NoInboundStreamIsTakenAtTheCap) {
  auto pair = test::yamux_pair();
  a.script->request_stream({"/test/1"}, 1);
  b.script->offered = {"/test/1"};
  a.start(std::move(pair.client), settings());
  // A limit of 0 means `b` can't take even one stream. The request of `a` stays open without an
  // error because its timeout needs the clock to move.
  b.start(std::move(pair.server), settings(60s, 0));
  drive();
  EXPECT_EQ(b.script->seen, (std::vector<std::string>{"local +/test/1,"}));
  EXPECT_TRUE(a.script->seen.empty());
}

TEST_F(ConnectionTest, MuxerFailureEndsTheConnectionWithIo) {
  start_both();
  a.poll_once();
  // Destroys the far end without closing it, which `a` has to see as a failure of the muxer.
  b.connection.reset();
  a.poll_once();
  ASSERT_TRUE(a.error);
  EXPECT_EQ(a.error->kind(), ConnectionError::Kind::IO);
}

TEST_F(ConnectionTest, ClosingWithAnOpenStreamHandsBackTheMuxerWhichClosesCleanly) {
  a.script->request_stream({"/test/1"}, 1);
  a.script->keep_streams = true;
  b.script->offered = {"/test/1"};
  b.script->keep_streams = true;
  start_both();
  drive();
  ASSERT_EQ(a.script->streams.size(), 1u);
  ASSERT_EQ(b.script->streams.size(), 1u);
  // Closing consumes the connection and returns its parts. The stream stays open in the script's
  // list, so the muxer has to close with a stream still in the handler's hands.
  auto [handler, muxer] = std::move(*a.connection).close();
  a.connection.reset();
  CountingWaker waker;
  Context cx = waker.context();
  bool closed = false;
  for (int i = 0; i < 20 && !closed; ++i) {
    auto polled = muxer->poll_close(cx);
    if (polled.is_ready()) {
      EXPECT_TRUE(polled->has_value());
      closed = true;
    }
    // The far end needs its turns too, so that it can answer the close.
    b.poll_once();
  }
  EXPECT_TRUE(closed);
  std::uint8_t byte;
  auto read = b.script->streams[0]->poll_read(cx, MutableByteSpan(&byte, 1));
  ASSERT_TRUE(read.is_ready());
  EXPECT_TRUE(!read->has_value() || **read == 0u);  // the remote sees its stream end
}

TEST(ComputeShutdown, AnUnrepresentableDeadlineIsHalvedUntilItFits) {
  ManualTimerSource timers;
  // Puts the clock just past half the range. If it starts at zero, adding the full duration or
  // half of it still overflows, while a quarter fits, landing at about three quarters of the
  // range.
  timers.advance(Duration::max() / 2 + 1s);
  auto next = compute_shutdown(false, ShutdownState{}, Duration::max(), timers);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->kind, ShutdownState::Kind::Deadline);
  EXPECT_LE(next->timer->deadline(), Instant::max());
  // A sum that wrapped around could land in the past, which the upper bound above would not
  // notice.
  EXPECT_GT(next->timer->deadline(), timers.now());
}

TEST(ComputeShutdown, ARunningDeadlineIsKept) {
  ManualTimerSource timers;
  auto first = compute_shutdown(false, ShutdownState{}, 10s, timers);
  ASSERT_TRUE(first);
  // An empty result means "leave the state as it is", so the running timer keeps its original
  // deadline instead of starting over.
  EXPECT_FALSE(compute_shutdown(false, *first, 10s, timers));
  // A handler that wants to stay alive switches the running deadline off.
  EXPECT_EQ(compute_shutdown(true, *first, 10s, timers)->kind, ShutdownState::Kind::Off);
}

}  // namespace
}  // namespace corvetail::p2p
