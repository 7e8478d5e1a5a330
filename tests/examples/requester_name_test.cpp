// The name the inbox node counts a requester under: one subscriber handed a whole IPv6 /64
// must count once however many of its addresses it posts from, and an IPv4 peer reached over
// a dual-stack socket must count as the same IPv4 peer.
#include "examples/inbox_node/requester_name.hpp"

#include <gtest/gtest.h>

namespace corvetail::examples::inbox_node {
namespace {

struct NameCase {
  const char* ip;
  const char* name;
};

TEST(RequesterName, CountsAnIpv6NetworkOnceAndAMappedIpv4AddressAsItself) {
  const NameCase cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(requester_name(c.ip), c.name) << c.ip;
}

}  // namespace
}  // namespace corvetail::examples::inbox_node
