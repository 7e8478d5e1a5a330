/*
 * Drives the request-response behaviour with no swarm: the tests play the swarm and the connection
 * handlers by calling its methods, then poll it until it is pending and compare its commands as
 * short lines of text. The request id ties things together, as send_request counts up from 1 in
 * every instance, the id picks the connection, and later reports are matched by it. A request goes
 * to a connected peer at once or waits for a dial, and it ends with one event. Time moves only
 * when a test advances the manual timer. Polling consumes commands, so tests drain those of the
 * set-up before they check the ones they are about.
 */
#include "p2p/protocols/request_response/behaviour.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::request_response {
namespace {

using namespace std::chrono_literals;

// The behaviour never touches streams here; a codec that is never called is enough.
struct UnusedCodec {
  using Request = std::string;
  using Response = std::string;
  // This future never completes. If the behaviour did start a read, it would stay pending and
  // produce no made-up result.
  BoxFuture<IoResult<Request>> read_request(const std::string&, AsyncStream&) { return never_future<IoResult<Request>>(); }
  BoxFuture<IoResult<Response>> read_response(const std::string&, AsyncStream&) {
    return never_future<IoResult<Response>>();
  }
  BoxFuture<IoResult<void>> write_request(const std::string&, AsyncStream&, Request) {
    return never_future<IoResult<void>>();
  }
  BoxFuture<IoResult<void>> write_response(const std::string&, AsyncStream&, Response) {
    return never_future<IoResult<void>>();
  }
};

using TestBehaviour = Behaviour<UnusedCodec>;
// Checked at compile time, so a behaviour that no longer fits the swarm's interface fails the
// build before any test runs.
static_assert(NetworkBehaviour<TestBehaviour>);

using Command = TestBehaviour::Command;
using BehaviourEvent = TestBehaviour::Event;
using Message = RequestResponseMessage<std::string, std::string>;
using EE = ExchangeEvent<std::string, std::string>;

// The result is dereferenced without a check, so the name must be a valid protocol name such as
// "/echo/1".
StreamProtocol protocol(const char* name) { return *StreamProtocol::try_from_owned(name); }

// One line per generated event: "out <id> <debug>", "in <id> <debug>", "response <id> <text>",
// "request <id> <text>", "sent <id>"; other commands: "dial", "notify <connection>".
std::string describe(Command& command) {
  // The connection is dereferenced, which relies on the behaviour addressing one particular
  // connection each time. The first number is the connection and the second the request.
  if (auto* notify = std::get_if<Command::NotifyHandler>(&command.value)) {
    return "notify " + std::to_string(notify->handler.connection->value) + " " +
           std::to_string(notify->event.request_id.value);
  }
  if (std::holds_alternative<Command::Dial>(command.value)) return "dial";
  // From here on the command must be a generated event; std::get throws on any other kind, which
  // fails the test.
  auto& event = std::get<Command::GenerateEvent>(command.value).event;
  if (auto* failed = std::get_if<BehaviourEvent::OutboundFailure>(&event.value)) {
    return "out " + std::to_string(failed->request_id.value) + " " + failed->error.debug();
  }
  if (auto* failed = std::get_if<BehaviourEvent::InboundFailure>(&event.value)) {
    return "in " + std::to_string(failed->request_id.value) + " " + failed->error.debug();
  }
  if (auto* sent = std::get_if<BehaviourEvent::ResponseSent>(&event.value)) {
    return "sent " + std::to_string(sent->request_id.value);
  }
  auto& message = std::get<BehaviourEvent::Message>(event.value).message;
  if (auto* response = std::get_if<Message::Response>(&message.value)) {
    return "response " + std::to_string(response->request_id.value) + " " + response->response;
  }
  // The last alternative left. A kind that none of the branches knows makes std::get throw instead
  // of giving a misleading line.
  auto& request = std::get<Message::Request>(message.value);
  return "request " + std::to_string(request.request_id.value) + " " + request.request;
}

// One behaviour, one peer and a clock moved by hand. The time limit of 30 seconds is what the
// time-out test counts against.
class RequestResponseBehaviourTest : public ::testing::Test {
 protected:
  // Comes before behaviour, which takes it in its initialiser.
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  TestBehaviour behaviour{UnusedCodec{}, {{protocol("/echo/1"), ProtocolSupport::Full}}, RequestResponseConfig{30s, 8},
                          timers};
  PeerId peer = PeerId::random();
  CountingWaker waker;
  Context cx = waker.context();

