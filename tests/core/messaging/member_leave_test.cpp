// A member's leave on its group's topic: the envelope other nodes must read (checked against
// protoc's bytes, tests/data/member_leave/), and the time a leave is taken within.
#include "core/messaging/member_leave.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/records/gossip_envelope.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

TEST(MemberLeave, TheEnvelopeIsTheOneProtocWrites) {
  std::ifstream file(support::test_data_dir() + "/member_leave/leave.hex");
  std::string hex;
  ASSERT_TRUE(file >> hex) << "tests/data/member_leave/leave.hex";
  Bytes sender = *hex_decode("002408011220");
  sender.insert(sender.end(), 32, 0x07);
  EXPECT_EQ(hex_encode(member_left_envelope(sender, 1'700'000'000)), hex);
  const auto read = decode_gossip_envelope(*hex_decode(hex));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->envelope_type, envelope_type::member_left);
  EXPECT_TRUE(read->payload.empty());
}

TEST(MemberLeave, ALeaveCountsOnlyNearTheTimeItWasSaid) {
  constexpr std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t said_at;
    bool current;
  };
  const Case cases[] = {
      {now, true},
      {now - kLeaveClockSkew, true},
      {now + kLeaveClockSkew, true},
      {now - kLeaveClockSkew - 1, false},  // a copy played again later
      {now + kLeaveClockSkew + 1, false},
      {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(leave_is_current(c.said_at, now), c.current) << c.said_at;
}

}  // namespace
}  // namespace corvetail::core
