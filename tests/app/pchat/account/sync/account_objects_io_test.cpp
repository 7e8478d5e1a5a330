// The sealed root and pages on the inbox node's own keeping rules: what a write counts, what a
// read keeps and refuses, and that an object lives only under the address of its own key.
#include "app/pchat/account/sync/account_objects_io.hpp"

#include <gtest/gtest.h>

#include "p2p/util/base64url.hpp"
#include "tests/app/pchat/account/account_nodes_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;
using core::AccountKeyKind;

// Lets a test choose separately the version inside the sealed body, the version announced to the
// node and the key that signs. Most refusals are produced by making these disagree.
class AccountObjectsIoTest : public ::testing::Test, protected AccountNodes {
 protected:
  // The version is sealed into the body only. The one the node sees is passed to put(), so the two
  // may differ on purpose.
  Bytes sealed_root(std::int64_t version, std::uint32_t layout = 1) {
    core::RootV1 root{version, layout, {{0, 5}}, now, {}};
    return core::seal_account_root(state_key(), root).value();
  }
  // The index goes into the page body and also into the sealing, so the bytes of one page do not
  // open as those of another.
  Bytes sealed_page(std::uint32_t index, std::int64_t version, std::string key = "set/x") {
    core::PageV1 page{index, 8, version, {{std::move(key), 3, 9, now, false, to_bytes("v")}}, now, {}};
    return core::seal_account_object(state_key(), AccountKeyKind::Page, index,
                                     core::encode_account_page(page).value())
        .value();
  }
  PutOutcome put(AccountDevice& device, core::AccountSigningKey key, std::uint64_t version, Bytes sealed,
                 std::vector<std::string> to) {
    return run(put_account_object(device.service, std::move(key), version, std::move(sealed), std::move(to)));
  }
  // An empty optional means that no node answered; a value with empty roots means that nodes
  // answered without a usable root.
  std::optional<RootRead> read_root(AccountDevice& device) {
    return run(read_account_root(device.service, names(), object_key(AccountKeyKind::Root), state_key()));
  }
};

TEST_F(AccountObjectsIoTest, WritesCountAcceptingNodesAndConflictsOnly) {
  node("http://a");
  node("http://b");
  node("http://c");
  auto& device = this->device();
  const auto root = object_key(AccountKeyKind::Root);

  EXPECT_EQ(put(device, root, 0, sealed_root(0), {}), PutOutcome{}) << "no node, nothing signed";
  EXPECT_TRUE(requests.empty());

  // Puts version 9 on c alone, which sets up the conflict for the write of version 4 that follows.
  EXPECT_EQ(put(device, root, 9, sealed_root(9), {"http://c"}), (PutOutcome{1, false}));
  const auto three = put(device, root, 4, sealed_root(4), names());
  // Nodes a and b held nothing and accept version 4; c refuses it, which raises the conflict flag
  // without lowering the count of the others.
  EXPECT_EQ(three.accepted, 2u);
  EXPECT_TRUE(three.conflict) << "c holds version 9";
  EXPECT_EQ(requests.back().second.path, "/index/" + root.address + "?v=4");

  silent.insert("http://a");
  // Version 10 is above c's 9, so b and c both accept it. The missing answer of a must not be
  // reported as a conflict, because it says nothing about what a holds.
  EXPECT_EQ(put(device, root, 10, sealed_root(10), names()), (PutOutcome{2, false})) << "a silent node counts for neither";
}

TEST_F(AccountObjectsIoTest, AnObjectIsKeptOnlyUnderTheAddressOfTheKeyThatSignsIt) {
  node("http://a");
  auto& device = this->device();
  auto page = object_key(AccountKeyKind::Page, 3);
  // Only the address is replaced. The signing key is still that of page 3, so the node sees a
  // valid signature by a key that does not match the address.
  page.address = object_key(AccountKeyKind::Root).address;
  EXPECT_EQ(put(device, page, 1, sealed_page(3, 1), names()).accepted, 0u) << "the page's key does not own the root";
  // Dereferencing is sound because the node does answer: it reports that it has no root, which
  // gives a value with an empty list.
  EXPECT_EQ(read_root(device)->roots.size(), 0u);

  EXPECT_EQ(put(device, object_key(AccountKeyKind::Page, 3), 1, sealed_page(3, 1), names()).accepted, 1u);
  const auto& [node_name, request] = requests.back();
  EXPECT_EQ(header_value(request.headers, "X-Pc-Pk").value(), corvetail::base64url_encode(object_key(AccountKeyKind::Page, 3).public_key));
}