  std::vector<Command> drain() {
    std::vector<Command> commands;
    // Runs until the behaviour is pending. That last poll also leaves the waker registered, which
    // tests rely on when they count wake-ups afterwards.
    for (auto polled = behaviour.poll(cx); polled.is_ready(); polled = behaviour.poll(cx)) {
      commands.push_back(polled.take());
    }
    return commands;
  }
  std::vector<std::string> drain_described() {
    std::vector<std::string> lines;
    for (auto& command : drain()) lines.push_back(describe(command));
    return lines;
  }
  // The new handler is dropped on return. The behaviour's own records are enough for these tests;
  // the one that looks into a handler establishes its connection itself.
  ConnectionId connect_outbound(int port) {
    ConnectionId id = ConnectionId::next();
    EXPECT_TRUE(behaviour.handle_established_outbound_connection(id, peer, addr(port), Endpoint::Dialer, PortUse::Reuse));
    return id;
  }
  ConnectionId connect_inbound() {
    ConnectionId id = ConnectionId::next();
    EXPECT_TRUE(behaviour.handle_established_inbound_connection(id, peer, addr(1), addr(2)));
    return id;
  }
  // The default endpoint suits an accepted connection. For a dialled one the caller passes the
  // matching Dialer endpoint.
  void close(ConnectionId id, const ConnectionEndpoint& endpoint = ConnectedPoint::Listener{addr(1), addr(2)}) {
    behaviour.on_swarm_event(FromSwarm::ConnectionClosed{peer, id, endpoint, nullptr, 0});
  }
  // The default error is a temporary bound to a reference and lives until the call ends, which
  // covers the event that uses it.
  void dial_failed(const std::optional<PeerId>& who, const DialError& error = DialError::NoAddresses{},
                   ConnectionId id = ConnectionId::next()) {
    behaviour.on_swarm_event(FromSwarm::DialFailure{who, id, error});
  }
  std::vector<Multiaddr> dial_addresses() {
    // Asks as the swarm does before it dials, with no addresses of its own, so the list holds just
    // what the behaviour adds. value() throws if the dial is refused.
    return behaviour.handle_pending_outbound_connection(ConnectionId::next(), peer, {}, Endpoint::Dialer).value();
  }
};

TEST_F(RequestResponseBehaviourTest, RequestsSpreadOverThePeersConnectionsByTheirId) {
  ConnectionId a = connect_outbound(1);
  ConnectionId b = connect_outbound(2);
  ConnectionId c = connect_inbound();
  // Uses up ids 1 to 6, two full rounds over three connections, so the requests under test start
  // at 7.
  for (int i = 1; i <= 6; ++i) behaviour.send_request(peer, "skip");
  drain();
  EXPECT_EQ(behaviour.send_request(peer, "x").value, 7u);
  behaviour.send_request(peer, "y");
  behaviour.send_request(peer, "z");
  auto id = [](ConnectionId connection) { return std::to_string(connection.value); };
  // The id modulo the number of connections picks one in order of arrival: 7 % 3 = 1 is b, 8 % 3 =
  // 2 is c, 9 % 3 = 0 is a. Dialled and accepted connections count alike.
  EXPECT_EQ(drain_described(), (std::vector<std::string>{"notify " + id(b) + " 7", "notify " + id(c) + " 8",
                                                          "notify " + id(a) + " 9"}));
}

TEST_F(RequestResponseBehaviourTest, ClosureFailsOwedThenAwaitedRequestsAndTheNextRequestDialsAgain) {
  ConnectionId only = connect_inbound();
  behaviour.send_request(peer, "a");  // id 1
  drain();
  // Inbound ids come from the handler's side, so the test picks them freely. The receiving half
  // dies with each pass of the loop, yet both requests still count as owed an answer.
  for (std::uint64_t id : {3, 5}) {
    auto [reply, answer] = oneshot<std::string>();
    behaviour.on_connection_handler_event(peer, only, EE(EE::RequestReceived{InboundRequestId{id}, "q", std::move(reply)}));
  }
  EXPECT_EQ(drain_described(), (std::vector<std::string>{"request 3 q", "request 5 q"}));
  close(only);
  auto lines = drain_described();
  ASSERT_EQ(lines.size(), 3u);
  // Sorting stops before the third line, so the check still proves that failed inbound requests
  // are reported ahead of the outbound one.
  std::sort(lines.begin(), lines.begin() + 2);  // a connection's ids come in no order
  EXPECT_EQ(lines, (std::vector<std::string>{"in 3 ConnectionClosed", "in 5 ConnectionClosed", "out 1 ConnectionClosed"}));

  // The peer is no longer connected: the next request waits for a dial.
  behaviour.send_request(peer, "b");
  EXPECT_EQ(drain_described(), std::vector<std::string>{"dial"});
}

TEST_F(RequestResponseBehaviourTest, OneConnectionClosingLeavesTheOtherForLaterRequests) {
  ConnectionId a = connect_outbound(1);
  ConnectionId b = connect_outbound(2);
  // With two connections, 1 % 2 = 1 picks the second, b, the one that is closed next.
  behaviour.send_request(peer, "x");  // id 1 on b
  drain();
  close(b, ConnectedPoint::Dialer{addr(2), Endpoint::Dialer, PortUse::Reuse});
  EXPECT_EQ(drain_described(), std::vector<std::string>{"out 1 ConnectionClosed"});
  behaviour.send_request(peer, "y");
  // One connection is left, so every id maps to it. The request goes out directly and no dial is
  // needed.
  EXPECT_EQ(drain_described(), std::vector<std::string>{"notify " + std::to_string(a.value) + " 2"});
}

TEST_F(RequestResponseBehaviourTest, QueuedRequestsShareOneDialAndGoInOrderToTheFirstConnection) {
  EXPECT_EQ(behaviour.send_request(peer, "a").value, 1u);
  behaviour.send_request(peer, "b");
  auto commands = drain();
  // The second request joins the first in the queue and does not ask for another dial.
  ASSERT_EQ(commands.size(), 1u);
  auto& dial = std::get<Command::Dial>(commands[0].value).opts;
  EXPECT_EQ(dial.peer_id, peer);
  // The list is empty because the addresses are gathered later: the flag below makes the swarm ask
  // its behaviours, this one included, through handle_pending_outbound_connection.
  EXPECT_TRUE(dial.addresses.empty());
  EXPECT_TRUE(dial.extend_addresses_through_behaviour);
  // Keeps the swarm from opening a second connection when the peer is already connected or being
  // dialled for another reason.
  EXPECT_EQ(dial.condition, PeerCondition::DisconnectedAndNotDialing);
  EXPECT_EQ(dial.role_override, Endpoint::Dialer);
  EXPECT_FALSE(dial.dial_concurrency_factor_override);

  // The first connection registered takes them all, even one the peer opened.
  ConnectionId id = ConnectionId::next();
  auto handler = behaviour.handle_established_inbound_connection(id, peer, addr(1), addr(2));
  ASSERT_TRUE(handler);
  // The queued requests were placed in the handler when it was created, so two polls yield them
  // with no NotifyHandler command in between. The third finds nothing more.
  EXPECT_TRUE(handler->poll(cx).is_ready());
  EXPECT_TRUE(handler->poll(cx).is_ready());
  EXPECT_TRUE(handler->poll(cx).is_pending());
  (void)connect_outbound(3);
  // The later connection got none of the queue. Closing the first fails both requests, which shows
  // that both were recorded as its own.
  close(id);
  auto lines = drain_described();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"out 1 ConnectionClosed", "out 2 ConnectionClosed"}));
}

