/*
 * Checks how the node list, discovered nodes, roster and connected peers merge into one status
 * entry per host. Each test fills a NerveSources, passes it to nerve_entries and compares the
 * whole vector, so a missing, extra or misplaced entry fails as well as a wrong field. NerveTable
 * and nerve_key_text are also called directly, to pin the key and merge rules by themselves.
 */
#include "app/commands/network/nerve_entries.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {

// GoogleTest finds this by argument-dependent lookup, which is why it stays outside the unnamed
// namespace.
void PrintTo(const NodeEntryStatus& e, std::ostream* out) {
  *out << "{" << e.url << ", " << e.status << ", " << e.peer_id.value_or("-") << "}";
}

namespace {

NodeEntryStatus entry(std::string url, std::string status, std::optional<std::string> peer_id = std::nullopt) {
  return NodeEntryStatus{std::move(url), std::move(status), std::move(peer_id)};
}

class NerveEntriesTest : public ::testing::Test {
 protected:
  p2p::PeerId nerve = p2p::PeerId::random();
  std::string nerve_text = nerve.to_base58();
};

TEST_F(NerveEntriesTest, NodeListLinesOfOneHostAreOneEntryOkWhenEitherAnswers) {
  NerveSources sources;
  sources.node_list = {"http://10.0.0.5:8080/", "https://10.0.0.5:9090"};
  EXPECT_EQ(nerve_entries(sources), std::vector{entry("10.0.0.5", "pending")});
  sources.answering_urls = {"https://10.0.0.5:9090"};
  EXPECT_EQ(nerve_entries(sources), std::vector{entry("10.0.0.5", "ok")});
  sources.answering_urls = {"http://10.0.0.5:8080"};
  EXPECT_EQ(nerve_entries(sources), std::vector{entry("10.0.0.5", "ok")});
}

TEST_F(NerveEntriesTest, ADiscoveredNodeLendsItsStatusAndPeerIdToItsNodeListLine) {
  NerveSources sources;
  sources.discovered = {{nerve_text, "nerve", "http://10.0.0.7:8080/"}};
  sources.answering_urls = {"http://10.0.0.7:8080"};
  sources.node_list = {"http://10.0.0.7:9000"};
  EXPECT_EQ(nerve_entries(sources), std::vector{entry("10.0.0.7", "ok", nerve_text)});
}

TEST_F(NerveEntriesTest, DiscoveredNodesCountOnlyWhenTheyAnswerOrAreInTheRoster) {
  const auto stranger = p2p::PeerId::random().to_base58();
  NerveSources sources;
  sources.discovered = {
      {stranger, "nerve", "http://10.0.0.8"}, {"not a peer id", "nerve", "http://10.0.0.9"}, {nerve_text, "pinner", ""}};
  sources.roster = {nerve};
  // Without an address the role names the node.
  EXPECT_EQ(nerve_entries(sources), std::vector{entry("pinner", "ok", nerve_text)});
}

TEST_F(NerveEntriesTest, AConnectedNervePeerAlreadyListedAddsNothing) {
  const auto other = p2p::PeerId::random();
  NerveSources sources;
  sources.discovered = {{nerve_text, "nerve", "https://nerve.example.org/"}};
  sources.roster = {nerve, other};
  // The first peer is already listed under its address, the second is listed by its shortened id,
  // and the third is outside the roster and adds nothing.
  sources.nerve_peers = {nerve, other, p2p::PeerId::random()};
  const auto other_text = other.to_base58();
  const auto label = other_text.substr(0, 8) + "..." + other_text.substr(other_text.size() - 6);
  auto expected = std::vector{entry("nerve.example.org", "ok", nerve_text), entry(label, "ok", other_text)};
  // The label comes from a random id, so its place beside the host name is found by sorting.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.url < b.url; });
  EXPECT_EQ(nerve_entries(sources), expected);
}

TEST(NerveTable, KeysDropOnlyADigitPortAndStatusesNeverFallBack) {
  NerveTable table;
  // An empty port is dropped like 8080 or 9090, so four calls share the key 10.0.0.5. Pending
  // becomes ok and stays ok at the third call; peer-a fills the empty id and peer-b does not
  // replace it. The port abc is not digits and stays in the key.
  table.upsert("10.0.0.5:", "pending", std::nullopt);
  table.upsert("10.0.0.5:8080", "ok", std::nullopt);
  table.upsert("10.0.0.5:9090", "pending", "peer-a");
  table.upsert("10.0.0.5", "ok", "peer-b");
  table.upsert("[::1]:abc", "pending", std::nullopt);
  table.upsert("b.example", "pending", std::nullopt);
  EXPECT_EQ(table.entries(), (std::vector{entry("10.0.0.5", "ok", "peer-a"), entry("[::1]:abc", "pending"),
                                          entry("b.example", "pending")}));
}

TEST(NerveKeyText, DropsEverySchemeOccurrence) {
  EXPECT_EQ(nerve_key_text("http://https://x.org"), "x.org");
  EXPECT_EQ(nerve_key_text("nerve.org"), "nerve.org");
}

}  // namespace
}  // namespace corvetail::app
