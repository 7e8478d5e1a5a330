/*
 * Checks how account entries are spread over pages, how a page is digested and how the number of
 * pages is chosen. Placement and digests are compared with vectors read from a JSON file, so a
 * change to the hashing shows even if the code still agrees with itself. The layout tests build
 * pages of an exact encoded length, because the limits they probe are one byte wide.
 */
#include "core/account_state/acct_pages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

nlohmann::json python_vectors() {
  std::ifstream file(support::test_data_dir() + "/account_state/page_placement.json");
  // If the file is missing, this failure gives its name; parsing the unopened stream then throws
  // and ends the test.
  EXPECT_TRUE(file) << "tests/data/account_state/page_placement.json is missing";
  return nlohmann::json::parse(file);
}

AcctEntry entry(std::string key, std::optional<Bytes> value, std::uint64_t lamport = 1, std::uint64_t device = 1,
                std::int64_t wall_s = 1) {
  return {std::move(key), AcctRecord{std::move(value), lamport, device, wall_s}};
}

TEST(AcctPagesTest, KeysLandWherePythonsSha256PutsThem) {
  const auto vectors = python_vectors();
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(vectors["placement"].empty());
  for (const auto& v : vectors["placement"]) {
    const auto key = v["key"].get<std::string>();
    const auto layout = v["layout"].get<std::uint32_t>();
    EXPECT_EQ(acct_page_of(key, layout), v["page"].get<std::uint32_t>()) << key << " in " << layout;
  }
}

TEST(AcctPagesTest, LayoutFourSplitsTheFamiliesByQuarter) {
  // With four pages, groups and their keys fall on page 1, settings on page 0 and vault files on
  // page 2 or 3.
  const std::string group(32, 'c');
  EXPECT_EQ(acct_page_of("grp/" + group, 4), 1u);
  EXPECT_EQ(acct_page_of("gkey/" + group, 4), 1u);
  EXPECT_EQ(acct_page_of("set/inbox_epoch", 4), 0u);
  for (int i = 0; i < 50; ++i) {
    const auto page = acct_page_of("vault/file/f" + std::to_string(i), 4);
    EXPECT_TRUE(page == 2 || page == 3) << i;
    // The part after the prefix decides the place within the quarter, so a group and its key share
    // a page in the finer layout too.
    EXPECT_EQ(acct_page_of("grp/" + std::to_string(i), 256), acct_page_of("gkey/" + std::to_string(i), 256)) << i;
  }
  const std::vector<AcctEntry> snapshot = {entry("a", Bytes{1}), entry("grp/" + group, Bytes{2}), entry("b", Bytes{3}),
                                           entry("gkey/" + group, Bytes{4}), entry("vault/x", Bytes{5})};
  const auto pages = assign_pages(snapshot, 4);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0].size(), 2u);
  EXPECT_EQ(pages[0][0].first, "a");
  EXPECT_EQ(pages[0][1].first, "b") << "key order kept within a page";
  EXPECT_EQ(pages[1].size(), 2u);
  // A layout of 0 is treated as a single page.
  EXPECT_EQ(assign_pages(snapshot, 0).size(), 1u);
}

