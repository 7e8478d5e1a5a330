// Map, AndThen and the deadline over a scripted transport.
#include <gtest/gtest.h>

#include "p2p/core/and_then_transport.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/deadline_transport.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/map_transport.hpp"
#include "tests/p2p/core/scripted_transport.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;
using std::chrono::seconds;

// State shared by the tests: one waker whose count shows whether anything asked to be polled
// again, and a raw pointer for steering the scripted transport from below the combinators.
struct CombinatorFixture : ::testing::Test {
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  ScriptedTransport* base = nullptr;
  CountingWaker waker;
  Context cx = waker.context();

  // The returned box owns the transport, and base only points into it, so base is good for as long
  // as the stack built on that box. Each call points base at the newest transport.
  TransportBox<std::string, TestError> make_base() {
    auto scripted = std::make_unique<ScriptedTransport>("T", "/ip4", journal);
    base = scripted.get();
    return scripted;
  }
};

TEST_F(CombinatorFixture, MapSeesHowEachConnectionCameAbout) {
  auto mapped = map_transport(make_base(), [](std::string output, ConnectedPoint point) {
    return output + " / " + point.debug();
  });
  auto dialing = mapped->dial(addr("/ip4/1.1.1.1/tcp/1"), DialOpts{Endpoint::Listener, PortUse::New});
  // A dial has two layers: the outer result says whether the address was taken and holds the
  // future. The two leading stars then open the finished Poll and the connection result inside it.
  EXPECT_EQ(**(*dialing)->poll(cx),
            "T connection / Dialer { address: /ip4/1.1.1.1/tcp/1, role_override: Listener, port_use: New }");

  base->push_event(base->incoming(4, "accepted"));
  auto event = mapped->poll(cx).take();
  // This reference points into event, so event has to stay alive while the upgrade is polled.
  auto& incoming = std::get<decltype(event)::Incoming>(event.value);
  EXPECT_EQ(incoming.listener_id.value, 4u);
  EXPECT_EQ(**incoming.upgrade->poll(cx),
            "accepted / Listener { local_addr: /ip4/127.0.0.1/tcp/1, send_back_addr: /ip4/127.0.0.2/tcp/2 }");

  // Refusals and errors pass unchanged; the function never sees them.
  auto refused = mapped->dial(addr("/dns/x/tcp/1"), {});
  // The refusal comes from dial itself, before there is a future to poll. The failure set up next
  // appears only when the future is polled.
  EXPECT_EQ(refused.error().debug(), "MultiaddrNotSupported(/dns/x/tcp/1)");
  base->dial_future_fails = true;
  EXPECT_EQ((*mapped->dial(addr("/ip4/1.1.1.1/tcp/1"), {}))->poll(cx)->error().message, "T connect failed");
}

TEST_F(CombinatorFixture, AndThenRunsTheStepInTheSamePollAndTagsErrors) {
  struct Case {
    const char* title;
    bool base_fails;
    bool step_fails;
    bool step_waits;
    std::string expected;
    int step_calls;
  };
  // Left marks an error of the wrapped transport and Right an error of the step. Each stack is
  // polled just once, so "T connection+step" also shows that the step is started and polled in the
  // poll that completes the first stage.
  const Case cases[] = {
      {"both succeed at once", false, false, false, "T connection+step", 1},
      {"first stage fails", true, false, false, "Left(T connect failed)", 0},
      {"step fails", false, true, false, "Right(step failed)", 1},
      {"step pending", false, false, true, "pending", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    int calls = 0;
    auto stacked = and_then_transport(make_base(), [&, c](std::string output, ConnectedPoint) {
      ++calls;
      using R = tl::expected<std::string, TestError>;
      if (c.step_waits) return make_future<R>([](Context&) -> Poll<R> { return pending; });
      if (c.step_fails) return ready_future(R(tl::unexpected(TestError{"step failed"})));
      return ready_future(R(output + "+step"));
    });
    // Set after the stack is built, because make_base has just pointed base at this round's
    // transport, and before the dial it is meant to affect.
    base->dial_future_fails = c.base_fails;
    auto dialing = stacked->dial(addr("/ip4/1.1.1.1/tcp/1"), {});
    auto polled = (*dialing)->poll(cx);
    // Pending has to be ruled out first: a pending Poll holds no result to look into.
    std::string seen = polled.is_pending()    ? "pending"
                       : polled->has_value() ? polled->value()
                                             : polled->error().debug();
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(calls, c.step_calls);
  }
}

TEST_F(CombinatorFixture, AndThenWrapsRefusalsAndEventErrorsAsLeft) {
  auto stacked = and_then_transport(make_base(), [](std::string output, ConnectedPoint) {
    return ready_future(tl::expected<std::string, TestError>(output));
  });
  auto refused = stacked->dial(addr("/dns/x/tcp/1"), {});
  // An unsupported address stays recognisable as such through the combinator, whereas a listen
  // that fails for another reason comes back as Other with the Left tag inside.
  ASSERT_TRUE(refused.error().is_not_supported());
  base->fails = true;
  EXPECT_EQ(stacked->listen_on(ListenerId{1}, addr("/ip4/1.1.1.1/tcp/1")).error().debug(), "Other(Left(T failed))");

  base->push_event(ScriptedTransport::Event::NewAddress{ListenerId{1}, addr("/ip4/1.1.1.1/tcp/1")});
  base->push_event(ScriptedTransport::Event::ListenerError{ListenerId{1}, TestError{"x"}});
  base->push_event(ScriptedTransport::Event::ListenerClosed{ListenerId{1}, tl::unexpected(TestError{"y"})});
  std::vector<std::string> seen;
  // One poll yields one event, in the order pushed. NewAddress has no error to wrap and passes as
  // it is.
  for (int i = 0; i < 3; ++i) {
    auto event = stacked->poll(cx).take();
    seen.push_back(describe(event, cx));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"NewAddress 1 /ip4/1.1.1.1/tcp/1", "ListenerError 1 Left(x)",
                                            "ListenerClosed 1 Left(y)"}));
}

