#include "p2p/swarm/protocol_set.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p {
namespace {

TEST(SupportedProtocolsTest, AnswersWhetherTheSetChanged) {
  SupportedProtocols supported;
  std::vector<StreamProtocol> names{*StreamProtocol::try_from_owned("/a"), *StreamProtocol::try_from_owned("/b")};
  ProtocolsChange added{ProtocolsChange::Kind::Added, names};
  EXPECT_TRUE(supported.on_protocols_change(added));
  EXPECT_FALSE(supported.on_protocols_change(added)) << "names already present";
  EXPECT_EQ(supported.protocols().size(), 2u);

  ProtocolsChange removed{ProtocolsChange::Kind::Removed, {names[0]}};
  EXPECT_TRUE(supported.on_protocols_change(removed));
  EXPECT_FALSE(supported.on_protocols_change(removed)) << "name already absent";
  EXPECT_EQ(supported.protocols(), (ProtocolSet{names[1]}));
}

}  // namespace
}  // namespace corvetail::p2p
