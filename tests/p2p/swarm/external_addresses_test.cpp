/*
 * Swarm notifications are fed to the list of confirmed external addresses, and the tests check its
 * order, its size limit and the answer each notification gives. That answer is true only if the
 * set of addresses changed, so a mere reordering answers false.
 */
#include "p2p/swarm/external_addresses.hpp"

#include <gtest/gtest.h>

#include "../core/log_capture.hpp"
#include "swarm_notifications.hpp"

namespace corvetail::p2p {
namespace {

// Addresses differ in the port alone, which makes the port number stand for the address in the
// expected lists.
Multiaddr tcp_address(int port) { return *Multiaddr::parse("/ip4/198.51.100.1/tcp/" + std::to_string(port)); }

TEST(ExternalAddressesTest, NewestFirstAndRefreshOnlyReorders) {
  testing::LogCapture log;
  ExternalAddresses external;
  auto notify = testing::notifier(external);
  EXPECT_TRUE(notify.confirmed(tcp_address(1)));
  EXPECT_TRUE(notify.confirmed(tcp_address(2)));
  EXPECT_TRUE(notify.confirmed(tcp_address(3)));
  EXPECT_EQ(external.addresses(), (std::vector<Multiaddr>{tcp_address(3), tcp_address(2), tcp_address(1)}));
  // Confirming a known address moves it to the front: 3, 2, 1 becomes 1, 3, 2. It answers false
  // because nothing was added.
  EXPECT_FALSE(notify.confirmed(tcp_address(1)));
  EXPECT_EQ(external.addresses(), (std::vector<Multiaddr>{tcp_address(1), tcp_address(3), tcp_address(2)}));
  EXPECT_EQ(log.lines_with("Refreshed external address").size(), 1u);
}

TEST(ExternalAddressesTest, TwentyFirstPushesOutTheOldest) {
  testing::LogCapture log;
  ExternalAddresses external;
  auto notify = testing::notifier(external);
  for (int port = 1; port <= 21; ++port) EXPECT_TRUE(notify.confirmed(tcp_address(port)));
  ASSERT_EQ(external.addresses().size(), 20u);
  EXPECT_EQ(external.addresses().front(), tcp_address(21));
  // Ports 1 to 21 went in and 20 places exist, so port 1 is gone and port 2 is now the oldest.
  EXPECT_EQ(external.addresses().back(), tcp_address(2));
  auto removed = log.lines_with("Removing previously confirmed external address because we reached the address limit");
  ASSERT_EQ(removed.size(), 1u);
  // The space after the port matters: without it "/tcp/1" would also match the log line of port 10
  // or 19.
  EXPECT_NE(removed[0].find("external_address=/ip4/198.51.100.1/tcp/1 "), std::string::npos);
  EXPECT_NE(removed[0].find("address_limit=20"), std::string::npos);
}

TEST(ExternalAddressesTest, OtherNotificationsChangeNothing) {
  ExternalAddresses external;
  auto notify = testing::notifier(external);
  // An address we listen on, or one that belongs to another peer, is not a confirmed external
  // address of ours.
  EXPECT_FALSE(notify.new_listen_addr(tcp_address(1)));
  EXPECT_FALSE(notify.peer_external_addr(PeerId::random(), tcp_address(1)));
  EXPECT_TRUE(external.addresses().empty());
}

TEST(ExternalAddressesTest, ExpiryAnswersWhetherTheAddressWasThere) {
  ExternalAddresses external;
  auto notify = testing::notifier(external);
  notify.confirmed(tcp_address(1));
  notify.confirmed(tcp_address(2));
  // Expiring an unknown address answers false and leaves both entries in place.
  EXPECT_FALSE(notify.expired(tcp_address(3)));
  EXPECT_EQ(external.addresses().size(), 2u);
  EXPECT_TRUE(notify.expired(tcp_address(2)));
  EXPECT_EQ(external.addresses(), std::vector<Multiaddr>{tcp_address(1)});
  EXPECT_TRUE(notify.confirmed(tcp_address(2))) << "new again after its expiry";
  EXPECT_EQ(external.addresses().front(), tcp_address(2));
}

}  // namespace
}  // namespace corvetail::p2p