// A connection future that completes when told.
struct Gate {
  // Read afresh at every poll and shared by all futures of this gate. The futures hold a pointer
  // to the gate, so it must outlive them. They keep no waker: opening the gate wakes nobody, and
  // the test has to poll again itself.
  bool open = false;
  BoxFuture<tl::expected<std::string, TestError>> future() {
    return make_future<tl::expected<std::string, TestError>>(
        [this](Context&) -> Poll<tl::expected<std::string, TestError>> {
          if (!open) return pending;
          return tl::expected<std::string, TestError>("ready");
        });
  }
};

TEST_F(CombinatorFixture, DeadlineDeliversWhatIsReadyAndTimesOutTheRest) {
  auto timers = std::make_shared<ManualTimerSource>();
  Gate gate;
  // The step holds the connection until the gate opens.
  auto slow = and_then_transport(make_base(), [&gate](std::string, ConnectedPoint) { return gate.future(); });
  auto bounded = deadline_transport(std::move(slow), timers, seconds(10), seconds(10));

  auto late = *bounded->dial(addr("/ip4/1.1.1.1/tcp/1"), {});
  EXPECT_TRUE(late->poll(cx).is_pending());
  timers->advance(seconds(9));
  EXPECT_TRUE(late->poll(cx).is_pending());
  timers->advance(seconds(1));
  // Since the gate wakes nobody, a sleeping caller would learn of the timeout only through the
  // timer's wake at 9 + 1 = 10 s.
  EXPECT_GE(waker.count(), 1);
  auto timed_out = late->poll(cx).take();
  EXPECT_EQ(timed_out.error().to_string(), "Timeout has been reached");
  EXPECT_EQ(timed_out.error().debug(), "Timeout");

  // Ready in the very poll in which the deadline passes: delivered.
  auto just_in_time = *bounded->dial(addr("/ip4/1.1.1.1/tcp/1"), {});
  EXPECT_TRUE(just_in_time->poll(cx).is_pending());
  // Now the deadline has passed and the connection is ready, both before the next poll. The
  // wrapped future must therefore be asked before the timer; the other order would throw away a
  // finished connection as a timeout.
  timers->advance(seconds(10));
  gate.open = true;
  EXPECT_EQ(**just_in_time->poll(cx), "ready");

  // Errors of the wrapped transport come back as Other with their own text.
  gate.open = false;
  base->dial_future_fails = true;
  auto failed = (*bounded->dial(addr("/ip4/1.1.1.1/tcp/1"), {}))->poll(cx).take();
  // The debug text keeps the tag of the stage that failed, while the display text leaves the
  // wrappers out.
  EXPECT_EQ(failed.error().debug(), "Other(Left(T connect failed))");
  EXPECT_EQ(failed.error().to_string(), "T connect failed");
}

TEST_F(CombinatorFixture, DeadlineOfAnAcceptedConnectionStartsWithItsEvent) {
  auto timers = std::make_shared<ManualTimerSource>();
  Gate gate;
  auto slow = and_then_transport(make_base(), [&gate](std::string, ConnectedPoint) { return gate.future(); });
  // The two limits differ here to tell them apart: the last one, 5 s, bounds accepted connections.
  auto bounded = deadline_transport(std::move(slow), timers, seconds(10), seconds(5));
  timers->advance(seconds(100));  // time before the event does not count
  base->push_event(base->incoming(1, "accepted"));
  auto event = bounded->poll(cx).take();
  auto& incoming = std::get<decltype(event)::Incoming>(event.value);
  // Still pending 4 s after the event and timed out at 5 s. Had the clock started with the
  // transport, the 100 s before would have used up the limit already.
  timers->advance(seconds(4));
  EXPECT_TRUE(incoming.upgrade->poll(cx).is_pending());
  timers->advance(seconds(1));
  EXPECT_TRUE(incoming.upgrade->poll(cx)->error().is_timeout());
}

}  // namespace
}  // namespace corvetail::p2p