TEST_F(RequestResponseBehaviourTest, DialFailureEndsEveryQueuedRequestOfThePeerInSendOrder) {
  const PeerId other = PeerId::random();
  // The ids run across peers: this peer gets 1, 3 and 4, and the other gets 2.
  behaviour.send_request(peer, "a");
  behaviour.send_request(other, "b");
  behaviour.send_request(peer, "c");
  behaviour.send_request(peer, "d");
  drain();
  dial_failed(std::nullopt);        // no peer: nothing
  dial_failed(PeerId::random());    // nothing queued: nothing
  // A dial that was never started because its condition did not hold ends the requests too.
  // Otherwise they would wait until their time limit.
  dial_failed(peer, DialError::DialPeerConditionFalse{PeerCondition::DisconnectedAndNotDialing});
  dial_failed(peer);                // already ended
  // Id 2 is missing since the other peer's request is still waiting for its own dial.
  EXPECT_EQ(drain_described(),
            (std::vector<std::string>{"out 1 DialFailure", "out 3 DialFailure", "out 4 DialFailure"}));
}

TEST_F(RequestResponseBehaviourTest, QueuedRequestsAreBoundedInNumberAndTime) {
  // Fills the queue exactly to its bound. All of these share a single dial.
  for (std::size_t i = 0; i < kMaxQueuedRequestsPerPeer; ++i) behaviour.send_request(peer, "r");
  EXPECT_EQ(drain_described(), std::vector<std::string>{"dial"});
  // Even a refused request gets an id. The refusal arrives as an event under that id, so a caller
  // handles it like any other failure.
  const auto refused = behaviour.send_request(peer, "one too many");
  auto lines = drain_described();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "out " + std::to_string(refused.value) + " Io(Other: too many requests waiting for a connection)");

  // Nobody reports the dial: each request ends with Timeout at its time limit, once.
  timers->advance(29s);
  EXPECT_TRUE(drain().empty());
  // The last poll of the drain above registered the waker, so the timer has to wake it at 29 + 1 =
  // 30 seconds. Without that wake the swarm would not poll and the time-outs would go unseen.
  const int wakes = waker.count();
  timers->advance(1s);
  EXPECT_GT(waker.count(), wakes);
  lines = drain_described();
  // Every queued request gets its own time-out, starting with the oldest. The refused one is not
  // among them, as it had already ended.
  EXPECT_EQ(lines.size(), kMaxQueuedRequestsPerPeer);
  EXPECT_EQ(lines.front(), "out 1 Timeout");
  // The dial's failure comes too late: the queue is empty, and no request is ended a second time.
  dial_failed(peer);
  EXPECT_TRUE(drain().empty());
}

