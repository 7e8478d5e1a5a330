/*
 * Checks how protocol names are validated and how sets of them are turned into added and removed
 * changes. The functions that compute a change also update the known set passed to them, so the
 * calls within a test build on each other and their order matters.
 */
#include "p2p/swarm/connection_protocols.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p {
namespace {

std::vector<std::string> texts(const ProtocolsChange& change) {
  std::vector<std::string> out;
  for (const auto& protocol : change.protocols) out.emplace_back(protocol.as_str());
  return out;
}

TEST(StreamProtocol, OnlyTextsStartingWithASlashAreNames) {
  EXPECT_TRUE(StreamProtocol::try_from_owned("/"));
  for (const char* text : {"", "abc"}) {
    auto refused = StreamProtocol::try_from_owned(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid protocol: string does not start with a forward slash");
  }
}

TEST(ProtocolsChange, FullSetsReportOnlyRealChanges) {
  std::map<std::string, bool> known;
  ASSERT_EQ(ProtocolsChange::from_full_sets(known, {"/a", "/b"}).size(), 1u);
  EXPECT_TRUE(ProtocolsChange::from_full_sets(known, {"/b", "/a"}).empty());
  EXPECT_TRUE(ProtocolsChange::from_full_sets(known, {"/a", "/b", "/a"}).empty());  // counted twice, nothing new
  // The known set is {/a, /b} by now, so {/b, /c} adds /c, drops /a and leaves /b unmentioned.
  auto changes = ProtocolsChange::from_full_sets(known, {"/b", "/c"});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, ProtocolsChange::Kind::Added);
  EXPECT_EQ(texts(changes[0]), (std::vector<std::string>{"/c"}));
  EXPECT_EQ(changes[1].kind, ProtocolsChange::Kind::Removed);
  EXPECT_EQ(texts(changes[1]), (std::vector<std::string>{"/a"}));
}

TEST(ProtocolsChange, AddAndRemoveLeaveKnownNamesOut) {
  ProtocolSet known = {*StreamProtocol::try_from_owned("/x")};
  EXPECT_FALSE(ProtocolsChange::add(known, {*StreamProtocol::try_from_owned("/x")}));
  // Removing a name that isn't known gives no change at all, not an empty one.
  EXPECT_FALSE(ProtocolsChange::remove(known, {*StreamProtocol::try_from_owned("/y")}));
  EXPECT_EQ(known.size(), 1u);
  auto removed = ProtocolsChange::remove(known, {*StreamProtocol::try_from_owned("/x")});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(known.empty());
  // A name without a leading slash is skipped silently here and doesn't fail the whole call.
  EXPECT_TRUE(ProtocolsChange::from_initial_protocols({"bad"}).protocols.empty());
}

}  // namespace
}  // namespace corvetail::p2p
