#include "p2p/protocols/relay/rate_limiter.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p::relay {
namespace {

using std::chrono::seconds;

const Instant kStart{};
const Multiaddr kAddress = *Multiaddr::parse("/ip4/1.2.3.4/tcp/1");

// Admissions of one key at the given seconds, as a string of 'y' and 'n'.
std::string pattern(RateLimiter& limiter, const PeerId& peer, const Multiaddr& address, std::vector<int> at) {
  std::string out;
  for (int second : at) out += limiter.admit(peer, address, kStart + seconds(second)) ? 'y' : 'n';
  return out;
}

TEST(RateLimiterTest, BucketsRefillByWholeIntervalsFromTheLastRefill) {
  struct Case {
    const char* what;
    RateLimiterConfig config;
    std::vector<int> at;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one token per minute", {1, seconds(60)}, {0, 59, 60}, "yny"},
      {"a fresh key takes the whole bucket at once", {3, seconds(10)}, {0, 0, 0, 0}, "yyyn"},
      // 2 used at 0 (28 left); at 130 s one token comes back and the refill time moves to 130 s,
      // so 28 more go at once and the next token is due at 250 s, not 240 s.
      {"time beyond whole intervals is dropped",
       {30, seconds(120)},
       [] {
         std::vector<int> at = {0, 0, 130};
         for (int i = 0; i < 28; ++i) at.push_back(130);
         at.push_back(130);
         at.push_back(249);
         at.push_back(250);
         return at;
       }(),
       std::string(31, 'y') + "nny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto limiter = per_peer_limiter(c.config);
    EXPECT_EQ(pattern(*limiter, PeerId::random(), kAddress, c.at), c.expected);
  }
}

TEST(RateLimiterTest, PerIpKeysAreTheFirstIpComponentOfEitherFamily) {
  auto limiter = per_ip_limiter({1, seconds(60)});
  const PeerId peer = PeerId::random();
  const struct {
    const char* address;
    std::string expected;
  } cases[] = {
      {"/ip4/1.2.3.4/tcp/1", "yn"},
      {"/ip4/1.2.3.4/tcp/2", "n"},             // the same IP on another port
      {"/ip6/::ffff:1.2.3.4/tcp/1", "yn"},     // the mapped form is a key of its own
      {"/dns4/example.com/tcp/1", "yyy"},      // no IP: always admitted
      {"/ip4/5.6.7.8/tcp/1", "yn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(pattern(*limiter, peer, *Multiaddr::parse(c.address), std::vector<int>(c.expected.size(), 0)),
              c.expected);
  }
  // Another peer from an exhausted IP is refused too.
  EXPECT_FALSE(limiter->admit(PeerId::random(), kAddress, kStart));
}

TEST(RateLimiterTest, AListStopsAtTheFirstRefusalAfterEarlierLimitersTookTheirToken) {
  std::vector<std::unique_ptr<RateLimiter>> limiters;
  limiters.push_back(per_peer_limiter({2, seconds(60)}));
  limiters.push_back(per_ip_limiter({1, seconds(60)}));
  const PeerId peer = PeerId::random();
  EXPECT_TRUE(admit_all(limiters, peer, kAddress, kStart));
  EXPECT_FALSE(admit_all(limiters, peer, kAddress, kStart));  // the IP refuses; the peer paid
  EXPECT_FALSE(admit_all(limiters, peer, *Multiaddr::parse("/ip4/9.9.9.9/tcp/1"), kStart));  // peer empty now
  EXPECT_TRUE(admit_all({}, peer, kAddress, kStart));
}

}  // namespace
}  // namespace corvetail::p2p::relay