TEST_F(RequestResponseBehaviourTest, ARefusedConnectionEndsTheRequestsItsHandlerTook) {
  behaviour.send_request(peer, "a");
  drain();
  // The handler takes the queued request as soon as the connection is established, before anyone
  // can know that it will be refused.
  ConnectionId refused = connect_outbound(1);
  // A later member refused the connection; the swarm reports a failed dial with its id.
  dial_failed(peer, DialError::Denied{ConnectionDenied{Error{"limit"}}}, refused);
  // The failed dial carries the refused connection's id, so the request ends as one lost with its
  // connection and not as DialFailure.
  EXPECT_EQ(drain_described(), std::vector<std::string>{"out 1 ConnectionClosed"});
  behaviour.send_request(peer, "b");
  // The refused connection must be forgotten as well. If it still counted, this request would be
  // sent to it and no dial would follow.
  EXPECT_EQ(drain_described(), std::vector<std::string>{"dial"});
}

TEST_F(RequestResponseBehaviourTest, DialAddressesAreDialledOnesThenCachedOnes) {
  // Ends in the peer's id. The failure further down has to name the address in this same full form
  // for it to be found.
  const Multiaddr cached = *Multiaddr::parse("/ip4/10.0.0.1/tcp/7/p2p/" + peer.to_base58());
  behaviour.on_swarm_event(FromSwarm::PeerExternalAddr{peer, cached});
  EXPECT_EQ(dial_addresses(), std::vector<Multiaddr>{cached});

  ConnectionId dialled = connect_outbound(5);
  (void)connect_inbound();  // an accepted connection contributes nothing
  // The address of the open connection goes ahead of the cached one, since it is known to have
  // worked.
  EXPECT_EQ(dial_addresses(), (std::vector<Multiaddr>{addr(5), cached}));
  // Without a peer there is nothing to look up, so the dial goes on with no addresses added and is
  // not refused.
  EXPECT_TRUE(behaviour.handle_pending_outbound_connection(ConnectionId::next(), std::nullopt, {}, Endpoint::Dialer)
                  ->empty());

  // The connection turns out to be an accepted one: it offers no address any more.
  const ConnectionEndpoint old_endpoint = ConnectedPoint::Dialer{addr(5), Endpoint::Dialer, PortUse::Reuse};
  const ConnectionEndpoint accepted = ConnectedPoint::Listener{addr(1), addr(6)};
  // The change is matched by connection id and replaces the stored address. An accepted connection
  // has none to offer, so the list shrinks to the cached one.
  behaviour.on_swarm_event(FromSwarm::AddressChange{peer, dialled, old_endpoint, accepted});
  EXPECT_EQ(dial_addresses(), std::vector<Multiaddr>{cached});
  const ConnectionEndpoint redialled = ConnectedPoint::Dialer{addr(8), Endpoint::Dialer, PortUse::Reuse};
  behaviour.on_swarm_event(FromSwarm::AddressChange{peer, dialled, accepted, redialled});
  EXPECT_EQ(dial_addresses(), (std::vector<Multiaddr>{addr(8), cached}));

  // A transport failure at the cached address forgets it.
  DialErrors errors;
  // Names the cached address alone, so the address of the open connection must stay in the list.
  errors.emplace_back(cached, TransportError<IoError>::other(IoError(IoErrorKind::ConnectionRefused)));
  dial_failed(peer, DialError::Transport{errors});
  EXPECT_EQ(dial_addresses(), std::vector<Multiaddr>{addr(8)});
}

