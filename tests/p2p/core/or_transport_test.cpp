/*
 * Drives a transport combined from two scripted ones, A then B, which note each request in one
 * shared journal. B is offered an address only when A refuses it as unsupported; any other failure
 * of A ends the attempt. Results, errors and events come back tagged Left for A and Right for B.
 * Tests build the pair through the fixture, script it through the bare pointers it keeps, then
 * compare journal, log lines and outcomes.
 */
#include "p2p/core/or_transport.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/core/scripted_transport.hpp"

namespace corvetail::p2p {
namespace {

using namespace testing;
using Choice = TransportBox<Either<std::string, std::string>, Either<TestError, TestError>>;

struct OrFixture : ::testing::Test {
  // One journal for both transports, so that the order of requests across them can be checked, not
  // just each one's own.
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  // Borrowed: the transports belong to the Choice that make returned last, so these pointers
  // dangle once it is destroyed, and another call to make replaces them.
  ScriptedTransport* first = nullptr;
  ScriptedTransport* second = nullptr;
  // Must stay declared before `cx`, whose initializer uses it, since members are initialized in
  // declaration order.
  CountingWaker waker;
  Context cx = waker.context();

  Choice make(std::string first_takes, std::string second_takes) {
    auto a = std::make_unique<ScriptedTransport>("A", std::move(first_takes), journal);
    auto b = std::make_unique<ScriptedTransport>("B", std::move(second_takes), journal);
    // Taken before the moves below, which leave `a` and `b` empty.
    first = a.get();
    second = b.get();
    return or_transport<std::string, TestError, std::string, TestError>(std::move(a), std::move(b));
  }
};

TEST_F(OrFixture, OffersGoToTheFirstThenToTheSecondWithTheirLogLines) {
  struct Case {
    const char* title;
    std::string first_takes, second_takes;
    bool first_fails;
    bool dial;  // else listen
    std::string expected;
    std::vector<std::string> asked;
    std::vector<std::string> lines;
  };
  const std::string a = "address=/ip4/1.1.1.1/tcp/1";
  // The address is an /ip4 one, so a transport scripted with "/dns" or "/ip6" refuses it and one
  // with "/ip4" takes it. Log lines are compared word for word, level included, and the wording
  // varies: the second dial attempt reads "dial B", not "dial using B".
  const Case cases[] = {
      {"both refuse (dial)", "/dns", "/ip6", false, true, "MultiaddrNotSupported(/ip4/1.1.1.1/tcp/1)",
       {"A dial /ip4/1.1.1.1/tcp/1", "B dial /ip4/1.1.1.1/tcp/1"},
       {"trace Attempting to dial using A " + a, "debug Failed to dial using A " + a, "trace Attempting to dial B " + a,
        "debug Failed to dial using B " + a}},
      {"both refuse (listen)", "/dns", "/ip6", false, false, "MultiaddrNotSupported(/ip4/1.1.1.1/tcp/1)",
       {"A listen /ip4/1.1.1.1/tcp/1", "B listen /ip4/1.1.1.1/tcp/1"},
       {"trace Attempting to listen on address using A " + a, "debug Failed to listen on address using A " + a,
        "trace Attempting to listen on address using B " + a, "debug Failed to listen on address using B " + a}},
      {"first takes", "/ip4", "/ip4", false, true, "Left(A connection)", {"A dial /ip4/1.1.1.1/tcp/1"},
       {"trace Attempting to dial using A " + a}},
      {"second takes", "/dns", "/ip4", false, true, "Right(B connection)",
       {"A dial /ip4/1.1.1.1/tcp/1", "B dial /ip4/1.1.1.1/tcp/1"},
       {"trace Attempting to dial using A " + a, "debug Failed to dial using A " + a,
        "trace Attempting to dial B " + a}},
      {"first fails", "/ip4", "/ip4", true, true, "Other(Left(A failed))", {"A dial /ip4/1.1.1.1/tcp/1"},
       {"trace Attempting to dial using A " + a}},
      {"first fails (listen)", "/ip4", "/ip4", true, false, "Other(Left(A failed))", {"A listen /ip4/1.1.1.1/tcp/1"},
       {"trace Attempting to listen on address using A " + a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The journal outlives each case's transports, so entries of the previous case would otherwise
    // show up in this one.
    journal->clear();
    auto choice = make(c.first_takes, c.second_takes);
    first->fails = c.first_fails;
    // Captures at trace level, which the "Attempting" lines need, and ends with the iteration, so
    // each case sees only its own lines.
    LogCapture logs;
    std::string outcome;
    if (c.dial) {
      auto dialing = choice->dial(addr("/ip4/1.1.1.1/tcp/1"), {});
      if (dialing) {
        auto connection = (*dialing)->poll(cx).take();
        outcome = connection->debug();
      } else {
        // Refusals and a failing A are reported by the dial call itself, before there is anything
        // to poll.
        outcome = dialing.error().debug();
      }
    } else {
      auto listening = choice->listen_on(ListenerId{1}, addr("/ip4/1.1.1.1/tcp/1"));
      outcome = listening ? "ok" : listening.error().debug();
    }
    EXPECT_EQ(outcome, c.expected);
    // In the "first fails" cases B would take the address too, so a journal with A's entry alone
    // shows that a failure, unlike a refusal, is not passed on.
    EXPECT_EQ(*journal, c.asked);
    EXPECT_EQ(logs.lines(), c.lines);
  }
}

TEST_F(OrFixture, RemoveListenerAsksInOrderUntilOneHadIt) {
  auto choice = make("/ip4", "/ip4");
  // Only B has listener 5, so A is asked first and answers no; 6 belongs to neither, and 7 to A,
  // which ends the search before B is asked.
  second->listeners.insert(5);
  EXPECT_TRUE(choice->remove_listener(ListenerId{5}));
  EXPECT_EQ(*journal, (std::vector<std::string>{"A remove 5", "B remove 5"}));
  journal->clear();
  EXPECT_FALSE(choice->remove_listener(ListenerId{6}));
  EXPECT_EQ(*journal, (std::vector<std::string>{"A remove 6", "B remove 6"}));
  first->listeners.insert(7);
  journal->clear();
  EXPECT_TRUE(choice->remove_listener(ListenerId{7}));
  EXPECT_EQ(*journal, (std::vector<std::string>{"A remove 7"}));
}

TEST_F(OrFixture, FirstAlternativeEventsComeFirstAndAreTagged) {
  auto choice = make("/ip4", "/ip4");
  first->push_event(first->incoming(1, "from A"));
  first->push_event(ScriptedTransport::Event::ListenerError{ListenerId{1}, TestError{"a hiccup"}});
  // Queued before the first poll, so B's event is ready all along and comes third only because A
  // still has two to give.
  second->push_event(ScriptedTransport::Event::ListenerClosed{ListenerId{2}, tl::unexpected(TestError{"b gone"})});
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto event = choice->poll(cx).take();
    seen.push_back(describe(event, cx));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Incoming 1 ok", "ListenerError 1 Left(a hiccup)",
                                            "ListenerClosed 2 Right(b gone)"}));
  // The second alternative was polled only once the first had nothing left.
  EXPECT_EQ(std::count(journal->begin(), journal->end(), "B poll"), 1);
  // With both queues empty, this poll leaves the waker behind; the push to B then wakes it once,
  // which shows that B, and not just A, was given the context.
  EXPECT_TRUE(choice->poll(cx).is_pending());
  second->push_event(second->incoming(2, "from B"));
  EXPECT_EQ(waker.count(), 1);
  auto event = choice->poll(cx).take();
  auto& incoming = std::get<decltype(event)::Incoming>(event.value);
  auto output = incoming.upgrade->poll(cx).take();
  // The upgrade's output is tagged as well, and is checked to be Right before right() reads it.
  ASSERT_TRUE(output->is_right());
  EXPECT_EQ(output->right(), "from B");
}

}  // namespace
}  // namespace corvetail::p2p
