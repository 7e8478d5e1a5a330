// Names of inbox items on their nodes: both element forms, the older stored pairs, and every
// malformed text reading as no list at all.
#include "core/records/node_item.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using Items = std::vector<NodeItem>;

TEST(NodeItemTest, ListsReadInEveryStoredFormAndNothingElse) {
  // The members match the keys u, a and i in that order. A three-element array gives them by
  // position, and a two-element array gives u and i with an empty a.
  const NodeItem npx{"n", "p", "x"};
  const struct {
    std::string_view text;
    Items items;
  } cases[] = {
      {R"([{"i":"x","u":"n","a":"p"}])", {npx}},
      {R"( [{"u":"n","a":"p","i":"x","z":[1,2]}] )", {npx}},
      {R"([["n","p","x"],{"u":"m","a":"","i":"y"}])", {npx, {"m", "", "y"}}},
      {R"([["n","x"]])", {{"n", "", "x"}}},
      {R"([["n","x"],["m","y"]])", {{"n", "", "x"}, {"m", "", "y"}}},
      {"[]", {}},
      {R"([{"u":"n","i":"x"}])", {}},
      {R"([{"u":"n","u":"m","a":"p","i":"x"}])", {}},
      {R"([["n","p","x","y"]])", {}},
      {R"([{"u":"n","a":"p","i":1}])", {}},
      {R"([{"u":"n","a":"p","i":"x"}] x)", {}},
      {R"({"u":"n","a":"p","i":"x"})", {}},
      {"not json", {}},
      {"", {}},
  };
  // An empty list and a malformed text give the same result, so a caller can't tell them apart by
  // it. An unknown key such as z is skipped, while a missing a, a repeated u or a number for i
  // empties the list.
  for (const auto& c : cases) EXPECT_EQ(parse_node_item_list(c.text), c.items) << c.text;
}

TEST(NodeItemTest, ListsAreWrittenCompactInTheOrderOfTheirMembers) {
  EXPECT_EQ(encode_node_item_list({}), "[]");
  const Items items = parse_node_item_list(R"([["n","p","x"],{"i":"y","a":"","u":"m"}])");
  const auto text = encode_node_item_list(items);
  EXPECT_EQ(text, R"([{"u":"n","a":"p","i":"x"},{"u":"m","a":"","i":"y"}])");
  EXPECT_EQ(parse_node_item_list(text), items);
  // A lone 0xFF byte is not UTF-8, so the result is an empty list instead of broken JSON.
  EXPECT_EQ(encode_node_item_list({{"n", "\xff", "x"}}), "[]") << "a text JSON cannot carry";
}

TEST(NodeItemTest, TheSameItemIsAllThreeTextsEqual) {
  const NodeItemHash hash;
  EXPECT_EQ(hash({"n", "p", "x"}), hash({"n", "p", "x"}));
  EXPECT_NE((NodeItem{"n", "p", "x"}), (NodeItem{"n", "", "x"}));
  // Joined without a boundary, both triples would read abx and collide.
  EXPECT_NE(hash({"ab", "", "x"}), hash({"a", "b", "x"})) << "the texts are not run together";
}

TEST(NodeItemTest, AnItemIdIsThirtyTwoLowerCaseHexDigits) {
  const struct {
    // Lengths of 31 and 33 miss on either side of 32, g is the first letter past f, and a single
    // capital at the end is enough to refuse.
    std::string id;
    bool taken;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {"0123456789abcdef0123456789abcdeF", false},
      {std::string(31, 'a'), false},
      {std::string(33, 'a'), false},
      {std::string(32, 'g'), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inbox_item_id(c.id), c.taken) << c.id;
}

}  // namespace
}  // namespace corvetail::core