// One row of the table below: a report a handler can make, whether it concerns an inbound request,
// and the single line expected from it.
struct HandlerReport {
  const char* name;
  // A function instead of a finished event, because each report is delivered twice and every
  // delivery needs an event of its own.
  std::function<EE(std::uint64_t id)> make;
  bool inbound;
  const char* line;  // with the id 1
};

TEST_F(RequestResponseBehaviourTest, EveryHandlerReportEndsItsRequestOnce) {
  const std::vector<HandlerReport> reports = {
      {"response", [](std::uint64_t id) { return EE(EE::ResponseReceived{OutboundRequestId{id}, "pong"}); }, false,
       "response 1 pong"},
      {"outbound timeout", [](std::uint64_t id) { return EE(EE::OutboundTimedOut{OutboundRequestId{id}}); }, false,
       "out 1 Timeout"},
      {"unsupported", [](std::uint64_t id) { return EE(EE::OutboundUnsupported{OutboundRequestId{id}}); }, false,
       "out 1 UnsupportedProtocols"},
      {"outbound io",
       [](std::uint64_t id) {
         return EE(EE::OutboundFailed{OutboundRequestId{id}, IoError(IoErrorKind::Other, "max sub-streams reached")});
       },
       false, "out 1 Io(Other: max sub-streams reached)"},
      {"sent", [](std::uint64_t id) { return EE(EE::ResponseSent{InboundRequestId{id}}); }, true, "sent 1"},
      {"omission", [](std::uint64_t id) { return EE(EE::ResponseOmitted{InboundRequestId{id}}); }, true,
       "in 1 ResponseOmission"},
      {"inbound timeout", [](std::uint64_t id) { return EE(EE::InboundTimedOut{InboundRequestId{id}}); }, true,
       "in 1 Timeout"},
      {"inbound io",
       [](std::uint64_t id) { return EE(EE::InboundFailed{InboundRequestId{id}, IoError(IoErrorKind::BrokenPipe)}); },
       true, "in 1 Io(BrokenPipe: broken pipe)"},
  };
  for (const auto& report : reports) {
    SCOPED_TRACE(report.name);
    // A new instance for each row starts counting at 1 again, which is why every expected line can
    // carry the id 1.
    TestBehaviour fresh{UnusedCodec{}, {{protocol("/echo/1"), ProtocolSupport::Full}}, RequestResponseConfig{}, timers};
    ConnectionId id = ConnectionId::next();
    ASSERT_TRUE(fresh.handle_established_inbound_connection(id, peer, addr(1), addr(2)));
    // The request has to be known before the report arrives: an inbound one through
    // RequestReceived, an outbound one through send_request. A report for an unknown id would not
    // reach the application as an event.
    if (report.inbound) {
      auto [reply, answer] = oneshot<std::string>();
      fresh.on_connection_handler_event(peer, id, EE(EE::RequestReceived{InboundRequestId{1}, "q", std::move(reply)}));
    } else {
      fresh.send_request(peer, "ping");
    }
    // Throws away the commands of the set-up, the delivered request or the notification, so that
    // what follows holds just the outcome.
    while (fresh.poll(cx).is_ready()) {
    }
    // A second report for the same id (a time-out racing the answer) is not reported again.
    fresh.on_connection_handler_event(peer, id, report.make(1));
    fresh.on_connection_handler_event(peer, id, report.make(1));
    // Closing the connection would fail any request still on record. No extra ConnectionClosed
    // line appears, so the first report did remove it.
    fresh.on_swarm_event(FromSwarm::ConnectionClosed{peer, id, ConnectedPoint::Listener{addr(1), addr(2)}, nullptr, 0});
    std::vector<std::string> lines;
    for (auto polled = fresh.poll(cx); polled.is_ready(); polled = fresh.poll(cx)) {
      auto command = polled.take();
      lines.push_back(describe(command));
    }
    EXPECT_EQ(lines, std::vector<std::string>{report.line});
  }
}

