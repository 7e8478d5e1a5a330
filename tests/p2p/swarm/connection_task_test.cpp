/*
 * Drives dial attempts and connection tasks by polling them directly, with no executor, so each
 * step happens when the test says so. The dial tests finish attempts through one-shot senders and
 * check how many run at once, which one wins and how errors are collected. The task tests put a
 * pending or established connection task between channels and check what it reports, and in which
 * order, when it is aborted, closed, idle, blocked or abandoned.
 */
#include "p2p/swarm/connection_task.hpp"

#include <gtest/gtest.h>

#include "tests/p2p/p2p_test_helpers.hpp"
#include "tests/p2p/swarm/connection_test_support.hpp"

namespace corvetail::p2p {
namespace {

using namespace std::chrono_literals;

// A dial attempt the test finishes by hand; `started` tells whether it was ever polled and
// `sender.is_canceled()` whether it was dropped.
struct ControlledAttempt {
  OneshotSender<DialAttemptOutcome> sender;
  // Shared with the future built for the same attempt, which sets it on its first poll. The flag
  // has to live on the heap because the two halves are moved into separate vectors.
  std::shared_ptr<bool> started = std::make_shared<bool>(false);
  Multiaddr address;

  // The sender works once, so an attempt can be finished by either `fail` or `succeed`, not both.
  void fail() { sender.send(DialAttemptOutcome{address, tl::unexpected(TransportError<IoError>::other(IoError(IoErrorKind::ConnectionRefused)))}); }
  // The other half of the yamux pair is dropped at once, which is fine as long as a test looks at
  // which address won and doesn't use the connection.
  void succeed(PeerId peer) {
    sender.send(DialAttemptOutcome{address, MuxedConnection(std::move(peer), test::yamux_pair().client)});
  }
};

// Both vectors are in the same order and addresses count from 1, so controls[0] belongs to
// attempts[0] and to port 1.
std::pair<std::vector<ControlledAttempt>, std::vector<DialAttempt>> controlled_attempts(int count) {
  std::vector<ControlledAttempt> controls;
  std::vector<DialAttempt> attempts;
  for (int i = 1; i <= count; ++i) {
    auto [tx, rx] = oneshot<DialAttemptOutcome>();
    ControlledAttempt control{std::move(tx), std::make_shared<bool>(false), addr(i)};
    // The flag is copied out of `control` here, so the future has to be built before `control` is
    // moved into its vector.
    attempts.push_back(make_future<DialAttemptOutcome>(
        [rx = std::move(rx), started = control.started](Context& cx) mutable -> Poll<DialAttemptOutcome> {
          *started = true;
          auto got = rx.poll(cx);
          // A sender dropped without a result reads as pending and not as a failure, so an attempt
          // the test leaves alone simply hangs.
          if (got.is_pending() || !got->has_value()) return pending;
          return std::move(**got);
        }));
    controls.push_back(std::move(control));
  }
  return {std::move(controls), std::move(attempts)};
}

// Takes the number after the last slash, so it works for addresses that end in their port and not
// for those with a peer id appended.
std::vector<int> ports_of(const DialErrors& errors) {
  std::vector<int> ports;
  for (const auto& [address, error] : errors) {
    std::string text = address.to_string();
    ports.push_back(std::stoi(text.substr(text.rfind('/') + 1)));
  }
  return ports;
}

TEST(DialAttempts, FirstSuccessWinsAndCancelsTheRest) {
  auto [controls, attempts] = controlled_attempts(3);
  DialAttempts dial(std::move(attempts), 3);
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_TRUE(dial.poll(cx).is_pending());
  // Port 1 fails and port 3 succeeds before the next poll, and port 2 stays open. The failure must
  // not be lost, so it is expected next to the winning connection.
  controls[0].fail();
  controls[2].succeed(PeerId::random());
  auto done = dial.poll(cx);
  ASSERT_TRUE(done.is_ready());
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->address, addr(3));
  EXPECT_EQ(ports_of((*done)->errors), (std::vector<int>{1}));
  { DialAttempts dropped = std::move(dial); }
  // The block above destroys whatever `dial` still owned. Port 2 was never finished, so its
  // canceled sender shows that the attempt was dropped and not left running.
  EXPECT_TRUE(controls[1].sender.is_canceled());
}

TEST(DialAttempts, WaitingAddressesStartOnlyWhenOneFailsAndErrorsKeepTheOrderOfFailure) {
  auto [controls, attempts] = controlled_attempts(5);
  DialAttempts dial(std::move(attempts), 3);
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_TRUE(dial.poll(cx).is_pending());
  // With a limit of 3, ports 1 to 3 run and ports 4 and 5 wait without being polled.
  EXPECT_FALSE(*controls[3].started);
  // One failure frees one place, so port 4 starts and port 5 goes on waiting.
  controls[1].fail();
  EXPECT_TRUE(dial.poll(cx).is_pending());
  EXPECT_TRUE(*controls[3].started);
  EXPECT_FALSE(*controls[4].started);
  // Ports 1, 4 and 3 fail in this order and are seen in a single poll, which also starts port 5.
  // With port 2 before them and port 5 after, the errors read 2, 1, 4, 3, 5.
  for (int i : {0, 3, 2}) controls[i].fail();
  EXPECT_TRUE(dial.poll(cx).is_pending());
  controls[4].fail();
  auto done = dial.poll(cx);
  ASSERT_TRUE(done.is_ready());
  ASSERT_FALSE(done->has_value());
  EXPECT_EQ(ports_of(done->error()), (std::vector<int>{2, 1, 4, 3, 5}));
}

TEST(DialAttempts, NoAttemptAtAllFailsWithNoErrors) {
  DialAttempts dial({}, 3);
  CountingWaker waker;
  Context cx = waker.context();
  // With nothing to wait for, the result has to be ready on the first poll, as no attempt exists
  // that could ever wake the task.
  auto done = dial.poll(cx);
  ASSERT_TRUE(done.is_ready());
  EXPECT_TRUE(done->error().empty());
}

// Writes down each address it is asked to dial and returns a future that never finishes, so a test
// can see what would be dialed without any network.
class RecordingTransport final : public MuxedTransport {
 public:
  tl::expected<void, TransportError<IoError>> listen_on(ListenerId, const Multiaddr& address) override {
    return tl::unexpected(TransportError<IoError>::not_supported(address));
  }
  bool remove_listener(ListenerId) override { return false; }
  tl::expected<ConnectionFuture, TransportError<IoError>> dial(const Multiaddr& address, p2p::DialOpts) override {
    dialed.push_back(address.to_string());
    return never_future<tl::expected<MuxedConnection, IoError>>();
  }
  Poll<Event> poll(Context&) override { return pending; }
  std::string type_name() const override { return "Recording"; }
  std::vector<std::string> dialed;
};

TEST(BuildDialAttempts, AddressesGetThePeerAndAnotherPeersAddressFailsWithoutDialing) {
  PeerId peer = PeerId::random();
  PeerId other = PeerId::random();
  RecordingTransport transport;
  // One address without a peer, one that names somebody else and one that already names the right
  // peer.
  std::vector<Multiaddr> addresses = {addr(1), *addr(2).with_p2p(other), *addr(3).with_p2p(peer)};
  auto attempts = build_dial_attempts(addresses, peer, Endpoint::Dialer, PortUse::Reuse, transport);
  ASSERT_EQ(attempts.size(), 3u);
  // The peer id is added to the first address and not doubled on the third. The second never
  // reaches the transport.
  EXPECT_EQ(transport.dialed, (std::vector<std::string>{addr(1).with_p2p(peer)->to_string(),
                                                        addr(3).with_p2p(peer)->to_string()}));
  CountingWaker waker;
  Context cx = waker.context();
  // The mismatch still takes its place in the list, as an attempt that fails on its first poll, so
  // it ends up among the dial errors like others do.
  auto refused = attempts[1]->poll(cx);
  ASSERT_TRUE(refused.is_ready());
  ASSERT_FALSE(refused->result.has_value());
  EXPECT_EQ(refused->result.error().to_string(), "Multiaddr is not supported: " + addresses[1].to_string());
}

TEST(PendingOutgoingTask, AbortWinsOverADialThatFinishedInTheSameWakeUp) {
  auto [controls, attempts] = controlled_attempts(1);
  auto [abort_tx, abort_rx] = oneshot<char>();
  auto [events_tx, events_rx] = connection_channel<PendingTaskEvent>(0);
  auto task = pending_outgoing_task(ConnectionId::next(), DialAttempts(std::move(attempts), 1), std::move(abort_rx),
                                    events_tx);
  CountingWaker waker;
  Context cx = waker.context();
  // The first poll finds neither an abort nor a result, so the task is waiting on both when they
  // arrive together.
  EXPECT_TRUE(task->poll(cx).is_pending());
  controls[0].succeed(PeerId::random());
  { auto dropped = std::move(abort_tx); }
  // Dropping the sender is the abort signal; no value is sent. Since the dial result is ready too,
  // the outcome depends on the task looking at the abort first.
  EXPECT_TRUE(task->poll(cx).is_ready());
  auto event = events_rx.poll_recv(cx);
  ASSERT_TRUE(event.is_ready() && event->has_value());
  auto& failed = std::get<PendingTaskEvent::Failed>((*event)->value);
  auto& failure = std::get<PendingOutboundFailure>(failed.error);
  EXPECT_TRUE(std::holds_alternative<PendingOutboundFailure::Aborted>(failure.value));
}

// An established task over a yamux connection, with channels the test reads and writes.
class EstablishedTaskTest : public ::testing::Test {
 protected:
  using Command = ConnectionCommand<std::string>;
  using TaskEvent = ConnectionTaskEvent<std::string>;

