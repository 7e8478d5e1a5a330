#include "p2p/protocols/autonat/server_requests.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::p2p::autonat {
namespace {

using request_response::InboundRequestId;
using request_response::ResponseChannel;

class ServerRequestsTest : public ::testing::Test {
 protected:
  // A request from the client with a fresh answer channel whose receiving end is kept.
  std::variant<ServerProbeStarted, ServerProbeFailure> ask(std::uint64_t request_id) {
    auto [sender, receiver] = oneshot<DialResponse>();
    answers.push_back(std::move(receiver));
    Asker asker{client, false, true, *Multiaddr::parse("/ip4/5.6.7.8/tcp/51000")};
    DialRequest request{client, {*Multiaddr::parse("/ip4/10.0.0.5/tcp/4001")}};
    return autonat_server_on_request(probes, admission, asker, InboundRequestId{request_id}, request,
                                     ResponseChannel<DialResponse>(std::move(sender)), Instant{});
  }
  std::optional<DialResponse> answer(std::size_t i) {
    auto polled = answers.at(i).poll(cx);
    if (polled.is_pending() || !*polled) return std::nullopt;
    return **polled;
  }

  ServerProbes probes;
  DialBackAdmission admission;
  PeerId client = PeerId::random();
  std::vector<OneshotReceiver<DialResponse>> answers;
  CountingWaker waker;
  Context cx = waker.context();
};

TEST_F(ServerRequestsTest, AnAcceptedRequestDialsBackOnceAndIsAnsweredByItsOwnConnection) {
  auto started = ask(1);
  ASSERT_TRUE(std::holds_alternative<ServerProbeStarted>(started));
  const auto& probe = std::get<ServerProbeStarted>(started);
  const Multiaddr expected = Multiaddr::parse("/ip4/5.6.7.8/tcp/4001")->with(proto::P2p{client});
  EXPECT_EQ(probe.addresses, std::vector<Multiaddr>{expected});
  EXPECT_EQ(probe.dial.addresses, probe.addresses);
  EXPECT_EQ(probe.dial.condition, PeerCondition::Always);
  EXPECT_FALSE(probe.dial.extend_addresses_through_behaviour);
  EXPECT_EQ(probe.dial.dial_concurrency_factor_override, std::optional<std::uint8_t>(1));
  EXPECT_EQ(probe.dial.port_use, PortUse::New);
  EXPECT_FALSE(answer(0));

  auto second = ask(2);  // still pending: refused at once
  ASSERT_TRUE(std::holds_alternative<ServerProbeFailure>(second));
  EXPECT_EQ(answer(1)->status_text, std::optional<std::string>("dial-back already ongoing"));

  // A connection made for another reason, or at another address, does not complete the probe.
  EXPECT_FALSE(autonat_server_on_outbound_connection(probes, client, expected, ConnectionId::next()));
  EXPECT_FALSE(autonat_server_on_outbound_connection(probes, client, *Multiaddr::parse("/ip4/9.9.9.9/tcp/1"),
                                                     probe.dial.connection_id));
  auto done = autonat_server_on_outbound_connection(probes, client, expected, probe.dial.connection_id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->probe_id, probe.probe_id);
  auto reached = answer(0);
  ASSERT_TRUE(reached && reached->result);
  EXPECT_EQ(*reached->result, expected);
  EXPECT_TRUE(probes.ongoing.empty());
}

}  // namespace
}  // namespace corvetail::p2p::autonat