TEST_F(RequestResponseBehaviourTest, ReportsForRequestsTheApplicationNeverSawAreOnlyLogged) {
  // Has to exist before the reports are made, as it sees only what is logged during its lifetime.
  testing::LogCapture log;
  ConnectionId id = connect_inbound();
  // No RequestReceived came for ids 4 and 5, as happens when a stream fails before its request was
  // read. An event would name a request the application cannot know.
  behaviour.on_connection_handler_event(peer, id, EE(EE::InboundTimedOut{InboundRequestId{4}}));
  behaviour.on_connection_handler_event(
      peer, id, EE(EE::InboundFailed{InboundRequestId{5}, IoError(IoErrorKind::UnexpectedEof, "early end")}));
  // Closed before request 6 arrives, so that request belongs to a connection the behaviour has
  // already forgotten.
  close(id);
  auto [reply, answer] = oneshot<std::string>();
  behaviour.on_connection_handler_event(peer, id, EE(EE::RequestReceived{InboundRequestId{6}, "late", std::move(reply)}));
  // The late request is not passed on either: with the connection gone there is no way to answer
  // it.
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(log.lines_with("Inbound request timeout for an unknown request_id (4)").size(), 1u);
  EXPECT_EQ(log.lines_with("Inbound failure is reported for an unknown request_id (5): early end").size(), 1u);
  EXPECT_EQ(log.lines_with("closed after `Event::Request` (6) has been emitted.").size(), 1u);
  // The dropped request's channel is closed, so its stream ends unanswered.
  EXPECT_TRUE(answer.poll(cx).is_ready());
}

TEST_F(RequestResponseBehaviourTest, SendResponseGivesTheResponseBackWhenTheStreamIsGone) {
  ConnectionId id = connect_inbound();
  auto [reply, answer] = oneshot<std::string>();
  // Two requests, so that one can lose its receiving half while the other keeps it. Both are
  // delivered before anything is answered.
  auto [gone_reply, gone_answer] = oneshot<std::string>();
  behaviour.on_connection_handler_event(peer, id, EE(EE::RequestReceived{InboundRequestId{1}, "a", std::move(reply)}));
  behaviour.on_connection_handler_event(peer, id,
                                        EE(EE::RequestReceived{InboundRequestId{2}, "b", std::move(gone_reply)}));
  std::vector<ResponseChannel<std::string>> channels;
  for (auto& command : drain()) {
    auto& message = std::get<BehaviourEvent::Message>(std::get<Command::GenerateEvent>(command.value).event.value).message;
    // The channel can only be moved, so it is taken out of the event. Whoever holds it can send
    // one response.
    channels.push_back(std::move(std::get<Message::Request>(message.value).channel));
  }
  ASSERT_EQ(channels.size(), 2u);
  { auto dropped = std::move(gone_answer); }
  // The receiving half is gone, so the response comes back unchanged and the caller can keep or
  // reuse it.
  EXPECT_EQ(behaviour.send_response(std::move(channels[1]), "late"), std::optional<std::string>("late"));
  // nullopt means that the response was handed over. It does not yet mean that the remote has
  // received it.
  EXPECT_EQ(behaviour.send_response(std::move(channels[0]), "answer"), std::nullopt);
  auto delivered = answer.poll(cx);
  ASSERT_TRUE(delivered.is_ready());
  EXPECT_EQ(*delivered, std::optional<std::string>("answer"));
}

TEST_F(RequestResponseBehaviourTest, InboundOnlyInstanceStillNumbersItsRequests) {
  // With inbound support alone the instance has no protocol it could send requests with.
  TestBehaviour store{UnusedCodec{}, {{protocol("/store/1"), ProtocolSupport::Inbound}}, RequestResponseConfig{}, timers};
  EXPECT_EQ(store.send_request(peer, "x").value, 1u);
  auto first = store.poll(cx);
  ASSERT_TRUE(first.is_ready());
  // The missing outbound protocol does not stop the request here. It is queued and dialled for
  // like any other.
  EXPECT_EQ(describe(*first), "dial");
  ConnectionId id = ConnectionId::next();
  ASSERT_TRUE(store.handle_established_inbound_connection(id, peer, addr(1), addr(2)));
  // The first request went to the handler when the connection was established, so the next command
  // concerns this one.
  store.send_request(peer, "y");
  auto notify = store.poll(cx);
  ASSERT_TRUE(notify.is_ready());
  // The request is passed on with an empty protocol list, which leaves it to the handler to find
  // that nothing can be negotiated.
  EXPECT_TRUE(std::get<Command::NotifyHandler>(notify->value).event.protocols.empty());
}

