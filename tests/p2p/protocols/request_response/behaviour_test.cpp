#include "p2p/protocols/request_response/behaviour.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::p2p::request_response {
namespace {

using namespace std::chrono_literals;

// The behaviour never touches streams here; a codec that is never called is enough.
struct UnusedCodec {
  using Request = std::string;
  using Response = std::string;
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
using Command = TestBehaviour::Command;
using Event = TestBehaviour::Event;
using EE = ExchangeEvent<std::string, std::string>;

Multiaddr addr(int port) { return *Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port)); }

class BehaviourTest : public ::testing::Test {
 protected:
  TestBehaviour behaviour{BehaviourConfig{{*StreamProtocol::try_from_owned("/echo/1")},
                                          {*StreamProtocol::try_from_owned("/echo/1")},
                                          8,
                                          30s},
                          UnusedCodec{}, std::make_shared<ManualTimerSource>()};
  PeerId peer = PeerId::random();

  std::vector<Command> drain() {
    std::vector<Command> commands;
    while (auto command = behaviour.poll()) commands.push_back(std::move(*command));
    return commands;
  }
  // "failed <id> <kind>" for every outbound failure generated, in order.
  static std::vector<std::string> outbound_failures(std::vector<Command>& commands) {
    std::vector<std::string> failures;
    for (auto& command : commands) {
      auto* generated = std::get_if<Command::GenerateEvent>(&command.value);
      if (generated == nullptr) continue;
      if (auto* failed = std::get_if<Event::OutboundFailed>(&generated->event.value)) {
        failures.push_back("failed " + std::to_string(failed->request_id.value) + " " + failed->error.debug());
      }
    }
    return failures;
  }
};

TEST_F(BehaviourTest, RequestsToAPeerBeingDialledShareOneDialAndFailTogether) {
  EXPECT_EQ(behaviour.send_request(peer, "a").value, 1u);
  EXPECT_EQ(behaviour.send_request(peer, "b").value, 2u);
  auto commands = drain();
  ASSERT_EQ(commands.size(), 1u);
  auto& dial = std::get<Command::Dial>(commands[0].value).opts;
  EXPECT_EQ(dial.peer_id, peer);
  EXPECT_TRUE(dial.extend_addresses_through_behaviour);
  EXPECT_EQ(dial.condition, PeerCondition::DisconnectedAndNotDialing);
  behaviour.on_dial_failure(peer);
  behaviour.on_dial_failure(peer);
  auto failures = drain();
  EXPECT_EQ(outbound_failures(failures), (std::vector<std::string>{"failed 1 DialFailure", "failed 2 DialFailure"}));
}

TEST_F(BehaviourTest, WaitingRequestsGoToTheFirstConnectionAndEndOnceWhenItCloses) {
  behaviour.send_request(peer, "a");
  behaviour.send_request(peer, "b");
  drain();
  ConnectionId id = ConnectionId::next();
  auto handler = behaviour.handle_established_inbound_connection(id, peer, addr(1), addr(2));
  CountingWaker waker;
  Context cx = waker.context();
  EXPECT_TRUE(handler.poll(cx).is_ready());
  EXPECT_TRUE(handler.poll(cx).is_ready());
  EXPECT_TRUE(behaviour.is_pending_outbound(peer, OutboundRequestId{1}));
  behaviour.on_connection_closed(peer, id);
  // A late report from the closed connection's handler finds nothing to answer.
  behaviour.on_connection_handler_event(peer, id, EE(EE::ResponseReceived{OutboundRequestId{1}, "late"}));
  auto commands = drain();
  auto failures = outbound_failures(commands);
  std::sort(failures.begin(), failures.end());  // a connection's ids are kept in no order
  EXPECT_EQ(failures, (std::vector<std::string>{"failed 1 ConnectionClosed", "failed 2 ConnectionClosed"}));
  EXPECT_EQ(commands.size(), 2u);
  EXPECT_FALSE(behaviour.is_pending_outbound(peer, OutboundRequestId{1}));
}

TEST_F(BehaviourTest, RequestsSpreadOverThePeersConnectionsByIdAndAResponseEndsOnce) {
  ConnectionId first = ConnectionId::next();
  ConnectionId second = ConnectionId::next();
  (void)behaviour.handle_established_outbound_connection(first, peer, addr(1), Endpoint::Dialer, PortUse::Reuse);
  (void)behaviour.handle_established_outbound_connection(second, peer, addr(2), Endpoint::Dialer, PortUse::Reuse);
  behaviour.send_request(peer, "odd");   // id 1
  behaviour.send_request(peer, "even");  // id 2
  auto commands = drain();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(std::get<Command::NotifyHandler>(commands[0].value).handler.connection, second);
  EXPECT_EQ(std::get<Command::NotifyHandler>(commands[1].value).handler.connection, first);
  behaviour.on_connection_handler_event(peer, second, EE(EE::ResponseReceived{OutboundRequestId{1}, "pong"}));
  behaviour.on_connection_handler_event(peer, second, EE(EE::OutboundTimedOut{OutboundRequestId{1}}));
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  auto& response = std::get<Event::ResponseMessage>(std::get<Command::GenerateEvent>(events[0].value).event.value);
  EXPECT_EQ(response.response, "pong");
}

}  // namespace
}  // namespace corvetail::p2p::request_response
