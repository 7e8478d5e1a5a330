/*
 * Checks which addresses the filter lets through to the transport it wraps. The wrapped transport
 * is scripted and writes its dials to a shared journal, so a test can tell a refusal by the filter
 * from one made further in. The rules depend on a process-wide subnet list and an environment
 * variable, which the fixture resets around each test.
 */
#include "core/node/dial_filter_transport.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "../../p2p/core/scripted_transport.hpp"
#include "core/node/local_subnets.hpp"
#include "p2p/core/counting_waker.hpp"

namespace corvetail::core {
namespace {

using p2p::testing::addr;
using p2p::testing::ScriptedTransport;
using p2p::testing::TestError;
using Filtered = p2p::TransportBox<std::string, p2p::IoError>;
using Incoming = p2p::TransportEvent<Filtered::element_type::ConnectionFuture, p2p::IoError>::Incoming;

// The inner boxing turns TestError into the IoError the filter works with.
Filtered filtered_over(std::unique_ptr<ScriptedTransport> inner) {
  return dial_filter_transport(p2p::box_transport(p2p::TransportBox<std::string, TestError>(std::move(inner))));
}

// The subnet list and the loopback switch are process-wide: each test sets what it needs
// and restores the old state.
class DialFilterTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty list no private address counts as local until a test installs a subnet.
    saved_ = replace_local_subnets({});
    unsetenv("CORVENODE_ALLOW_LOOPBACK");
    auto tcp = std::make_unique<ScriptedTransport>("tcp", "/ip", journal);
    // The transport takes ownership in the next step; this pointer stays usable for as long as
    // transport lives.
    inner = tcp.get();
    transport = filtered_over(std::move(tcp));
  }
  void TearDown() override {
    replace_local_subnets(saved_);
    unsetenv("CORVENODE_ALLOW_LOOPBACK");
  }

  bool inner_dialled(const std::string& address) const {
    return std::find(journal->begin(), journal->end(), "tcp dial " + address) != journal->end();
  }
  /// The refusal text when the dial failed as not supported; "dialled" when it went out.
  std::string dial(const std::string& address) {
    auto dialing = transport->dial(addr(address), {});
    if (dialing) return "dialled";
    if (!dialing.error().is_not_supported()) return "other error";
    // A refusal must carry the address that was asked for, unchanged.
    EXPECT_EQ(dialing.error().address(), addr(address));
    return dialing.error().to_string();
  }

  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  ScriptedTransport* inner = nullptr;
  Filtered transport;
  std::vector<LocalSubnet> saved_;
};

TEST_F(DialFilterTransportTest, LoopbackIsRefusedUnlessTheSwitchIsPresent) {
  EXPECT_EQ(dial("/ip4/127.0.0.1/tcp/4001"), "Multiaddr is not supported: /ip4/127.0.0.1/tcp/4001");
  EXPECT_FALSE(inner_dialled("/ip4/127.0.0.1/tcp/4001"));

  // The value is empty on purpose: the presence of the variable is what counts, not its content.
  setenv("CORVENODE_ALLOW_LOOPBACK", "", 1);
  EXPECT_EQ(dial("/ip4/127.0.0.1/tcp/4001"), "dialled");
  EXPECT_TRUE(inner_dialled("/ip4/127.0.0.1/tcp/4001"));
}

TEST_F(DialFilterTransportTest, Ipv6IsNotDialledOnAnyTransport) {
  for (const std::string address : {"/ip6/2a00:1450::1/tcp/4001", "/ip6/2a00:1450::1/udp/4001/quic-v1"}) {
    EXPECT_EQ(dial(address), "Multiaddr is not supported: " + address);
    // The journal shows that the filter refused by itself, without asking the inner transport.
    EXPECT_FALSE(inner_dialled(address));
  }
}

TEST_F(DialFilterTransportTest, PrivateAddressesFollowTheSubnetsOfTheMoment) {
  replace_local_subnets({LocalSubnet{0xC0A80100, 0xFFFFFF00}});  // 192.168.1.0/24
  EXPECT_EQ(dial("/ip4/192.168.1.7/tcp/4001"), "dialled");
  EXPECT_NE(dial("/ip4/10.0.0.7/tcp/4001"), "dialled");

  // The transport is not rebuilt, so the changed answers show that the list is consulted at each
  // dial.
  replace_local_subnets({LocalSubnet{0x0A000000, 0xFF000000}});  // 10.0.0.0/8
  EXPECT_NE(dial("/ip4/192.168.1.7/tcp/4001"), "dialled");
  EXPECT_EQ(dial("/ip4/10.0.0.7/tcp/4001"), "dialled");
}

TEST_F(DialFilterTransportTest, AcceptedAddressTheInnerTransportRefusesKeepsTheInnerRefusal) {
  auto tcp_only = std::make_unique<ScriptedTransport>("tcp", "/ip4/8.8.8.8/tcp", journal);
  auto filtered = filtered_over(std::move(tcp_only));
  auto dialing = filtered->dial(addr("/ip4/8.8.8.8/udp/4001/quic-v1"), {});
  ASSERT_FALSE(dialing);
  ASSERT_TRUE(dialing.error().is_not_supported());
  EXPECT_EQ(dialing.error().address(), addr("/ip4/8.8.8.8/udp/4001/quic-v1"));
  // A refusal by either layer looks the same to the caller; the journal entry proves that this one
  // came from the inner transport.
  EXPECT_TRUE(inner_dialled("/ip4/8.8.8.8/udp/4001/quic-v1"));
}

TEST_F(DialFilterTransportTest, InnerFailureComesBackWrapped) {
  inner->fails = true;
  auto dialing = transport->dial(addr("/ip4/8.8.8.8/tcp/4001"), {});
  ASSERT_FALSE(dialing);
  // A real failure must stay distinct from an unsupported address, and the inner text must survive
  // the wrapping.
  ASSERT_FALSE(dialing.error().is_not_supported());
  EXPECT_NE(dialing.error().error().debug().find("tcp failed"), std::string::npos);
}

TEST_F(DialFilterTransportTest, ListeningAndEventsPassThroughUntested) {
  // The fixture leaves loopback dialling off, yet listening on it works, since only dials are
  // filtered.
  auto listening = transport->listen_on(p2p::ListenerId{7}, addr("/ip4/127.0.0.1/tcp/0"));
  EXPECT_TRUE(listening);
  EXPECT_TRUE(inner->listeners.contains(7));
  EXPECT_TRUE(transport->remove_listener(p2p::ListenerId{7}));

  inner->push_event(inner->incoming(7, "accepted"));
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto event = transport->poll(cx);
  ASSERT_TRUE(event.is_ready());
  EXPECT_TRUE(std::holds_alternative<Incoming>(event->value));
  // The single event was handed over once and nothing was added by the filter.
  EXPECT_TRUE(transport->poll(cx).is_pending());
}

}  // namespace
}  // namespace corvetail::core