  void start(std::size_t event_buffer, Duration idle = 60s) {
    auto pair = test::yamux_pair();
    // The far end is kept in the fixture because dropping it would make the connection fail while
    // the test runs.
    remote = std::move(pair.server);
    auto [command_tx, command_rx] = connection_channel<Command>(32);
    auto [event_tx, event_rx] = connection_channel<TaskEvent>(event_buffer);
    commands.emplace(std::move(command_tx));
    events.emplace(std::move(event_rx));
    Connection<test::RecordingHandler> connection(std::move(pair.client), test::RecordingHandler(script),
                                                  ConnectionSettings{timers, std::nullopt, 128, idle});
    task = established_task<test::RecordingHandler>(ConnectionId{1}, PeerId::random(), std::move(connection),
                                                    std::move(command_rx), std::move(event_tx));
  }
  // Returns true once the task has finished, after which it should not be polled again.
  bool poll_task() {
    Context cx = waker.context();
    return task->poll(cx).is_ready();
  }
  // The result doesn't matter; polling lets the far end process its input, which a graceful close
  // depends on.
  void poll_remote() {
    Context cx = waker.context();
    (void)remote->poll(cx);
  }
  // Empties the channel until nothing is waiting or it is closed. Events of a kind not named below
  // would leave no line.
  std::vector<std::string> take_events() {
    std::vector<std::string> taken;
    Context cx = waker.context();
    for (;;) {
      auto got = events->poll_recv(cx);
      if (got.is_pending() || !got->has_value()) return taken;
      std::visit(
          [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, TaskEvent::Notify>) taken.push_back("notify " + e.event);
            if constexpr (std::is_same_v<T, TaskEvent::AddressChange>) taken.push_back("address");
            if constexpr (std::is_same_v<T, TaskEvent::Closed>) {
              taken.push_back(e.error ? "closed " + e.error->debug() : "closed");
            }
          },
          (*got)->value);
    }
  }
  // A failed assertion here returns from this helper only, so the test itself would carry on.
  void command(std::string text) { ASSERT_TRUE(commands->try_send(Command{Command::NotifyHandler{std::move(text)}})); }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  std::shared_ptr<test::HandlerScript> script = std::make_shared<test::HandlerScript>();
  MuxerPtr remote;
  std::optional<SlotSender<Command>> commands;
  std::optional<SlotReceiver<TaskEvent>> events;
  BoxFuture<void> task;
  CountingWaker waker;
};

