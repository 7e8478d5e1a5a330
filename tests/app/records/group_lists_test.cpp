/*
 * Checks the ordering, text matching and tag filtering of group lists on small hand-built records.
 * The builders set the fields a rule looks at and leave the rest at their defaults, and lists are
 * compared by group id. The functions under test lower the record's text but not the query or tag
 * they are given, so a caller has to pass those in lower case already.
 */
#include "app/records/group_lists.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

DirectoryGroup group(std::string id, std::string name, std::vector<std::string> tags = {}) {
  DirectoryGroup g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.tags = std::move(tags);
  return g;
}

TrendingGroup trending(std::string id, std::uint32_t media_new, std::uint32_t members) {
  TrendingGroup entry{group(std::move(id), "")};
  entry.group.media_new = media_new;
  entry.group.member_count = members;
  return entry;
}

std::vector<std::string> ids_of(const std::vector<TrendingGroup>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.group.id);
  return ids;
}

TEST(TrendingOrder, NewMediaFirstThenMembers) {
  // Five new media win despite a single member. The tie at 3 is split by members, 4000000000
  // before 900; that count is past the signed 32-bit range, so a comparison through int would turn
  // the two round.
  std::vector<TrendingGroup> entries = {trending("few-new", 3, 900), trending("most-new", 5, 1),
                                        trending("big", 3, 4000000000u), trending("none", 0, 10)};
  trending_order(entries);
  EXPECT_EQ(ids_of(entries), (std::vector<std::string>{"most-new", "big", "few-new", "none"}));
}

TEST(GroupQuery, LowerCasedFieldsContainTheQuery) {
  DirectoryGroup g = group("ID-7", "xABCx");
  g.description = "Fotos de ÁFRICA";
  g.creator_name = "Zoë";
  struct Case {
    const char* query;
    bool matches;
  };
  // "ABC" finds nothing although the name holds those very letters: the name is lowered to "xabcx"
  // and the query is not. "áfrica" against "ÁFRICA" needs lowering beyond ASCII.
  for (const auto& [query, matches] : {Case{"", true}, Case{"abc", true}, Case{"ABC", false}, Case{"id-7", true},
                                       Case{"áfrica", true}, Case{"zoë", true}, Case{"nada", false}}) {
    EXPECT_EQ(group_matches_query(g, query), matches) << query;
  }
}

TEST(GroupTagFilter, KeepsExactLowerCasedTagsInOrder) {
  std::vector<DirectoryGroup> groups = {group("a", "", {"Fotos"}), group("b", "", {}), group("c", "", {"foto", "FOTOS"}),
                                        group("d", "", {"fotografía"})};
  // "c" stays for its second tag, "FOTOS"; one equal tag is enough.
  retain_group_records(groups, "fotos");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].id, "a");
  EXPECT_EQ(groups[1].id, "c");
  // Runs on the list already filtered: "a" goes, since "Fotos" contains "foto" but does not equal
  // it.
  retain_group_records(groups, "foto");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].id, "c");
}

}  // namespace
}  // namespace corvetail::app