TEST(AcctPagesTest, DigestsMatchPythonsAndSeeEveryField) {
  const auto vectors = python_vectors();
  for (const auto& v : vectors["digests"]) {
    std::vector<AcctEntry> entries;
    AcctMap map;
    for (const auto& e : v["entries"]) {
      std::optional<Bytes> value;
      // A null stands for a deletion, which leaves the optional empty.
      if (!e[4].is_null()) value = *hex_decode(e[4].get<std::string>());
      // Lamport and device are held as decimal strings and read as unsigned 64-bit numbers, while
      // the wall time is a plain JSON number.
      entries.push_back(entry(e[0], value, std::stoull(e[1].get<std::string>()), std::stoull(e[2].get<std::string>()),
                              e[3].get<std::int64_t>()));
      acct_merge(map, entries.back().first, entries.back().second);
    }
    EXPECT_EQ(hex_encode(page_digest(entries)), v["digest"].get<std::string>());
    // The digest must be the same whether it is taken from the list or from the map the entries
    // were merged into.
    EXPECT_EQ(map_page_digest(map), page_digest(entries));
  }

  const std::vector<AcctEntry> base = {entry("k", Bytes{})};
  const std::vector<AcctEntry> changed_wall = {entry("k", Bytes{}, 1, 1, 2)};
  const std::vector<AcctEntry> deleted = {entry("k", std::nullopt)};
  EXPECT_NE(page_digest(base), page_digest(changed_wall));
  EXPECT_NE(page_digest(base), page_digest(deleted)) << "an empty live value is not a deletion";
}

// Entries of keys that share page 0 of `layout`, whose page encodes to exactly `length` bytes
// in its longest form.
std::vector<AcctEntry> page_of_exact_length(std::size_t length, std::uint32_t layout) {
  std::vector<AcctEntry> entries;
  const auto longest_form = [&] {
    // The -1 and the int64 maximum are here for the length they take when encoded, not as real
    // data.
    PageV1 page{0, 0, -1, {}, std::numeric_limits<std::int64_t>::max(), {}};
    for (const auto& [key, record] : entries) page.records.push_back(acct_row(key, record));
    return protobuf_encoded_len(page);
  };
  for (int i = 0; entries.empty() || longest_form() < length; ++i) {
    // Starting at 100000 keeps the keys equally long and in ascending order.
    const std::string key = "k" + std::to_string(100000 + i);
    // With layout 1 every key passes; with 1024 pages most are skipped until one falls on page 0.
    if (acct_page_of(key, layout) != 0) continue;
    entries.push_back(entry(key, Bytes(kAcctValueMaxBytes, 1)));
    // The last value gives up what the page has in excess: 100 bytes over means 100 bytes off, but
    // never below zero. The length is measured again after a cut because a shorter value can also
    // need a shorter length prefix. If that leaves the page short, the outer loop adds another
    // entry.
    for (std::size_t form = longest_form(); form > length && !entries.back().second.value->empty(); form = longest_form()) {
      auto& value = *entries.back().second.value;
      value.resize(value.size() > form - length ? value.size() - (form - length) : 0);
    }
  }
  EXPECT_EQ(longest_form(), length);
  return entries;
}

TEST(AcctPagesTest, TheLayoutDoublesPastTheTargetAndStopsAtTheLargest) {
  // A start of 0 becomes 1, a start within range is kept even when it is no power of two, and 5000
  // is held to 1024.
  EXPECT_EQ(choose_page_layout({}, 0).layout, 1u);
  EXPECT_EQ(choose_page_layout({}, 7).layout, 7u);
  EXPECT_EQ(choose_page_layout({}, 5000).layout, 1024u);

  const auto at_target = page_of_exact_length(196'608, 1);
  EXPECT_EQ(choose_page_layout(at_target, 1).layout, 1u);
  const auto over_target = page_of_exact_length(196'609, 1);
  const auto doubled = choose_page_layout(over_target, 1);
  // How far the layout grows depends on where the hash puts the few large values, so only growth
  // is checked.
  EXPECT_GT(doubled.layout, 1u);
  EXPECT_FALSE(doubled.too_big);

  // At 1024 there is no further doubling, so a page far beyond the target is accepted up to this
  // length and flagged one byte later.
  const auto largest = choose_page_layout(page_of_exact_length(1'048'546, 1024), 1024);
  EXPECT_EQ(largest.layout, 1024u);
  EXPECT_FALSE(largest.too_big);
  EXPECT_TRUE(choose_page_layout(page_of_exact_length(1'048'547, 1024), 1024).too_big);
}

}  // namespace
}  // namespace corvetail::core