TEST_F(EstablishedTaskTest, CloseIsServedAfterTheCommandsBeforeItAndRefusesLaterOnes) {
  start(7);
  command("a");
  command("b");
  ASSERT_TRUE(commands->try_send(Command{Command::Close{}}));
  // The channel still accepts this one, as the task hasn't run yet, but it sits behind the close
  // and must not reach the handler.
  command("c");
  script->close_events.push_back("last words");
  // Both ends take turns because closing needs the far end's cooperation. The bound of 20 keeps a
  // stuck close from hanging the test.
  for (int i = 0; i < 20 && !poll_task(); ++i) poll_remote();
  EXPECT_EQ(script->seen, (std::vector<std::string>{"command a", "command b"}));
  EXPECT_EQ(take_events(), (std::vector<std::string>{"notify last words", "closed"}));
  // Once the task has ended, the channel must report itself as closed and not as full, so that the
  // caller knows that trying again is pointless.
  auto refused = commands->try_send(Command{Command::NotifyHandler{"d"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SendError<Command>::Kind::Closed);
}

TEST_F(EstablishedTaskTest, IdleConnectionEndsWithKeepAliveTimeoutAndNoGracefulClose) {
  start(7, 0s);
  // It finishes in one poll although the far end never gets a turn, so it can't have waited for a
  // closing exchange.
  EXPECT_TRUE(poll_task());
  EXPECT_EQ(take_events(), (std::vector<std::string>{"closed KeepAliveTimeout"}));
}

TEST_F(EstablishedTaskTest, FullEventChannelStopsCommandsUntilThePoolTakesEvents) {
  script->keep_alive = true;
  for (int i = 0; i < 5; ++i) script->notify("e" + std::to_string(i));
  start(1);
  // Five events against a buffer of 1: the task gets stuck waiting for room, so "x" stays unread
  // in its channel. Taking one event lets it get back to its commands.
  EXPECT_FALSE(poll_task());
  command("x");
  EXPECT_FALSE(poll_task());
  EXPECT_TRUE(script->seen.empty());
  Context cx = waker.context();
  auto first = events->poll_recv(cx);
  ASSERT_TRUE(first.is_ready());
  EXPECT_FALSE(poll_task());
  EXPECT_EQ(script->seen, (std::vector<std::string>{"command x"}));
}

TEST_F(EstablishedTaskTest, EndsSilentlyWhenThePoolIsGone) {
  script->keep_alive = true;
  start(7);
  // Only the command sender goes away. The event receiver stays so that the test can see that
  // nothing was sent, and keep-alive rules out an idle timeout as the reason for ending.
  commands.reset();
  EXPECT_TRUE(poll_task());
  EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace corvetail::p2p