TEST_F(AccountObjectsIoTest, RootReadKeepsValidCopiesInVersionAndNodeOrder) {
  // The nodes are added out of alphabetical order, so the order checked below must come from
  // sorting by name.
  node("http://b");
  node("http://a");
  node("http://c");
  node("http://d");
  auto& device = this->device();
  const auto root = object_key(AccountKeyKind::Root);
  ASSERT_EQ(put(device, root, 5, sealed_root(5), {"http://b", "http://a"}).accepted, 2u);
  ASSERT_EQ(put(device, root, 3, sealed_root(3), {"http://c"}).accepted, 1u);
  ASSERT_EQ(put(device, root, 8, sealed_root(7), {"http://d"}).accepted, 1u) << "a root claiming 7, served as 8";

  const auto read = read_root(device);
  ASSERT_TRUE(read);
  std::vector<std::pair<std::uint64_t, std::string>> copies;
  for (const auto& copy : read->roots) copies.emplace_back(copy.version, copy.node);
  // Version comes first and the name settles ties: 3 from c, then 5 from a before 5 from b.
  EXPECT_EQ(copies, (std::vector<std::pair<std::uint64_t, std::string>>{{3, "http://c"}, {5, "http://a"}, {5, "http://b"}}));
  // Node d did answer, but its copy was refused because the sealed 7 differs from the announced 8.
  // It is listed here, with the nodes that hold no valid root.
  EXPECT_EQ(read->others, std::vector<std::string>{"http://d"});
  EXPECT_TRUE(read->roots.front().root.padding.empty());
}

TEST_F(AccountObjectsIoTest, RootReadTellsNoRootFromNoAnswer) {
  node("http://a");
  node("http://b");
  auto& device = this->device();
  const auto nothing = read_root(device);
  ASSERT_TRUE(nothing) << "both answered \"not found\"";
  EXPECT_TRUE(nothing->roots.empty());
  // A node that answers "not found" is also listed in others, so the caller can tell that it was
  // reached.
  EXPECT_EQ(nothing->others, names());

  silent = {"http://a", "http://b"};
  EXPECT_FALSE(read_root(device)) << "no node answered";
}

TEST_F(AccountObjectsIoTest, PageReadDropsAlteredAndMislabelledCopies) {
  node("http://a");
  node("http://b");
  node("http://c");
  auto& device = this->device();
  // Pages 0 to 5 get matching copies on a and b. Node c then receives three bad copies, each wrong
  // in a different way.
  for (std::uint32_t index = 0; index < 6; ++index) {
    ASSERT_EQ(put(device, object_key(AccountKeyKind::Page, index), 2, sealed_page(index, 2), {"http://a", "http://b"}).accepted, 2u);
  }
  auto altered = sealed_page(1, 2);
  // One flipped bit is enough for the seal to fail. The node still accepts the bytes, since it
  // cannot open them; only the reader finds out.
  altered.back() ^= 1;
  ASSERT_EQ(put(device, object_key(AccountKeyKind::Page, 1), 2, altered, {"http://c"}).accepted, 1u);
  // The bytes are intact, but they say version 2 while the node serves them as version 3.
  ASSERT_EQ(put(device, object_key(AccountKeyKind::Page, 2), 3, sealed_page(2, 2), {"http://c"}).accepted, 1u);
  ASSERT_EQ(put(device, object_key(AccountKeyKind::Page, 4), 2, sealed_page(5, 2), {"http://c"}).accepted, 1u)
      << "page 5's bytes under page 4's address";

  auto refused = std::make_shared<std::uint64_t>(0);
  // Page 7 was never written. It must be missing from the result and must not add to the refused
  // count.
  const auto read = run(read_account_pages(device.service, names(), state_key(), {0, 1, 2, 3, 4, 5, 7}, refused));
  // One refusal each for pages 1, 2 and 4 on c. Pages that c simply lacks, such as 0, 3 and 5, are
  // not refusals.
  EXPECT_EQ(*refused, 3u);
  std::map<std::uint32_t, std::vector<std::string>> holders;
  for (const auto& [index, copies] : read) {
    for (const auto& copy : copies) holders[index].push_back(copy.node);
  }
  const std::vector<std::string> ab{"http://a", "http://b"};
  // The bad copies cost only c its place: pages 1, 2 and 4 keep both of their good holders.
  EXPECT_EQ(holders, (std::map<std::uint32_t, std::vector<std::string>>{{0, ab}, {1, ab}, {2, ab}, {3, ab}, {4, ab}, {5, ab}}));
  EXPECT_EQ(read.at(3).front().page.records.front().key, "set/x");
}

}  // namespace
}  // namespace corvetail::app::pchat