TEST_F(RequestResponseBehaviourTest, PollWaitsForTheNextCommand) {
  EXPECT_TRUE(behaviour.poll(cx).is_pending());
  // The pending poll before this stored the waker. send_request has to use it, because a swarm
  // that is asleep would otherwise not come back for the new command.
  const int wakes = waker.count();
  behaviour.send_request(peer, "a");
  EXPECT_GT(waker.count(), wakes);
  EXPECT_TRUE(behaviour.poll(cx).is_ready());
}

// A codec that reads on behalf of one peer: every copy handed out names its peer in a shared log.
struct PerPeerCodec : UnusedCodec {
  // Shared by pointer, so the copies kept by the behaviour and by its handlers all write to the
  // list the test reads.
  std::shared_ptr<std::vector<PeerId>> handed_out = std::make_shared<std::vector<PeerId>>();
  // Can be const although it records the peer, since what changes is the shared list and not the
  // codec.
  PerPeerCodec for_peer(const PeerId& peer) const {
    handed_out->push_back(peer);
    return *this;
  }
};

TEST_F(RequestResponseBehaviourTest, EachConnectionGetsItsPeersCopyOfTheCodec) {
  PerPeerCodec codec;
  Behaviour<PerPeerCodec> budgeted{codec, {{protocol("/echo/1"), ProtocolSupport::Full}}, RequestResponseConfig{}, timers};
  const PeerId other = PeerId::random();
  ASSERT_TRUE(budgeted.handle_established_inbound_connection(ConnectionId::next(), peer, addr(1), addr(2)));
  ASSERT_TRUE(budgeted.handle_established_outbound_connection(ConnectionId::next(), other, addr(3), Endpoint::Dialer,
                                                              PortUse::Reuse));
  ASSERT_TRUE(budgeted.handle_established_inbound_connection(ConnectionId::next(), peer, addr(4), addr(5)));
  // One entry for each connection, in the order they were established. The first peer shows up
  // twice, so its copy is not reused for its second connection, and both directions ask for one.
  EXPECT_EQ(*codec.handed_out, (std::vector<PeerId>{peer, other, peer}));
}

TEST(RequestResponseFailures, DisplayTexts) {
  using OK = OutboundFailure::Kind;
  using IK = InboundFailure::Kind;
  // The kinds without an inner error come with nullopt. For an IO failure the text adds the
  // error's message but not its kind, whereas debug() prints both, as in "Io(Other: ...)".
  const std::pair<OutboundFailure, const char*> outbound[] = {
      {{OK::DialFailure, std::nullopt}, "Failed to dial the requested peer"},
      {{OK::Timeout, std::nullopt}, "Timeout while waiting for a response"},
      {{OK::ConnectionClosed, std::nullopt}, "Connection was closed before a response was received"},
      {{OK::UnsupportedProtocols, std::nullopt}, "The remote supports none of the requested protocols"},
      {OutboundFailure::io(IoError(IoErrorKind::Other, "max sub-streams reached")),
       "IO error on outbound stream: max sub-streams reached"},
  };
  for (const auto& [failure, text] : outbound) EXPECT_EQ(failure.display(), text);
  // Time-out and closure are worded differently from the outbound side, since here it is the local
  // response that was not delivered.
  const std::pair<InboundFailure, const char*> inbound[] = {
      {{IK::Timeout, std::nullopt}, "Timeout while receiving request or sending response"},
      {{IK::ConnectionClosed, std::nullopt}, "Connection was closed before a response could be sent"},
      {{IK::UnsupportedProtocols, std::nullopt}, "The local peer supports none of the protocols requested by the remote"},
      {{IK::ResponseOmission, std::nullopt},
       "The response channel was dropped without sending a response to the remote"},
      {InboundFailure::io(IoError(IoErrorKind::BrokenPipe, "gone")), "IO error on inbound stream: gone"},
  };
  for (const auto& [failure, text] : inbound) EXPECT_EQ(failure.display(), text);
}

}  // namespace
}  // namespace corvetail::p2p::request_response
